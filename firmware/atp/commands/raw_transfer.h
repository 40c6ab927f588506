// For a command that takes its host port away from the parser and reads raw bytes from the device.
// One transfer runs at a time, whatever its kind or port.
//
//   return atp::RawTransfer::start(command, kvax::try_make_unique<Upload>(...), "\r\n>>>\r\n");
#pragma once

#include <string_view>

#include "atp/parser/atptask.h"
#include "atp/serial/channel.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/os/timer.h"

// Makes the mutex of the transfers unless it exists; true when it does.
bool atp_write_busy();
const kvax::Mutex& atp_write_get_mutex();

namespace atp {

// Its virtual functions run under the mutex and may wait.
class RawTransfer {
 public:
  static constexpr uint32_t kIdleLimitMs = 30000;

  // Gives the handler's result: kPending once the prompt is sent. It is kError for a null transfer,
  // while another one runs, and on an internal instance. The transfer is destroyed when it ends,
  // before the host sees the result. 30 s without progress end it with an error.
  static Result start(Command command, kvax::UniquePtr<RawTransfer> transfer,
                      std::string_view prompt);
  static bool is_running();

  virtual ~RawTransfer() = default;

 protected:
  enum class Progress { kMore, kDone, kFailed };

  // What may only be done once nothing else can refuse the command, such as deleting a file.
  virtual bool prepare() { return true; }
  // Runs on the driver's thread when input has come. Unless it ends the transfer it must read all
  // there is, or no more may come. What it leaves at the end goes to the parser.
  virtual Progress on_input() = 0;
  // The host is about to be told "OK".
  virtual void on_success() {}
  // The name of the timer that ends a transfer without progress, and what it does first.
  virtual const char* idle_timer_name() const { return "m2m_write_tmr"; }
  virtual void on_idle_timeout();

  // Give the number of bytes. A read never waits. A write waits a little for room in the
  // channel's transmit ring: input runs on the driver's thread, which outranks the channel task
  // that empties the ring, so a fast upload would otherwise lose what it tells the host. Once the
  // host has stopped reading for that long, writes drop what does not fit until it reads again.
  size_t read(util::MutableBytes buffer) const { return channel_->device().TalIoRead(buffer); }
  size_t write(std::string_view text);
  VSD_LPORT_E logical_port() const { return ports_.logical; }

 private:
  static void MyDownloadCallback();
  static void m2m_write_tmr_cb();
  static void end(kvax::ScopedLock<kvax::Mutex>& lock, bool done);

  bool find_port();
  bool deactivate_VSD_switch();
  bool reactivate_VSD_switch();

  Command command_;
  VsdPortPair ports_{};
  Channel* channel_ = nullptr;
  bool has_port_ = false;
  bool host_stalled_ = false;
  kvax::Timer inactivity_timer_;
};

}  // namespace atp
