// An instance's echo and flow control.

#include "atp/parser/instance.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("kvax_atp", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

constexpr unsigned kMaxFlowValue = 3;

bool set_flow_control(Instance& instance, bool on) {
  const VsdPortConfig config{.flow = on ? VsdPortConfig::kFlowHardware : VsdPortConfig::kFlowNone};
  if (kvax_vsd_set_port_cfg(instance.port, config) < 0) {
    KVAX_TRACE_ERROR("kvax_atp_set_flow_ctrl: ERROR in FLOW CTRL configuration");
    return false;
  }
  instance.flow_control = on;
  ExtatpSettings settings{.flow_control = on};
  kvax_extatp_ioctl(instance.modem, ExtatpRequest::kSetFlowControl, settings);
  return true;
}

std::optional<unsigned> number_up_to(unsigned limit, std::string_view text) {
  if (text.empty()) KVAX_TRACE_ERROR("%s@%d: input val not found", __func__, __LINE__);
  const auto number = util::parse_number<unsigned>(text);
  return number <= limit ? number : std::nullopt;
}

bool read_echo(Instance& instance, std::string_view, int32_t* value) {
  if (value) *value = instance.echo;
  return value != nullptr;
}

bool write_echo(Instance& instance, std::string_view rest, int32_t*) {
  const auto number = number_up_to(1, rest);
  return number && set_echo(instance, *number != 0);
}

bool read_error_mode(Instance&, std::string_view, int32_t* value) {
  if (!value) return false;
  const auto mode = kvax_extatp_get_CMEE();
  *value = mode ? *mode : -1;
  return mode.has_value();
}

bool write_flow_control(Instance& instance, std::string_view rest, int32_t*) {
  const auto number = number_up_to(kMaxFlowValue, rest);
  return number && set_flow_control(instance, *number != 0);
}

struct Action {
  std::string_view prefix;
  bool (*run)(Instance& instance, std::string_view rest, int32_t* value);
};

// The first that matches decides.
constexpr Action kActions[] = {
    {"E?", read_echo},
    {"E", write_echo},
    {"+CMEE?", read_error_mode},
    {"&K", write_flow_control},
};

const Action* kvax_atp_get_action(std::string_view text) {
  for (const Action& action : kActions) {
    if (util::equal_ignoring_case(text.substr(0, action.prefix.size()), action.prefix)) {
      return &action;
    }
  }
  return nullptr;
}

KVAX_RESULT_E get_setting(uint16_t number, bool Instance::*setting, bool* on) {
  const Instance* instance = find_instance(number);
  if (!instance || !on) return KVAX_BAD_ARGUMENT;
  *on = instance->*setting;
  return KVAX_SUCCESS;
}

}  // namespace

bool set_port_echo(const Instance& instance, bool on) {
  using enum VsdPortConfig::Echo;
  return kvax_vsd_set_port_cfg(instance.port, {.echo = on ? kOn : kOff}) >= 0;
}

bool set_echo(Instance& instance, bool on) {
  if (!set_port_echo(instance, on)) {
    KVAX_TRACE_ERROR("ERROR in ECHO configuration");
    return false;
  }
  instance.echo = on;
  KVAX_TRACE_DEBUG("Successful ECHO configuration");
  return true;
}

}  // namespace atp

KVAX_RESULT_E kvax_atp_at_command_conf(KVAX_ATP_HANDLE handle, uint16_t number, const char* text,
                                       uint32_t, int32_t* value) {
  atp::Instance* instance = atp::find_instance(number);
  const atp::Action* action = text ? atp::kvax_atp_get_action(text) : nullptr;
  if (!handle || !instance || !action) return KVAX_BAD_ARGUMENT;
  return atp::result_of(action->run(*instance, text + action->prefix.size(), value));
}

KVAX_RESULT_E kvax_atp_set_flow_ctrl(KVAX_ATP_HANDLE handle, uint16_t number, bool on) {
  atp::Instance* instance = atp::find_instance(number);
  if (!handle || !instance) return KVAX_BAD_ARGUMENT;
  return atp::result_of(atp::set_flow_control(*instance, on));
}

KVAX_RESULT_E kvax_atp_get_flow_ctrl(KVAX_ATP_HANDLE, uint16_t number, bool* on) {
  return atp::get_setting(number, &atp::Instance::flow_control, on);
}

KVAX_RESULT_E kvax_atp_get_echo(KVAX_ATP_HANDLE, uint16_t number, bool* on) {
  return atp::get_setting(number, &atp::Instance::echo, on);
}
