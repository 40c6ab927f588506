// The far ends that tests and benchmarks give to a channel.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "devkit/os/socket.h"

namespace devkit::testing {

constexpr uint32_t kLoopback = 0x7F000001;

// Neither call waits; both give the count. Destroying a peer is the death of the device.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual size_t send(std::span<const uint8_t> bytes) = 0;
  virtual size_t receive(std::span<uint8_t> buffer) = 0;
};

class SocketPeer final : public Peer {
 public:
  explicit SocketPeer(os::Socket socket) : socket_(std::move(socket)) {
    socket_.set_non_blocking();
  }
  size_t send(std::span<const uint8_t> bytes) override { return socket_.send(bytes); }
  size_t receive(std::span<uint8_t> buffer) override { return socket_.receive(buffer).value_or(0); }

 private:
  os::Socket socket_;
};

// A raw pty as a serial port, and its other side.
struct Cable {
  std::string port_name;
  std::unique_ptr<Peer> peer;
};

Cable make_cable();

}  // namespace devkit::testing
