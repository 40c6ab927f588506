#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "devkit/testing/peer.h"

namespace devkit::testing {
namespace {

class PtyPeer final : public Peer {
 public:
  explicit PtyPeer(int master) : master_(master) {}
  ~PtyPeer() override { close(master_); }

  size_t send(std::span<const uint8_t> bytes) override {
    return std::max<ssize_t>(write(master_, bytes.data(), bytes.size()), 0);
  }
  size_t receive(std::span<uint8_t> buffer) override {
    return std::max<ssize_t>(read(master_, buffer.data(), buffer.size()), 0);
  }

 private:
  int master_;
};

}  // namespace

Cable make_cable() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios raw{};
  if (master < 0 || unlockpt(master) != 0 || tcgetattr(master, &raw) != 0) {
    throw std::runtime_error("no pty");
  }
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  return {ptsname(master), std::make_unique<PtyPeer>(master)};
}

}  // namespace devkit::testing
