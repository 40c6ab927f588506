// The module's serial connectors: raw ptys, linked from the folder's ports/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "platform/linux/unique_fd.h"

namespace platform::host {

class Pty {
 public:
  // Points `link` at a new pty, and removes it again with this object.
  explicit Pty(std::filesystem::path link);
  ~Pty();

  // False when the host gave no pty or the link could not be made.
  bool ok() const { return linked_; }
  // The module's end, non-blocking.
  int fd() const { return module_end_.get(); }
  // Held open, so that the port keeps its settings and never hangs up between two hosts.
  int host_fd() const { return host_end_.get(); }
  const std::filesystem::path& link() const { return link_; }

  // These never wait, and give the number of bytes.
  size_t read(std::span<uint8_t> buffer) const;
  size_t write(std::span<const uint8_t> bytes) const;
  // What the host sent while nobody listened is lost, as on a wire.
  void discard_input() const;
  // What the host has yet to read, as far as its end counts: no more than its line discipline
  // holds, a few KiB, however much more the pty has taken.
  size_t unread() const;

 private:
  std::filesystem::path link_;
  UniqueFd module_end_;
  UniqueFd host_end_;
  bool linked_ = false;
};

// Writes to a pty so that the host's reading shows, byte by byte. A pty takes many KiB beyond
// what its host's end counts and frees room only as whole KiB of them are read, which a host that
// takes a byte every 10 ms does in ten seconds: so no more is written than that end counts, and
// a fall in the count is what the host took. Written bytes reach the count a little later: they
// count as unread until a look after a pause, and since a write would hide a fall behind it, a
// line that is more than half full is written at every other look only.
class LineWriter {
 public:
  // Under what the host's end counts (4095), with room for a write that arrives late.
  static constexpr size_t kMostUnread = 2560;

  explicit LineWriter(const Pty& line) : line_(line) {}

  // As much of the bytes as the host may be given now; the count written.
  size_t write(std::span<const uint8_t> bytes);
  // At least the bytes that the host has read since the last call, often all of them.
  size_t taken() { return std::exchange(taken_, 0); }

 private:
  const Pty& line_;
  size_t unread_ = 0;   // As the last look found it.
  size_t held_ = 0;     // At most, with what was written since.
  bool wrote_ = false;  // Since the last look.
  size_t taken_ = 0;
};

inline constexpr const char* kPortNames[] = {"tty0", "tty1", "usb0", "usb1", "diag"};

// The port of that name, made at the first call. The supervisor makes them all before it forks,
// which is how they outlive a power-on.
Pty& port(const std::string& name);
void unplug(const std::string& name);

}  // namespace platform::host
