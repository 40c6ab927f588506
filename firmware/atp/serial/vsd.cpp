#include "atp/serial/vsd.h"

#include "atp/serial/channel.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_vsd", KVAX_TRACE_MODULE_GENERAL);

namespace {

using atp::Carrier;
using atp::Channel;
using kvax::ScopedLock;

constexpr const char* kUserPortNames[] = {
    "VSD_UPORT_NULL",   "VSD_UPORT_AT0",         "VSD_UPORT_AT1",    "VSD_UPORT_AT2",
    "VSD_UPORT_AT3",    "VSD_UPORT_AT4",         "VSD_UPORT_TRACE",  "VSD_UPORT_DIRECT",
    "VSD_UPORT_GPS",    "VSD_UPORT_SAP",         "VSD_UPORT_PYSER",  "VSD_UPORT_PYSER2",
    "VSD_UPORT_IPEGSM", "VSD_UPORT_TRANSPRUNAT", "VSD_UPORT_PYUSB0",
};

constexpr const char* kLogicalPortNames[] = {
    "HW_ASC_NULL",    "HW_ASC0",        "HW_ASC1",        "HW_ASC_USB0",    "HW_ASC_USB1",
    "VSD_LPORT_ATI0", "VSD_LPORT_ATI1", "VSD_LPORT_ATI2", "VSD_LPORT_ATI3", "VSD_LPORT_ATI4",
};

constexpr VsdPortMap with_host_ports(VSD_LPORT_E first, VSD_LPORT_E second, VSD_LPORT_E third) {
  return {{{first, VSD_UPORT_AT0},
           {second, VSD_UPORT_AT1},
           {third, VSD_UPORT_AT2},
           {VSD_LPORT_ATI3, VSD_UPORT_AT3},
           {VSD_LPORT_ATI4, VSD_UPORT_AT4}}};
}

constexpr VsdPortMap kDefaultMap = with_host_ports(HW_ASC0, HW_ASC_USB0, HW_ASC_USB1);
constexpr std::pair<uint8_t, VsdPortMap> kVariantMaps[] = {
    {3, with_host_ports(HW_ASC0, HW_ASC1, HW_ASC_USB0)},
    {8, with_host_ports(HW_ASC_NULL, HW_ASC_USB0, HW_ASC_USB1)},
    {13, {{{HW_ASC0, VSD_UPORT_AT0}, {HW_ASC_USB0, VSD_UPORT_AT1}}}},
};

struct UserPort {
  VSD_LPORT_E carrier = HW_ASC_NULL;
  VsdDataCallback callback = nullptr;
  VsdReportMode report_mode = VsdReportMode::kNone;
  uint8_t spare_mode = 0;
  std::array<uint16_t, 2> line_services{};  // Of lines 0 and 3.
};

// Guards the tables. Transfers and callbacks run outside it.
constinit kvax::StaticMutex mutex;
constinit std::array<UserPort, std::size(kUserPortNames)> user_ports;
constinit std::array<Carrier*, VSD_LPORT_ATI4 - VSD_LPORT_ATI0 + 1> internal_carriers{};

bool is_valid(VSD_UPORT_E port) { return port != VSD_UPORT_NULL && port < user_ports.size(); }
bool is_channel(VSD_LPORT_E port) { return port >= HW_ASC0 && port <= HW_ASC_USB1; }
bool is_internal(VSD_LPORT_E port) { return port >= VSD_LPORT_ATI0 && port <= VSD_LPORT_ATI4; }

const char* name_of(VSD_UPORT_E port) { return kUserPortNames[is_valid(port) ? port : 0]; }

Carrier* carrier_of(VSD_LPORT_E port) {
  return is_internal(port) ? internal_carriers[port - VSD_LPORT_ATI0] : Channel::find(port);
}

int32_t traced(VSD_UPORT_E port, int32_t result, int position = __builtin_LINE()) {
  if (result < 0 && port != VSD_UPORT_TRACE) {
    KVAX_TRACE_ERROR("VS Error Pos:%d UPort:%s %d", position, name_of(port), result);
  }
  return result;
}

// Runs `action` on the carrier of a user port.
template <typename Action>
int32_t with_carrier(VSD_UPORT_E port, Action action, int position = __builtin_LINE()) {
  if (!is_valid(port)) return traced(port, kVsdBadPort, position);
  ScopedLock lock(mutex);
  Carrier* carrier = carrier_of(user_ports[port].carrier);
  lock.unlock();
  if (!carrier) return traced(port, kVsdDetached, position);
  return static_cast<int32_t>(action(*carrier));
}

// The same for what only a channel can do; any other carrier gives `otherwise`.
template <typename Action>
int32_t with_channel(VSD_UPORT_E port, int32_t otherwise, Action action,
                     int position = __builtin_LINE()) {
  const auto on_channel = [&](Carrier&) {
    Channel* channel = Channel::find(kvax_vsd_get_lport(port));
    return traced(port, channel ? static_cast<int32_t>(action(*channel)) : otherwise, position);
  };
  return with_carrier(port, on_channel, position);
}

// Transfers of the trace port would trace themselves for ever.
bool is_traced(VSD_UPORT_E port, size_t wanted) { return port != VSD_UPORT_TRACE && wanted != 0; }

int32_t transmit(VSD_UPORT_E port, util::Bytes bytes) {
  return with_carrier(port, [&](Carrier& carrier) { return carrier.transmit(bytes); });
}

void record_attachment(VSD_UPORT_E port, VSD_LPORT_E carrier) {
  user_ports[port].carrier = carrier;
  KVAX_TRACE_DEBUG("VS Attach UPort:%s -> LPort:%s", name_of(port), kLogicalPortNames[carrier]);
}

// Makes a user port the listener of a logical port's carrier; VSD_UPORT_NULL leaves it without.
int32_t kvax_vsd_lport_ctl(VSD_LPORT_E logical, VSD_UPORT_E port) {
  Carrier* carrier = carrier_of(logical);
  if (!carrier) return kVsdBadPort;
  carrier->set_listener(port);
  return 0;
}

void detach(VSD_UPORT_E port) {
  if (user_ports[port].carrier == HW_ASC_NULL) return;
  kvax_vsd_lport_ctl(user_ports[port].carrier, VSD_UPORT_NULL);
  record_attachment(port, HW_ASC_NULL);
}

int32_t attach(VSD_UPORT_E port, VSD_LPORT_E logical) {
  if (!carrier_of(logical)) return traced(port, kVsdBadPort);
  if (user_ports[port].carrier != logical) detach(port);
  kvax_vsd_lport_ctl(logical, port);
  record_attachment(port, logical);
  return 0;
}

std::optional<int32_t> reported_line_level(VsdReportMode mode, int32_t level) {
  if (mode == VsdReportMode::kAll || mode == VsdReportMode::kAllToo) return level == 0 ? 1 : 2;
  if (mode == VsdReportMode::kZero && level == 0) return 0;
  return std::nullopt;
}

// False while other services keep a shared line asserted.
bool note_line_services(uint16_t& record, uint16_t services, bool asserted) {
  if (services == 0) record = 0;
  record = asserted ? record | services : record & ~services;
  return asserted || record == 0;
}

}  // namespace

