// Who has a serial port open, for the UART and the USB API alike. A serial channel's handle makes
// way for one other user, and is back when that one closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "util/text.h"

namespace kvax {

// The open flags of a serial channel.
inline constexpr int32_t kOpenedByChannel = INT32_MIN;

// An event of both APIs that only a serial channel's callback gets: while its write waits for a
// slow host, the host has taken the number of bytes given. A program's callback knows only the
// events of kvax/uart.h and kvax/usb.h.
inline constexpr uint32_t kTakenEvent = 2;

template <typename Config>
class PortUsers {
 public:
  struct User {
    int32_t handle = -1;
    int32_t flags = 0;
    Config config{};
  };

  User& current() { return current_; }
  // The serial channel, whether it has the port now or not.
  const User* channel() const {
    if (parked_) return &*parked_;
    return current_.flags == kOpenedByChannel ? &current_ : nullptr;
  }

  bool can_take_over() const { return !parked_ && current_.flags == kOpenedByChannel; }
  void take_over(const User& user) { parked_ = std::exchange(current_, user); }

  // False when nobody waits for the port.
  bool give_back() {
    if (!parked_) return false;
    current_ = *std::exchange(parked_, std::nullopt);
    return true;
  }

 private:
  User current_;
  std::optional<User> parked_;
};

// Never the same twice, so that a stale handle finds nothing.
inline int32_t new_port_handle() {
  static int32_t last = 0;
  last = last == INT32_MAX ? 1 : last + 1;
  return last;
}

// The number in a path such as "/dev/tty1", whose kind may be in either case; 0 when it has none.
inline std::optional<unsigned> port_number(const char* path, std::string_view lower,
                                           std::string_view upper, unsigned count) {
  std::string_view text = path ? path : "";
  if (!text.starts_with(lower) && !text.starts_with(upper)) return std::nullopt;
  text.remove_prefix(lower.size());
  if (text.starts_with('-')) return std::nullopt;
  text = text.substr(0, text.find_first_not_of("0123456789"));
  const auto number = text.empty() ? 0 : util::parse_number<unsigned>(text);
  return number && *number < count ? number : std::nullopt;
}

// The output of a GET request: 0, or -1 for a null one.
template <typename T>
int32_t store_output(void* output, const T& value) {
  if (!output) return -1;
  *static_cast<T*>(output) = value;
  return 0;
}

// Tells a user's callback a number of bytes.
template <typename User>
void notify_count(const User& user, uint32_t event, size_t bytes) {
  auto count = static_cast<uint32_t>(bytes);
  if (user.config.callback) {
    user.config.callback(user.handle, event, sizeof count, &count, user.config.user);
  }
}

// Tells a serial channel, and nobody else, what its host has taken.
template <typename User>
void notify_taken(const User& user, size_t bytes) {
  if (user.flags == kOpenedByChannel) notify_count(user, kTakenEvent, bytes);
}

}  // namespace kvax
