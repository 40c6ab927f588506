// A device server at 127.0.0.1 with ports 1 to 4.
//   told:  "unplugged", "status" (the line status)
//   shows: "inits", "ends", "open" (a bit for each port), "baud", "mode", "flow", "rts", "dtr"
#include "devkit/libraries/ip_serial.h"

#include "devkit/stand_ins/stand_in.h"

using namespace devkit;
using namespace devkit::stand_in;

namespace {

constexpr int kPorts = 4;
constexpr int kRefused = -1;

bool is_open(int port) { return port >= 1 && port <= kPorts && (value["open"] >> port & 1); }

bool answers(int port) { return is_open(port) && !value["unplugged"]; }

int set(int port, const char* name, int number) {
  const os::Guard guard(lock);
  if (!answers(port)) return kRefused;
  value[name] = number;
  return 0;
}

}  // namespace

void stand_in::react(std::string_view, int32_t) {}

int nsio_init() {
  const os::Guard guard(lock);
  ++value["inits"];
  return 0;
}

int nsio_end() {
  const os::Guard guard(lock);
  ++value["ends"];
  return 0;
}

int nsio_open(const char* address, int port, uint32_t) {
  const os::Guard guard(lock);
  const bool started = value["inits"] > value["ends"];
  const bool exists = std::string_view(address) == "127.0.0.1" && port >= 1 && port <= kPorts;
  if (!started || !exists || is_open(port) || value["unplugged"]) return kRefused;
  value["open"] |= 1 << port;
  return port;
}

int nsio_close(int port) {
  const os::Guard guard(lock);
  if (!is_open(port)) return kRefused;
  value["open"] &= ~(1 << port);
  return 0;
}

int nsio_ioctl(int port, int baud_index, int mode) {
  return set(port, "baud", baud_index) == 0 ? set(port, "mode", mode) : kRefused;
}

int nsio_flowctrl(int port, int flow) { return set(port, "flow", flow); }

int nsio_DTR(int port, int on) { return set(port, "dtr", on); }

int nsio_RTS(int port, int on) { return set(port, "rts", on); }

int nsio_read(int port, void* buffer, int length) {
  const os::Guard guard(lock);
  return answers(port) ? static_cast<int>(echo.take(buffer, length)) : kRefused;
}

int nsio_write(int port, const void* bytes, int length) {
  const os::Guard guard(lock);
  return answers(port) ? static_cast<int>(echo.put(bytes, length)) : kRefused;
}

int nsio_lstatus(int port) {
  const os::Guard guard(lock);
  return answers(port) ? value["status"] : kRefused;
}
