// An open port together with the bytes that have been read from it and not yet used. A read may
// bring half an answer or several, and the rest must be there for the next one who asks.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "installer/base/clock.h"
#include "installer/link/port.h"

namespace wzk {

// What every function that takes a `Channel*` returns for a null one: the search for the module's
// port gave up.
constexpr int kNoChannel = -1;

class Channel {
 public:
  using FrameFilter = bool (*)(ByteSpan frame);

  Channel(std::unique_ptr<Port> port, Clock& clock) : port_(std::move(port)), clock_(clock) {}

  Port& port() { return *port_; }
  Clock& clock() { return clock_; }

  // Returns how many bytes went out: all of them, unless the port has gone or stays blocked.
  size_t send(ByteSpan bytes);

  // The waits look at the port at least once, and end early when it has gone.
  bool wait_for_bytes(size_t count, uint32_t limit_ms);
  bool wait_for_text(std::string_view text, uint32_t limit_ms);

  // The next frame, unescaped and without flags. Frames of more than `max_escaped` bytes and those
  // that `skip` accepts are dropped, as is the start of a frame that does not end in time.
  std::optional<Bytes> receive_frame(size_t max_escaped, uint32_t limit_ms,
                                     FrameFilter skip = nullptr);

  ByteSpan held() const { return held_; }
  Bytes take(size_t count);

  // Both look at the port once and drop what has arrived: all of it, or the whole frames.
  void discard_input();
  void discard_frames();

  // The negative result of the latest read, or 0.
  int read_error() const { return read_error_; }

 private:
  int read_port();
  bool wait_until(const std::function<bool()>& done, uint32_t limit_ms);
  std::optional<Bytes> take_frame(size_t max_escaped);

  std::unique_ptr<Port> port_;
  Clock& clock_;
  Bytes held_;
  bool in_overlong_frame_ = false;
  int read_error_ = 0;
};

// Keeps a channel's traffic out of the log while it lives.
class UnloggedTraffic {
 public:
  explicit UnloggedTraffic(Channel& channel) : port_(channel.port()) {
    port_.set_traffic_logging(false);
  }
  ~UnloggedTraffic() { port_.set_traffic_logging(true); }
  UnloggedTraffic(const UnloggedTraffic&) = delete;
  UnloggedTraffic& operator=(const UnloggedTraffic&) = delete;

 private:
  Port& port_;
};

}  // namespace wzk
