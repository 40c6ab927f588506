// E, &K and +IFC. Their settings are profile parameters, so AT&W stores them.

#include "atp/commands/basic_commands.h"
#include "atp/parser/atptask.h"
#include "atp/parser/parser.h"
#include "atp/parser/profiles.h"
#include "atp/util/atu.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("atp_port_commands", KVAX_TRACE_MODULE_GENERAL);

namespace {

using atp::Command;
using atp::Result;

// The others are internal, and keep what they start with.
constexpr uint16_t kHostInstances = 3;

constexpr uint8_t kIfcNone = 0;
constexpr uint8_t kIfcHardware = 2;

// A setting with two values: how the profile stores each, and how the parser is told of it.
struct Switch {
  struct Position {
    uint8_t value;
    const char* configuration;
  };

  const Position* position_of(std::optional<uint8_t> value) const {
    return value == on.value ? &on : value == off.value ? &off : nullptr;
  }

  const char* parameter;
  Position off;
  Position on;
  uint8_t initial;
};

constexpr Switch kEcho{atp::kEchoParameter, {0, "E0"}, {1, "E1"}, 1};
constexpr Switch kFlow{atp::kFlowParameter, {0, "&K0"}, {3, "&K3"}, 0};

bool configure(Command port, const Switch::Position& position) {
  return kvax_atp_at_command_conf(port.handle, port.instance, position.configuration, 0, nullptr) ==
         KVAX_SUCCESS;
}

bool remember(Command port, const Switch& setting, const Switch::Position& position) {
  return kvax_atp_profile_param_set(port.handle, port.instance, setting.parameter, &position.value,
                                    sizeof position.value) == KVAX_SUCCESS;
}

void start_from_profile(const Switch& setting) {
  KVAX_ATP_HANDLE handle = nullptr;
  if (kvax_atp_get_atp_handle(&handle) != KVAX_SUCCESS) return;
  kvax_atp_profile_param_register(handle, setting.parameter, KVAX_ATP_PARAM_PER_INSTANCE,
                                  &setting.initial, sizeof setting.initial);
  for (uint16_t instance = 0; instance < kHostInstances; ++instance) {
    uint8_t value = setting.initial;
    kvax_atp_profile_param_get(handle, instance, setting.parameter, &value, sizeof value);
    if (const auto* position = setting.position_of(value)) configure({handle, instance}, *position);
  }
}

// A basic command without its digit means 0.
bool run_basic(Command command, const Switch& setting) {
  const std::string_view digit = command.item(0);
  if (command.type() != KVAX_ATP_CMD_EXEC || !atu_is_digit_or_empty(digit)) return false;
  const auto* position = setting.position_of(util::parse_number<uint8_t>(digit).value_or(0));
  return position && configure(command, *position) && remember(command, setting, *position);
}

Result atbaseECallback(Command command) {
  if (!run_basic(command, kEcho)) return atp::kNotSupported;
  KVAX_TRACE_DEBUG("atbaseECallback successful ECHO configuration");
  return atp::kOk;
}

Result atampKCallback(Command command) {
  if (!run_basic(command, kFlow)) return atp::kNotSupported;
  KVAX_TRACE_DEBUG("atampKCallback successfull FLOW CTRL configuration");
  return atp::kOk;
}

std::optional<uint8_t> single_digit(std::string_view item) {
  if (!atu_check_number(item, AtuNumber::kUnsigned, 1)) return std::nullopt;
  return util::parse_number<uint8_t>(item);
}

// Both directions must be given the same.
const Switch::Position* wanted_flow(Command command) {
  if (command.item_count() != 2) {
    KVAX_TRACE_ERROR("atplusIFCCallback: parameter number mismatch: (%d)", command.info().itemNum);
    return nullptr;
  }
  const auto by_host = single_digit(command.item(0));
  const auto by_module = single_digit(command.item(1));
  if (!by_host || !by_module) {
    KVAX_TRACE_ERROR("atplusIFCCallback: parameters values not supported");
    return nullptr;
  }
  if (by_host == by_module && by_host == kIfcNone) return &kFlow.off;
  if (by_host == by_module && by_host == kIfcHardware) return &kFlow.on;
  KVAX_TRACE_ERROR("atplusIFCCallback: parameters values not supported: (%d,%d)", *by_host,
                   *by_module);
  return nullptr;
}

Result set_flow_control(Command command) {
  const Switch::Position* position = wanted_flow(command);
  if (!position) return atp::kNotSupported;
  if (!configure(command, *position)) {
    KVAX_TRACE_ERROR("atplusIFCCallback: kvax_atp_at_command_conf failure");
    return atp::kNotSupported;
  }
  if (remember(command, kFlow, *position)) return atp::kOk;
  KVAX_TRACE_ERROR("atplusIFCCallback: kvax_atp_profile_param_set failure");
  return atp::kNotSupported;
}

Result show_flow_control(Command command) {
  bool on = false;
  if (kvax_atp_get_flow_ctrl(command.handle, command.instance, &on) != KVAX_SUCCESS) {
    return atp::kNotSupported;
  }
  const int method = on ? kIfcHardware : kIfcNone;
  return command.replyf("+IFC: %d,%d", method, method) ? atp::kOk : atp::kNotSupported;
}

Result atplusIFCCallback(Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET:
      return set_flow_control(command);
    case KVAX_ATP_CMD_READ:
      return show_flow_control(command);
    case KVAX_ATP_CMD_TEST:
      command.reply("+IFC: (0,2),(0,2)");
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

// The three modules, each named by its table of commands.
constexpr atp::AtCommand atbase[] = {{"E", atbaseECallback}};
constexpr atp::AtCommand atamp[] = {{"&K", atampKCallback}};
constexpr atp::AtCommand atplus[] = {{"+IFC", atplusIFCCallback}};

}  // namespace

void app_init_atbase() {
  atp::start_module(atbase);
  start_from_profile(kEcho);
}

void app_init_atamp() {
  atp::start_module(atamp);
  start_from_profile(kFlow);
}

void app_init_atplus() { atp::start_module(atplus); }
