#include "simulator/line_stream.h"

#include <sys/socket.h>

#include <cerrno>

namespace simulator {
namespace {

constexpr size_t kLongestLine = 64 * 1024;

}  // namespace

bool LineStream::receive() {
  char chunk[4096];
  while (received_.size() < kLongestLine) {
    const ssize_t count = recv(fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (count <= 0) return count < 0 && errno == EAGAIN;
    received_.append(chunk, static_cast<size_t>(count));
  }
  return received_.find('\n') != std::string::npos;
}

std::optional<std::string> LineStream::next_line() {
  const size_t end = received_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = received_.substr(0, end);
  received_.erase(0, end + 1);
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

bool LineStream::send(std::string_view line) {
  const std::string whole = std::string(line) + '\n';
  return ::send(fd(), whole.data(), whole.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == std::ssize(whole);
}

}  // namespace simulator
