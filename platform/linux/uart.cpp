// Two UARTs, on the ptys tty0 and tty1. A pty has no bit rate: settings are checked and kept, and
// bytes pass as fast as the host takes them.
//
// Control command: `uart N` gives "open=O rate=BITS flow=F parity=P stop=S bits=B cts=C".
#include "platform/uart.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/control.h"
#include "platform/linux/modem_channel.h"
#include "platform/linux/pty.h"
#include "platform/linux/scheduling.h"

namespace platform::uart {
namespace {

struct Wiring {
  const char* connector;
  DeviceId device;
  sio::PortId sio_port;
};

constexpr Wiring kWiring[] = {
    {"tty0", kFirstUartDevice, sio::kUart1},
    {"tty1", kSecondUartDevice, sio::kUart2},
};
constexpr unsigned kPortCount = std::size(kWiring);

using Settings = std::array<uint32_t, kSettingCount>;
constexpr Settings kDefaults = {115200, 0, 0, 1, 3, 0};
constexpr Settings kHighest = {6000000, 1, 3, 3, 3, 1};

constexpr size_t kMaxTransmissions = 16;
// How often a line that holds all that its host may have unread is looked at again: a pty says
// nothing when its host reads.
constexpr Micros kFullLineRetry = 10'000;

bool (*open_hook)(DeviceId) = nullptr;

}  // namespace

class Port {
 public:
  explicit Port(unsigned number) : number_(number) {}

  DeviceId device() const { return kWiring[number_].device; }
  bool is_open() const { return open_; }
  bool clear_to_send() const { return clear_to_send_; }
  bool transmitting() const { return !outgoing_.empty() || reporting_sent_; }
  uint32_t get(Setting setting) const { return settings_[static_cast<size_t>(setting)]; }

  void open(const Callbacks& callbacks) {
    open_ = true;
    callbacks_ = callbacks;
    settings_ = kDefaults;
    pty().discard_input();
    if (std::exchange(has_threads_, true)) return;
    host::on_port_control(kWiring[number_].sio_port,
                          [this](void* stream, sio::Command command, uint32_t& value) {
                            if (stream == this) serve_control(command, value);
                          });
    host::spawn("uart rx", host::kDriverPriority, [this] { serve_receiver(); });
    host::spawn("uart tx", host::kDriverPriority, [this] { serve_transmitter(); });
  }

  void close() {
    open_ = powered_ = false;
    posted_ = {};
    outgoing_.clear();
  }

  void power(bool on) {
    powered_ = on;
    receiver_may_go_on_.put(1);
  }

  Status set(Setting setting, uint32_t value) {
    const auto index = static_cast<size_t>(setting);
    if (value > kHighest[index]) return Status::kRefused;
    if (setting == Setting::kRate && value == 0) return Status::kRefused;
    settings_[index] = value;
    if (setting == Setting::kFlowControl) {
      if (line_hook_.watch) line_hook_.watch(value != 0);
      transmitter_may_go_on_.put(1);
    }
    return Status::kOk;
  }

  Status transmit(std::span<const uint8_t> bytes) {
    if (!powered_ || outgoing_.size() == kMaxTransmissions) return Status::kRefused;
    outgoing_.push_back({{bytes.begin(), bytes.end()}});
    transmitter_may_go_on_.put(1);
    return Status::kOk;
  }

  void receive(std::span<uint8_t> buffer) {
    posted_ = buffer;
    receiver_may_go_on_.put(1);
  }

  void set_line_hook(const LineHook& hook) { line_hook_ = hook; }

  void set_clear_to_send(bool clear) {
    clear_to_send_ = clear;
    transmitter_may_go_on_.put(1);
  }

 private:
  struct Transmission {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
  };

  const host::Pty& pty() const { return host::port(kWiring[number_].connector); }
  bool may_receive() const { return powered_ && !posted_.empty(); }
  bool may_transmit() const {
    return !outgoing_.empty() && (clear_to_send_ || get(Setting::kFlowControl) == 0);
  }

  // What the modem asks for through the bridge.
  void serve_control(sio::Command command, uint32_t& value) {
    if (command == sio::Command::kSetRate || command == sio::Command::kSetRateNow) {
      set(Setting::kRate, sio::rate_of(value));
    } else if (command == sio::Command::kGetRate) {
      value = sio::rate_code(get(Setting::kRate));
    } else if (command == sio::Command::kSetFlowControl) {
      set(Setting::kFlowControl, value == sio::kFlowHardware);
    }
  }