void atp::Carrier::indicate(VSD_EVENT_E event, size_t value) const {
  ScopedLock lock(mutex);
  const VSD_UPORT_E port = listener_;
  const UserPort user = user_ports[port];
  lock.unlock();
  std::optional<int32_t> reported = static_cast<int32_t>(value);
  if (event == VSD_IT_LINE && port <= VSD_UPORT_AT4) {
    reported = reported_line_level(user.report_mode, *reported);
  }
  if (user.callback && reported) user.callback(port, event, *reported);
}

void atp::provide_carrier(VSD_LPORT_E port, Carrier* carrier) {
  const ScopedLock lock(mutex);
  internal_carriers[port - VSD_LPORT_ATI0] = carrier;
}

const VsdPortMap& kvax_vsd_port_map(uint8_t variant) {
  for (const auto& [number, map] : kVariantMaps) {
    if (number == variant) return map;
  }
  return kDefaultMap;
}

// ---- Attaching

int32_t VSD_Attach(VSD_UPORT_E port, VSD_LPORT_E carrier) {
  KVAX_TRACE_DEBUG("VSD_Attach: UPort %d, LPort %d", port, carrier);
  if (!is_valid(port)) return traced(port, kVsdBadPort);
  const ScopedLock lock(mutex);
  if (carrier == HW_ASC_NULL) detach(port);
  if (!is_channel(carrier) && !is_internal(carrier)) return 0;

  for (size_t other = VSD_UPORT_AT0; other < user_ports.size(); ++other) {
    if (user_ports[other].carrier == carrier) detach(static_cast<VSD_UPORT_E>(other));
  }
  if (is_channel(carrier)) HW_ASC_Init(carrier);
  return attach(port, carrier);
}

