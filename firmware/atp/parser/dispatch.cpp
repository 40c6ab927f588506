// The parse step: the next command of a line goes to its handler, or the whole line to the modem.

#include <utility>

#include "atp/parser/instance.h"
#include "kvax/info/info.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_atp", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

constexpr int16_t kSimNotInserted = 10;
constexpr int16_t kSimPinRequired = 11;

Event fail(Instance& instance, ScanError error) {
  KVAX_TRACE_DEBUG("AT Parser Debug Inst:%d State:%d OldState:%d Pos:%d Val:%d", instance.number,
                   static_cast<int>(instance.state), static_cast<int>(instance.previous_state),
                   static_cast<int>(instance.scanner.position()), static_cast<int>(error));
  kvax_atp_send_message(instance, KVAX_ATP_RESULT_ERROR);
  return Event::kFailed;
}

Event forward_line(Instance& instance) {
  instance.ends_with_modem = true;
  if (_extatp_fwd_cmd(instance, instance.line.view())) return Event::kDispatched;
  return fail(instance, ScanError::kNotForwarded);
}

// The error that keeps a command with these flags from running.
std::optional<int16_t> sim_objection(uint16_t flags) {
  if ((flags & KVAX_ATP_NO_SIM) && (flags & KVAX_ATP_NO_PIN)) return std::nullopt;
  bool present = true;
  bool pin_pending = false;
  if (kvax_info_check_iccid(&present, &pin_pending) != KVAX_SUCCESS) return std::nullopt;
  if (!present && !(flags & KVAX_ATP_NO_SIM)) return kSimNotInserted;
  if (pin_pending && !(flags & KVAX_ATP_NO_PIN)) return kSimPinRequired;
  return std::nullopt;
}

Event call_handler(Instance& instance, const kvax::SharedPtr<atp_cmd_entry>& entry) {
  instance.entry = entry;
  instance.command.info.name = entry->name.c_str();
  KVAX_ATP_CMD_EVENT event{instance.number, 0};
  instance.in_callback = true;
  entry->callback(entry->owner, KVAX_ATP_EVENT_CMD, sizeof event, &event, entry->user);
  instance.in_callback = false;
  return std::exchange(instance.early_release, std::nullopt).value_or(Event::kDispatched);
}

}  // namespace

Event kvax_atp_parse(Instance& instance) {
  instance.output_started = instance.leading_crlf_sent = false;
  Scanner& scanner = instance.scanner;
  if (!scanner.find_command()) return Event::kEndOfLine;

  std::string_view name;
  ScanError error = scanner.read_name(instance.command, name);
  if (error != ScanError::kNone) return fail(instance, error);

  const auto entry = _kvax_find_command(name);
  if (!entry) return forward_line(instance);
  if (const auto code = sim_objection(entry->flags)) {
    kvax_atp_send_message(instance, KVAX_ATP_RESULT_CME_ERROR, *code);
    return Event::kFailed;
  }
  if (!entry->registered) return forward_line(instance);  // It went while the modem was asked.

  error = scanner.read_arguments(instance.command, (entry->flags & KVAX_ATP_EMPTY_SET) != 0);
  return error == ScanError::kNone ? call_handler(instance, entry) : fail(instance, error);
}

void offer_raw_input(Instance& instance) {
  const auto entry = instance.entry;
  if (instance.input_mode == KVAX_ATP_INPUT_COMMAND || !entry || !entry->registered) return;
  KVAX_ATP_DELEG_EVENT event{instance.number, 0, 0, nullptr};
  entry->callback(entry->owner, KVAX_ATP_EVENT_DELEG, sizeof event, &event, entry->user);
}

}  // namespace atp

KVAX_RESULT_E kvax_atp_get_cmd_info(KVAX_ATP_HANDLE, uint16_t number, atp_cmd_info** info) {
  if (!info) KVAX_TRACE_ERROR("BAD POINTER");
  atp::Instance* instance = atp::find_instance(number);
  if (!info || !instance) return KVAX_BAD_ARGUMENT;
  *info = &instance->command.info;
  return KVAX_SUCCESS;
}
