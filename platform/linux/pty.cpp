#include "platform/linux/pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/linux/board.h"

namespace platform::host {
namespace {

namespace fs = std::filesystem;

std::map<std::string, Pty>& ports() {
  static auto& table = *new std::map<std::string, Pty>;
  return table;
}

bool make_raw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  cfsetspeed(&settings, B115200);
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

Pty::Pty(fs::path link)
    : link_(std::move(link)),
      module_end_(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (!module_end_ || unlockpt(fd()) != 0) return;
  const char* device = ptsname(fd());
  if (device == nullptr) return;
  host_end_ = UniqueFd(open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!host_end_ || !make_raw(host_fd())) return;

  std::error_code error;
  fs::create_directories(link_.parent_path(), error);
  fs::remove(link_, error);
  fs::create_symlink(device, link_, error);
  linked_ = !error;
}

Pty::~Pty() {
  if (linked_) unlink(link_.c_str());
}

size_t Pty::read(std::span<uint8_t> buffer) const {
  return static_cast<size_t>(std::max<ssize_t>(::read(fd(), buffer.data(), buffer.size()), 0));
}

size_t Pty::write(std::span<const uint8_t> bytes) const {
  return static_cast<size_t>(std::max<ssize_t>(::write(fd(), bytes.data(), bytes.size()), 0));
}

void Pty::discard_input() const { tcflush(fd(), TCIFLUSH); }

size_t Pty::unread() const {
  int count = 0;
  return ioctl(host_fd(), FIONREAD, &count) == 0 ? static_cast<size_t>(std::max(count, 0)) : 0;
}

// A fall in the count since the last look is what the host took at least, as bytes that arrive
// late only raise it. Until a look after a pause, what was written since counts as unread.
size_t LineWriter::write(std::span<const uint8_t> bytes) {
  const size_t now = line_.unread();
  const size_t fall = unread_ - std::min(now, unread_);
  taken_ += fall;
  unread_ = now;
  const bool wrote = std::exchange(wrote_, false);
  held_ = wrote ? std::max(now, held_ - std::min(fall, held_)) : now;
  if ((wrote && held_ > kMostUnread / 2) || held_ >= kMostUnread || bytes.empty()) return 0;
  const size_t count = line_.write(bytes.first(std::min(bytes.size(), kMostUnread - held_)));
  held_ += count;
  wrote_ = count != 0;
  return count;
}

Pty& port(const std::string& name) {
  return ports().try_emplace(name, folder() / "ports" / name).first->second;
}

void unplug(const std::string& name) { ports().erase(name); }

}  // namespace platform::host
