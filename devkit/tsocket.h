// A stream over an IPv4 socket, as a client or as a server for one connection at a time. The framed
// mode stands in for a serial cable: it carries the lines too, and keeps to the set speed.
#pragma once

#include <vector>

#include "devkit/os/socket.h"
#include "devkit/records.h"
#include "devkit/tdevice.h"

namespace devkit {

class TSocket final : public TDevice {
 public:
  enum class Mode { kFramed = 0, kStream = 1, kDatagram = 2 };

  // A client binds its own end when both `local_name` and `local_port` are given.
  TSocket(bool server, Mode mode, const std::string& host, const std::string& port,
          const std::string& local_name = "", const std::string& local_port = "");
  ~TSocket() override { stop_worker(); }

  // Whether a server has a client. Always false for a client.
  bool IsInited() override;
  int SetSpeed(std::string_view speed) override;
  int SetFormat(std::string_view) override { return 0; }
  int SetFlow(std::string_view flow) override;
  int SetLines(uint32_t lines) override { return change_lines(lines & own_lines(), true); }
  int ClearLines(uint32_t lines) override { return change_lines(lines & own_lines(), false); }
  int GetLines(uint32_t& lines) override { return copy_lines(lines); }
  int WaitTxEmpty(int32_t) override { return 0; }

  // The port of this end, which the system chooses for a client, or for a server given port 0.
  uint16_t local_port() const { return local_port_; }

 private:
  // A server plays the modem and a client the terminal.
  uint32_t own_lines() const { return server_ ? kStatusLines : kControlLines; }
  uint32_t peer_lines() const { return server_ ? kControlLines : kStatusLines; }
  uint32_t own_ready_line() const { return server_ ? kCts : kRts; }
  uint32_t peer_ready_line() const { return server_ ? kRts : kCts; }

  bool open_server(uint16_t port);
  bool open_client(const std::string& host, uint16_t port, const std::string& local_name,
                   const std::string& local_port);
  bool bind_client(const std::string& name, const std::string& port);
  bool connect_to(const std::string& host, uint16_t port);
  int Listen();

  void cycle();
  bool accept();
  void hang_up();
  // These three are false when the peer has gone.
  bool exchange();
  bool exchange_runs();
  bool receive_records();
  void receive_datagram();
  void send_run(size_t limit);
  void throttle_peer();
  void send_records();

  const bool server_;
  const Mode mode_;
  uint16_t local_port_ = 0;
  os::Socket listener_;
  os::Socket connection_;

  std::vector<uint8_t> datagram_;
  std::span<const uint8_t> datagram_unread_;

  RecordDecoder decoder_;
  std::vector<uint8_t> record_unsent_;
  Flow flow_ = Flow::kHardware;
  uint32_t record_limit_ = 0;
  uint32_t since_data_ms_ = 0;
};

}  // namespace devkit
