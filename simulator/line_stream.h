// Text lines over a stream socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace simulator {

class LineStream {
 public:
  LineStream() = default;
  explicit LineStream(platform::host::UniqueFd socket) : socket_(std::move(socket)) {}

  int fd() const { return socket_.get(); }

  // Takes in what has arrived, without waiting. False once the other end has finished.
  bool receive();
  std::optional<std::string> next_line();
  // False when the other end has gone or does not read.
  bool send(std::string_view line);

 private:
  platform::host::UniqueFd socket_;
  std::string received_;
};

}  // namespace simulator