int32_t VSD_Reattach(VSD_UPORT_E port, VSD_LPORT_E carrier) {
  if (!is_valid(port) || carrier > VSD_LPORT_ATI4) return traced(port, kVsdBadPort);
  const ScopedLock lock(mutex);
  if (carrier != HW_ASC_NULL) return attach(port, carrier);
  detach(port);
  return 0;
}

VSD_LPORT_E kvax_vsd_get_lport(VSD_UPORT_E port) {
  return is_valid(port) ? user_ports[port].carrier : HW_ASC_NULL;
}

int32_t kvax_vsd_set_data_cb(VSD_UPORT_E port, VsdDataCallback callback) {
  if (!is_valid(port)) return traced(port, kVsdBadPort);
  const ScopedLock lock(mutex);
  user_ports[port].callback = callback;
  return 0;
}

// ---- Transfers

int32_t VSD_Tx(VSD_UPORT_E port, util::Bytes bytes) {
  const int32_t result = transmit(port, bytes);
  if (is_traced(port, bytes.size())) {
    KVAX_TRACE_DEBUG("VS Tx UPort:%s Req:%d Ret:%d", name_of(port), static_cast<int>(bytes.size()),
                     result);
  }
  return result;
}

int32_t kvax_vsd_tx_queue(VSD_UPORT_E port, util::Bytes bytes) {
  const int32_t result = transmit(port, bytes);
  if (is_traced(port, bytes.size())) {
    KVAX_TRACE_DEBUG("VS TxCompletion UPort:%s Req:%d Ret:%d", name_of(port),
                     static_cast<int>(bytes.size()), result);
  }
  return result;
}

int32_t kvax_vsd_tx_free(VSD_UPORT_E port) {
  return with_carrier(port, [](Carrier& carrier) { return carrier.transmit_room(); });
}

int32_t kvax_vsd_rx(VSD_UPORT_E port, util::MutableBytes buffer) {
  const int32_t result =
      with_carrier(port, [&](Carrier& carrier) { return carrier.receive(buffer); });
  if (is_traced(port, buffer.size())) {
    KVAX_TRACE_DEBUG("VS Rx UPort:%s Req:%d Ret:%d", name_of(port), static_cast<int>(buffer.size()),
                     result);
  }
  return result;
}

int32_t kvax_vsd_rx_flush(VSD_UPORT_E port) {
  return with_carrier(port, [](Carrier& carrier) {
    constexpr size_t kDiscardPiece = 100;
    std::array<uint8_t, kDiscardPiece> discarded;
    while (carrier.receive(discarded) != 0) continue;
    return 0;
  });
}

int32_t kvax_vsd_rx_resume(VSD_UPORT_E port) {
  return with_carrier(port, [](Carrier& carrier) {
    carrier.resume();
    return 0;
  });
}

// ---- Settings and state

int32_t kvax_vsd_set_port_cfg(VSD_UPORT_E port, const VsdPortConfig& config) {
  KVAX_TRACE_DEBUG(
      "VS Port Config LPort:%s BaudRate:%d Format:%d Echo:%d Flow:%d EnableSentIndication:%d",
      kLogicalPortNames[kvax_vsd_get_lport(port)], config.rate, config.format,
      static_cast<int>(config.echo), config.flow, config.sent_indication);
  return with_channel(port, 0,
                      [&](Channel& channel) { return channel.configure(config) ? 0 : -1; });
}

int32_t kvax_vsd_get_port_cfg(VSD_UPORT_E port, VsdPortConfig& config) {
  return with_channel(port, 0, [&](Channel& channel) {
    config = channel.config();
    return 0;
  });
}

int32_t kvax_vsd_set_online(VSD_UPORT_E port, bool online) {
  return with_carrier(port, [=](Carrier& carrier) { return carrier.set_online(online); });
}

int32_t kvax_vsd_set_running(VSD_UPORT_E port, bool running) {
  return with_carrier(port, [=](Carrier& carrier) { return carrier.set_running(running); });
}

