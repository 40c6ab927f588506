// The module's serial connectors: raw ptys, linked from the folder's ports/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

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

 private:
  std::filesystem::path link_;
  UniqueFd module_end_;
  UniqueFd host_end_;
  bool linked_ = false;
};

inline constexpr const char* kPortNames[] = {"tty0", "tty1", "usb0", "usb1", "diag"};

// The port of that name, made at the first call. The supervisor makes them all before it forks,
// which is how they outlive a power-on.
Pty& port(const std::string& name);
void unplug(const std::string& name);

}  // namespace platform::host
