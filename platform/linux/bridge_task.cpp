// Control command: `bridge line DEVICE 0|1` stands for the host changing DTR, which a pty lacks.
#include "platform/linux/bridge_task.h"

#include "platform/linux/control.h"
#include "platform/linux/scheduling.h"

namespace platform {
namespace {

struct MuxPort {
  bool open = false;
  bool dtr = false;
};

// Empty until start_task; before that, posted commands and jobs are dropped without an error.
std::optional<bridge::TaskHooks> task_hooks;
std::array<MuxPort, bridge::kMuxPorts.size()> mux_ports;

// Ports are numbered from the first of kMuxPorts without gaps; at() throws for one outside that
// range.
MuxPort& mux_port(sio::PortId port) { return mux_ports.at(port - bridge::kMuxPorts.front()); }

host::WorkQueue& task() {
  static auto& queue = *new host::WorkQueue("bridge", host::kCallbackPriority);
  return queue;
}

// The job and the semaphore are captured by reference from this stack frame. The wait therefore
// has no time limit: returning early would leave the task with dangling references.
void run_on_task(const std::function<void()>& job) {
  if (!task_hooks) return;
  Semaphore done;
  task().post([&] {
    job();
    done.put();
  });
  done.get(kWaitForever);
}

std::optional<host::Reply> change_line(host::Arguments& arguments) {
  // Read as eight bits, so 256 is refused and does not wrap to device 0.
  const auto device = arguments.number<uint8_t>();
  const auto level = arguments.number();
  if (!device || !level || *level > 1) return std::nullopt;
  host::run_bridge_command(
      {*level == 1 ? bridge::CommandId::kLineHigh : bridge::CommandId::kLineLow,
       static_cast<sio::PortId>(sio::kVirtualPorts | *device)});
  return host::Reply{};
}

const host::ControlCommand kLine("bridge line", "DEVICE 0|1", change_line);

}  // namespace

void bridge::start_task(const TaskHooks& hooks) { task_hooks = hooks; }

void bridge::post(const TaskCommand& command) {
  // The command is copied, as the caller may be gone before the task gets to it.
  if (task_hooks) task().post([command] { task_hooks->process(command); });
}

// DTR starts raised, so a port carries data from its opening until set_mux_dtr lowers it or the
// port is closed.
void bridge::open_mux_port(sio::PortId port) { mux_port(port) = {true, true}; }

void bridge::close_mux_port(sio::PortId port) { mux_port(port) = {}; }

void bridge::set_mux_dtr(sio::PortId port, bool on) { mux_port(port).dtr = on; }

void host::run_bridge_command(const bridge::TaskCommand& command) {
  run_on_task([&] { task_hooks->process(command); });
}

void host::leave_mux_mode() {
  run_on_task([] { task_hooks->leave_mux_mode(); });
}

bool host::mux_port_carries_data(sio::PortId port) {
  return mux_port(port).open && mux_port(port).dtr;
}

}  // namespace platform