  [[noreturn]] void serve_receiver() {
    const host::Pty& line = pty();
    for (;;) {
      while (!may_receive()) receiver_may_go_on_.get(kWaitForever);
      host::wait_for_fd(line.fd(), POLLIN);
      const size_t count = may_receive() ? line.read(posted_) : 0;
      if (count == 0) continue;
      posted_ = {};
      callbacks_.received(number_, count);
    }
  }

  [[noreturn]] void serve_transmitter() {
    const host::Pty& line = pty();
    host::LineWriter host(line);
    for (;;) {
      while (!may_transmit()) transmitter_may_go_on_.get(kWaitForever);
      Transmission& first = outgoing_.front();
      const bool looped = get(Setting::kLoopback) != 0;
      const auto rest = std::span(first.bytes).subspan(first.sent);
      first.sent += looped ? loop_back(line, rest) : host.write(rest);
      if (first.sent == first.bytes.size()) {
        end_transmission();
        continue;
      }
      // The transmission is not used from here: the callback may wait, and a close meanwhile
      // ends it.
      if (const size_t taken = host.taken(); taken != 0) callbacks_.taken(number_, taken);
      sleep_us(kFullLineRetry);
    }
  }

  // What is written at the host's end comes in at the module's.
  static size_t loop_back(const host::Pty& line, std::span<const uint8_t> bytes) {
    return static_cast<size_t>(
        std::max<ssize_t>(::write(line.host_fd(), bytes.data(), bytes.size()), 0));
  }

  void end_transmission() {
    const size_t count = outgoing_.front().sent;
    outgoing_.pop_front();
    reporting_sent_ = true;
    callbacks_.sent(number_, count);
    reporting_sent_ = false;
  }

  unsigned number_;
  bool open_ = false;
  bool powered_ = false;
  bool has_threads_ = false;
  bool reporting_sent_ = false;
  bool clear_to_send_ = true;
  Settings settings_ = kDefaults;
  Callbacks callbacks_{};
  LineHook line_hook_{};
  std::span<uint8_t> posted_;
  std::deque<Transmission> outgoing_;
  Semaphore receiver_may_go_on_;
  Semaphore transmitter_may_go_on_;
};

namespace {

// Never destroyed: their threads wait on them until the power goes.
std::array<Port, kPortCount>& ports() {
  static auto& all = *new std::array<Port, kPortCount>{Port(0), Port(1)};
  return all;
}

Port& port_of(DeviceId device) { return ports()[device == kFirstUartDevice ? 0 : 1]; }

std::optional<host::Reply> show_port(host::Arguments& arguments) {
  const auto number = arguments.number();
  if (!number || *number >= kPortCount) return std::nullopt;
  const Port& port = ports()[*number];
  const auto text = [&](Setting setting) { return std::to_string(port.get(setting)); };
  return host::Reply{
      true, "open=" + std::to_string(port.is_open()) + " rate=" + text(Setting::kRate) +
                " flow=" + text(Setting::kFlowControl) + " parity=" + text(Setting::kParity) +
                " stop=" + text(Setting::kStopBits) + " bits=" + text(Setting::kCharacterBits) +
                " cts=" + std::to_string(port.clear_to_send())};
}

const host::ControlCommand kShowPort("uart", "N", show_port);

}  // namespace

Status open(unsigned number, const Callbacks& callbacks, Port** port) {
  if (number >= kPortCount) return Status::kNoDevice;
  Port& wanted = ports()[number];
  if (wanted.is_open()) return Status::kAlreadyOpen;
  if (open_hook && !open_hook(wanted.device())) return Status::kRefused;
  wanted.open(callbacks);
  *port = &wanted;
  return Status::kOk;
}

void close(Port* port) { port->close(); }

void power(Port* port, bool on) { port->power(on); }

Status set(Port* port, Setting setting, uint32_t value) { return port->set(setting, value); }

uint32_t get(const Port* port, Setting setting) { return port->get(setting); }

Status transmit(Port* port, std::span<const uint8_t> bytes) { return port->transmit(bytes); }

bool transmitting(const Port* port) { return port->transmitting(); }

void receive(Port* port, std::span<uint8_t> buffer) { port->receive(buffer); }

void set_open_hook(bool (*hook)(DeviceId)) { open_hook = hook; }

void set_line_hook(DeviceId device, const LineHook& hook) { port_of(device).set_line_hook(hook); }

void report_clear_to_send(DeviceId device, bool clear) { port_of(device).set_clear_to_send(clear); }

}  // namespace platform::uart
