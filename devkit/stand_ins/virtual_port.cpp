// One virtual port, and an application on it.
//   told:  "event N" (delivers event N with the value), "refuse_writes"
//   shows: "port" (the number of the one that exists), "attached", "refused" (writes),
//          "written" (bytes), "longest_write", "cts", "dsr", "ring", "dcd"
#include "devkit/libraries/virtual_port.h"

#include <algorithm>

#include "devkit/stand_ins/stand_in.h"

using namespace devkit;
using namespace devkit::stand_in;
using namespace devkit::virtual_port;

namespace {

// Only the test's own thread watches, attaches and causes events.
ListHandler* list_handler = nullptr;
EventHandler* event_handler = nullptr;
void* event_context = nullptr;

// Behind the port: a write is taken whole, however little room the echo has.
std::string written;

bool is_attached(void* port) { return port == &event_handler && value["attached"]; }

bool set_line(void* port, const char* name, bool on) {
  const os::Guard guard(lock);
  if (is_attached(port)) value[name] = on;
  return is_attached(port);
}

bool replace_port(int32_t present, int32_t wanted) {
  const os::Guard guard(lock);
  if (value["port"] != present || value["attached"]) return false;
  value["port"] = wanted;
  return true;
}

}  // namespace

void stand_in::react(std::string_view name, int32_t number) {
  constexpr std::string_view kEvent = "event ";
  if (!name.starts_with(kEvent) || !event_handler) return;
  event_handler(event_context, Event{std::stoi(std::string(name.substr(kEvent.size())))}, number);
}

bool FtVspcWatchPorts(ListHandler* handler) {
  list_handler = handler;
  const int32_t number = [] {
    const os::Guard guard(lock);
    return value["port"];
  }();
  if (number != 0) handler(ListChange::kAdded, number);
  return true;
}

bool FtVspcCreatePort(int32_t number) {
  if (!replace_port(0, number)) return false;
  if (list_handler) list_handler(ListChange::kAdded, number);
  return true;
}

bool FtVspcRemovePort(int32_t number) {
  if (!replace_port(number, 0)) return false;
  if (list_handler) list_handler(ListChange::kRemoved, number);
  return true;
}

void* FtVspcAttach(int32_t number, EventHandler* handler, void* context) {
  const os::Guard guard(lock);
  if (value["port"] != number || value["attached"]) return nullptr;
  value["attached"] = 1;
  written.clear();
  event_handler = handler;
  event_context = context;
  return &event_handler;
}

bool FtVspcDetach(void* port) {
  const os::Guard guard(lock);
  if (!is_attached(port)) return false;
  value["attached"] = 0;
  event_handler = nullptr;
  return true;
}

bool FtVspcWrite(void* port, const void* bytes, uint32_t count) {
  const os::Guard guard(lock);
  if (!is_attached(port) || value["refuse_writes"] || !written.empty()) {
    ++value["refused"];
    return false;
  }
  written.assign(static_cast<const char*>(bytes), count);
  value["written"] += static_cast<int32_t>(count);
  value["longest_write"] = std::max<int32_t>(value["longest_write"], count);
  return true;
}

bool FtVspcGetInQueueBytes(void* port, uint32_t* count) {
  const os::Guard guard(lock);
  written.erase(0, echo.put(written.data(), written.size()));
  *count = echo.size();
  return is_attached(port);
}

bool FtVspcRead(void* port, void* buffer, uint32_t size, uint32_t* count) {
  const os::Guard guard(lock);
  if (is_attached(port)) *count = echo.take(buffer, size);
  return is_attached(port);
}

bool FtVspcSetCts(void* port, bool on) { return set_line(port, "cts", on); }
bool FtVspcSetDsr(void* port, bool on) { return set_line(port, "dsr", on); }
bool FtVspcSetRing(void* port, bool on) { return set_line(port, "ring", on); }
bool FtVspcSetDcd(void* port, bool on) { return set_line(port, "dcd", on); }
