// The host's end of a serial port, for unit tests that run inside the module.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/pty.h"
#include "support/module_test.h"

namespace support {

// Make it before the module opens the port.
class HostPort {
 public:
  explicit HostPort(const std::string& name) : fd_(platform::host::port(name).host_fd()) {}

  void send(std::string_view bytes) const {
    EXPECT_TRUE(eventually([&] {
      const ssize_t count = write(fd_, bytes.data(), bytes.size());
      if (count > 0) bytes.remove_prefix(static_cast<size_t>(count));
      return bytes.empty();
    }));
  }

  // Up to and including `end`; all there is when that does not come.
  std::string read_until(std::string_view end) {
    if (!eventually([&] { return collect().find(end) != std::string::npos; })) return take();
    const size_t length = input_.find(end) + end.size();
    return std::exchange(input_, input_.substr(length)).substr(0, length);
  }

  // What has come so far.
  std::string take() { return std::exchange(collect(), {}); }

 private:
  std::string& collect() {
    char buffer[4096];
    for (ssize_t count; (count = read(fd_, buffer, sizeof buffer)) > 0;) {
      input_.append(buffer, static_cast<size_t>(count));
    }
    return input_;
  }

  int fd_;
  std::string input_;
};

}  // namespace support
