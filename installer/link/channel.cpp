#include "installer/link/channel.h"

#include "installer/link/hdlc.h"

namespace wzk {
namespace {

constexpr uint32_t kBlockedWriteLimitMs = 5000;
constexpr size_t kReadSize = 4096;

}  // namespace

size_t Channel::send(ByteSpan bytes) {
  Timer blocked(clock_);
  size_t sent = 0;
  while (sent < bytes.size() && !blocked.reached(kBlockedWriteLimitMs)) {
    const int written = port_->write(bytes.subspan(sent));
    if (written < 0) break;
    if (written == 0) {
      clock_.idle(blocked.timerElapsed());
    } else {
      sent += static_cast<size_t>(written);
      blocked.timerStart();
    }
  }
  return sent;
}

int Channel::read_port() {
  uint8_t buffer[kReadSize];
  const int count = port_->read(buffer);
  read_error_ = std::min(count, 0);
  if (count > 0) held_.insert(held_.end(), buffer, buffer + count);
  return count;
}

bool Channel::wait_until(const std::function<bool()>& done, uint32_t limit_ms) {
  const Timer timer(clock_);
  for (bool expired = false; !done();) {
    if (expired) return false;
    // Taken before the read, so that being held up here cannot cost an answer that came in time.
    expired = timer.reached(limit_ms);
    const int count = read_port();
    if (count < 0) return false;
    if (count == 0 && !expired && !port_->wait_for_input()) clock_.idle(timer.timerElapsed());
  }
  return true;
}

bool Channel::wait_for_bytes(size_t count, uint32_t limit_ms) {
  return wait_until([&] { return held_.size() >= count; }, limit_ms);
}

bool Channel::wait_for_text(std::string_view text, uint32_t limit_ms) {
  return wait_until([&] { return contains(text_of(held_), text); }, limit_ms);
}

std::optional<Bytes> Channel::take_frame(size_t max_escaped) {
  size_t size;
  while ((size = text_of(held_).find(static_cast<char>(kFlag))) != std::string_view::npos) {
    const Bytes escaped = take(size + 1);
    const bool overlong = std::exchange(in_overlong_frame_, false) || size > max_escaped;
    // An opening flag looks like the end of an empty frame.
    if (size > 0 && !overlong) return hdlcUnescape(slice(escaped, 0, size));
  }
  if (held_.size() > max_escaped) {
    held_.clear();
    in_overlong_frame_ = true;
  }
  return std::nullopt;
}

std::optional<Bytes> Channel::receive_frame(size_t max_escaped, uint32_t limit_ms,
                                            FrameFilter skip) {
  std::optional<Bytes> frame;
  const auto arrived = [&] {
    do {
      frame = take_frame(max_escaped);
    } while (frame && skip && skip(*frame));
    return frame.has_value();
  };
  if (!wait_until(arrived, limit_ms)) {
    held_.clear();
    in_overlong_frame_ = false;
  }
  return frame;
}

Bytes Channel::take(size_t count) {
  const auto end = held_.begin() + static_cast<ptrdiff_t>(std::min(count, held_.size()));
  Bytes taken(held_.begin(), end);
  held_.erase(held_.begin(), end);
  return taken;
}

void Channel::discard_input() {
  read_port();
  held_.clear();
  in_overlong_frame_ = false;
}

void Channel::discard_frames() {
  read_port();
  const size_t last_flag = text_of(held_).rfind(static_cast<char>(kFlag));
  if (last_flag == std::string_view::npos) return;
  take(last_flag + 1);
  in_overlong_frame_ = false;
}

}  // namespace wzk
