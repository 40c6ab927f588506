// The parser's side of its link to the modem's parser: lines out, output and states back.

#include "atp/parser/instance.h"
#include "atp/parser/profiles.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_atp", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

constexpr size_t kRelaySize = 1024;
// Longer than the modem parser's slowest command. The wait holds the parser task, so a modem
// parser that never comes back to idle costs the line "ERROR" rather than every port for good.
constexpr uint32_t kIdleWaitMs = 180'000;

const Instance* cmux_instance = nullptr;

// ---- Callbacks. They run on the modem's and the QMI thread, and leave the work to the parser.

void on_modem_output(uint8_t device) {
  if (Instance* instance = find_instance(device)) notify(*instance, KVAX_ATP_OUTPUT_IND);
}

void post_state(const Instance& instance, ModemParserState state) {
  m2m_send_message_to_ATP(
      {KVAX_ATP_CHANGE_STATE_IND, static_cast<uint16_t>(state), instance.number});
}

void note_idle(Instance& instance) {
  if (instance.modem_busy.exchange(false)) post_state(instance, ModemParserState::kIdle);
  for (const Instance& any : all_instances()) any.events.set(kModemBecameIdle);
}

void note_prompt(Instance& instance, bool open) {
  instance.prompt_open = open;
  kvax_vsd_set_prompt(instance.port, open);
  if (open) kvax_vsd_rx_resume(instance.port);
}

void note_mode(Instance& instance, bool online) {
  if (instance.modem_online.exchange(online) == online) return;
  post_state(instance, online ? ModemParserState::kOnline : ModemParserState::kCommand);
}

void _extatp_new_state_cb(uint8_t device, ModemParserState state) {
  using enum platform::qmi::vendor::ParserState;
  Instance* instance = find_instance(device);
  if (!instance) return;
  if (instance == cmux_instance && state != kNoCmux) {
    return KVAX_TRACE_DEBUG("CMUX MODE in progress, event discarded");
  }
  switch (state) {
    case kIdle:
      return note_idle(*instance);
    case kRunning:
      for (Instance& any : all_instances()) any.modem_busy = true;
      return;
    case kPromptOpen:
    case kPromptClosed:
      return note_prompt(*instance, state == kPromptOpen);
    case kCmux:
    case kNoCmux:
      cmux_instance = state == kCmux ? instance : nullptr;
      return note_mode(*instance, state == kCmux);
    case kOnline:
    case kCommand:
      return note_mode(*instance, state == kOnline);
  }
  KVAX_TRACE_ERROR("_extatp_new_state_cb: invalid status [%d]", static_cast<int>(state));
}

// ---- Forwarding

bool await_idle_modem(const Instance& instance) {
  instance.events.clear(kModemBecameIdle);
  ExtatpSettings settings;
  if (!kvax_extatp_ioctl(instance.modem, ExtatpRequest::kGetStatus, settings)) return false;
  if (settings.status == ModemParserState::kIdle) return true;
  if (instance.events.wait(kModemBecameIdle, kvax::ms_to_ticks(kIdleWaitMs))) return true;
  KVAX_TRACE_ERROR("_extatp_fwd_cmd: not idle");
  return false;
}

bool write_line(const Instance& instance, std::string_view text) {
  constexpr std::string_view kAttention = "AT";
  kvax::Buffer line;
  if (!line.allocate(kAttention.size() + text.size() + 1)) {
    KVAX_TRACE_ERROR("fwd_buf is NULL");
    return false;
  }
  util::ByteWriter(line).text(kAttention).text(text).u8('\r');
  // Half a line would be run together with the next one.
  const bool fits = _kvax_atp_get_free_size(instance) >= line.size();
  const size_t written = fits ? kvax_extatp_write(instance.modem, line) : 0;
  if (written == line.size()) return true;
  KVAX_TRACE_ERROR("out_bytes (%ld) != in_bytes (%ld)", static_cast<long>(written),
                   static_cast<long>(line.size()));
  return false;
}

}  // namespace

bool open_modem_device(Instance& instance, VSD_LPORT_E carrier) {
  KVAX_EXTATP* device = kvax_extatp_open(static_cast<uint8_t>(instance.number));
  if (!device) return false;
  ExtatpSettings settings{.data_callback = on_modem_output,
                          .state_callback = _extatp_new_state_cb,
                          .type = carrier,
                          .stream = kvax_vsd_get_dev_handle(instance.port),
                          .profile_callback = apply_profile,
                          .flow_control = instance.flow_control};
  if (!kvax_extatp_ioctl(device, ExtatpRequest::kSetAll, settings)) {
    KVAX_TRACE_WARNING("instance %d is not fully joined to the modem", instance.number);
  }
  instance.modem = device;
  return true;
}

size_t _kvax_atp_get_free_size(const Instance& instance) {
  return kvax_extatp_get_free_size(instance.modem);
}

bool _extatp_fwd_cmd(Instance& instance, std::string_view text) {
  if (!await_idle_modem(instance)) return false;
  instance.forwarded = true;  // Before the write, which the answer may overtake.
  if (write_line(instance, text)) return true;
  instance.forwarded = false;
  return false;
}

void _extatp_tx_data(Instance& instance) {
  uint8_t buffer[kRelaySize];
  for (;;) {
    // Set before looking, or a port that drains in between would not call back.
    instance.relay_blocked = true;
    const int32_t room = kvax_vsd_tx_free(instance.port);
    if (room == 0) return;
    instance.relay_blocked = false;
    // Output for a detached port is dropped: it must neither hold up the modem nor reach the
    // port's next user.
    const size_t wanted = room < 0 ? kRelaySize : std::min(kRelaySize, static_cast<size_t>(room));
    const size_t count = kvax_extatp_read(instance.modem, {buffer, wanted});
    if (count == 0) return;
    const int32_t sent = room < 0 ? 0 : kvax_vsd_tx_queue(instance.port, {buffer, count});
    if (sent != static_cast<int32_t>(count)) {
      KVAX_TRACE_ERROR("_extatp_tx_data: VSD_TxCompletion ERROR: tx [%d] instead of [%d] Bytes",
                       sent, static_cast<int>(count));
    }
  }
}

}  // namespace atp

KVAX_RESULT_E kvax_atp_forward_parser(KVAX_ATP_HANDLE, uint16_t number, const char* text) {
  atp::Instance* instance = atp::find_instance(number);
  return instance && atp::_extatp_fwd_cmd(*instance, text ? text : instance->line.view())
             ? KVAX_SUCCESS
             : KVAX_FAILURE;
}