int32_t kvax_vsd_set_prompt(VSD_UPORT_E port, bool open) {
  KVAX_TRACE_DEBUG("VS Update Prompt UPort:%s Status:%s", name_of(port), open ? "OPEN" : "CLOSED");
  return with_channel(port, 0, [=](Channel& channel) {
    channel.set_prompt(open);
    return 0;
  });
}

void* kvax_vsd_get_dev_handle(VSD_UPORT_E port) {
  const Channel* channel = Channel::find(kvax_vsd_get_lport(port));
  return channel ? channel->device().platform_handle() : nullptr;
}

// ---- For other consumers

void kvax_vsd_set_mode() {
  KVAX_TRACE_DEBUG("VS Mode:%d", 1);
  const ScopedLock lock(mutex);
  for (const UserPort& user : user_ports) {
    Channel* channel = Channel::find(user.carrier);
    if (channel && channel->device().is_uart()) channel->notes().mode_flag = true;
  }
}

int32_t kvax_vsd_set_lport_mode(VSD_UPORT_E port, const VsdEscape& escape, VsdReportMode report,
                                uint8_t spare_mode) {
  constexpr uint16_t kGuardTimeUnit = 20;
  constexpr uint16_t kTimeoutUnit = 10;
  return with_channel(port, kVsdUnsupported, [&](Channel& channel) {
    if (report != VsdReportMode::kUnchanged) user_ports[port].report_mode = report;
    if (spare_mode != kVsdSpareModeUnchanged) user_ports[port].spare_mode = spare_mode;
    Channel::Notes& notes = channel.notes();
    if (escape.character < UINT8_MAX)
      notes.escape_character = static_cast<uint8_t>(escape.character);
    notes.escape_guard_time = static_cast<uint16_t>(escape.guard_time * kGuardTimeUnit);
    notes.escape_timeout = static_cast<uint16_t>(escape.timeout * kTimeoutUnit);
    return 0;
  });
}

int32_t kvax_vsd_get_spare_mode(VSD_UPORT_E port, uint8_t& spare_mode) {
  if (!is_valid(port)) return traced(port, kVsdBadPort);
  spare_mode = user_ports[port].spare_mode;
  return 0;
}

int32_t kvax_vsd_set_watch_char(VSD_UPORT_E port, bool enable, uint8_t character) {
  return with_channel(port, kVsdUnsupported, [=](Channel& channel) {
    channel.set_watch_character(enable ? std::optional(character) : std::nullopt);
    return 0;
  });
}

int32_t kvax_vsd_check(VSD_UPORT_E port) {
  return with_carrier(port, [](Carrier&) { return 0; });
}

int32_t kvax_vsd_set_line(VSD_UPORT_E port, uint16_t services, uint8_t line, bool asserted) {
  static constexpr size_t kStateOfLine[] = {2, 0, 3, 1};
  KVAX_TRACE_DEBUG("VS Line:%d Service:0x%04X Status:%d", line, services, asserted);
  return with_channel(port, kVsdNoChannel, [=](Channel& channel) {
    if (line >= std::size(kStateOfLine)) return kVsdUnsupported;
    const bool shared = line == 0 || line == 3;
    uint16_t& record = user_ports[port].line_services[line == 0 ? 0 : 1];
    if (shared && !note_line_services(record, services, asserted)) return 0;
    KVAX_TRACE_DEBUG("VS Set Line:%d Status:%d", line, asserted);
    channel.notes().lines[kStateOfLine[line]] = asserted;
    return 0;
  });
}

int32_t kvax_vsd_get_line(VSD_UPORT_E port, bool& first, bool& second, bool inverted) {
  return with_channel(port, kVsdUnsupported, [&](Channel&) {
    first = second = !inverted;
    KVAX_TRACE_DEBUG("VS Get Line:%d Status:%d", inverted, first);
    return 0;
  });
}

bool kvax_vsd_tx_empty(VSD_LPORT_E channel) {
  const Channel* found = Channel::find(channel);
  return !found || found->transmit_empty();
}

// Input is never held back for a consumer that has not asked for it.
bool kvax_vsd_rx_empty() { return true; }

int32_t kvax_vsd_rx_count(VSD_UPORT_E port) {
  return with_channel(port, kVsdUnsupported, [](Channel& channel) { return channel.received(); });
}

int32_t kvax_vsd_ioctl(VSD_UPORT_E port, int32_t request, void* argument) {
  return with_channel(port, kVsdNoChannel, [=](Channel& channel) {
    return channel.device().control(request, argument);
  });
}
