// An instance's way from the first character of a line to its end, and what a handler does to it.

#include <algorithm>
#include <cstring>
#include <utility>

#include "atp/parser/instance.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_atp", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

// Keeps the serial tasks from preempting a caller of low priority. They would send its result while
// the line still counts as running, and drop the next line of a quick host.
class SerialTasksHeld {
 public:
  SerialTasksHeld() { thread_->set_threshold(std::min(threshold_, kTaskPriority)); }
  ~SerialTasksHeld() { thread_->set_threshold(threshold_); }

 private:
  platform::Thread* thread_ = platform::Thread::current();
  platform::Priority threshold_ = thread_->config().threshold;
};

void enter(Instance& instance, State state) {
  instance.previous_state = std::exchange(instance.state, state);
}

void end_raw_input(Instance& instance) {
  if (std::exchange(instance.input_mode, KVAX_ATP_INPUT_COMMAND) != KVAX_ATP_INPUT_COMMAND) {
    kvax_vsd_set_prompt(instance.port, false);
  }
}

void go_online(Instance& instance) {
  VsdPortConfig config;
  kvax_vsd_get_port_cfg(instance.port, config);
  if (config.echo != VsdPortConfig::Echo::kUnchanged) {
    instance.echo = config.echo == VsdPortConfig::Echo::kOn;
  }
  if (instance.echo) set_port_echo(instance, false);
  instance.ends_with_modem = false;
  enter(instance, State::kOnline);
  kvax_vsd_set_online(instance.port, true);
  kvax_vsd_rx_resume(instance.port);
}

void leave_online(const Instance& instance) {
  kvax_vsd_rx_flush(instance.port);
  kvax_vsd_set_online(instance.port, false);
  if (instance.echo) set_port_echo(instance, true);
}

void go_idle(Instance& instance) {
  if (instance.state == State::kOnline) leave_online(instance);
  instance.ends_with_modem = false;
  enter(instance, State::kIdle);
  kvax_vsd_set_running(instance.port, false);
  if (!instance.unsolicited.empty()) notify(instance, KVAX_ATP_COMPLETE_IND);
  kvax_vsd_rx_resume(instance.port);
}

void run_line(Instance& instance) {
  instance.scanner = Scanner(instance.line.characters());
  instance.forwarded = false;
  enter(instance, State::kRunning);
  kvax_vsd_set_running(instance.port, true);
  ATP_SetState(instance, Event::kNextCommand);
}

Event event_of(int result) {
  if (result == KVAX_ATP_RESULT_OK) return Event::kNextCommand;
  return result == KVAX_ATP_RESULT_NONE ? Event::kEndWithoutResult : Event::kFailed;
}

// After a handler has passed its line on, the line lasts until the modem has answered it.
Event after_release(Instance& instance, int result) {
  if (result != KVAX_ATP_RESULT_NONE || !instance.forwarded) return event_of(result);
  instance.ends_with_modem = instance.state == State::kRunning;
  return Event::kDispatched;
}

const char* prompt_of(uint8_t mode) {
  if (mode == KVAX_ATP_INPUT_TEXT || mode == KVAX_ATP_INPUT_PDU) return "> ";
  return mode == KVAX_ATP_INPUT_BINARY ? ">>> " : nullptr;
}

}  // namespace

void _kvax_atp_collect_data(Instance& instance, util::Bytes bytes) {
  if (instance.state == State::kOnline || instance.prompt_open) {
    kvax_extatp_write(instance.modem, bytes);
    kvax_vsd_rx_resume(instance.port);
    return;
  }
  for (const uint8_t character : bytes) {
    if (instance.state > State::kCollecting) {
      KVAX_TRACE_ERROR("AT Parser Error Inst:%d State:%d OldState:%d Pos:%d Val:%d",
                       instance.number, static_cast<int>(instance.state),
                       static_cast<int>(instance.previous_state),
                       static_cast<int>(instance.line.view().size()), character);
      continue;
    }
    instance.state = instance.line.collect(instance.state, character);
    if (instance.state == State::kComplete) run_line(instance);
    // What came behind the line is lost. Reception resumes when the line has ended.
    if (instance.state == State::kRunning) return;
  }
  kvax_atp_unsolicited_flush(instance);  // It may have been held up by an "A" that led nowhere.
  kvax_vsd_rx_resume(instance.port);
}

void ATP_SetState(Instance& instance, Event event) {
  while (event == Event::kNextCommand) event = kvax_atp_parse(instance);
  switch (event) {
    case Event::kNextCommand:
    case Event::kDispatched:
      return;
    case Event::kOnline:
      return go_online(instance);
    case Event::kEndOfLine:
      kvax_atp_send_message(instance, KVAX_ATP_RESULT_OK);
      [[fallthrough]];
    case Event::kEndWithoutResult:
      instance.leading_crlf_sent = false;
      [[fallthrough]];
    case Event::kFailed:
    case Event::kCommandMode:
      return go_idle(instance);
  }
}

}  // namespace atp

KVAX_RESULT_E kvax_atp_release(KVAX_ATP_HANDLE, uint16_t number, int8_t result, int16_t code,
                               const char* text) {
  atp::Instance* instance = atp::find_instance(number);
  if (!instance) return KVAX_BAD_ARGUMENT;
  if (text && std::strlen(text) > KVAX_ATP_ERROR_TEXT_MAX) {
    KVAX_TRACE_ERROR("optionalErrString parameter is too long");
    return KVAX_BAD_ARGUMENT;
  }
  if (!std::exchange(instance->entry, nullptr)) {
    KVAX_TRACE_WARNING("kvax_atp_release: no command runs on instance %d", number);
    return KVAX_FAILURE;
  }
  const atp::SerialTasksHeld held;
  atp::end_raw_input(*instance);
  if (result != KVAX_ATP_RESULT_OK) atp::kvax_atp_send_message(*instance, result, code, text);

  const atp::Event event = atp::after_release(*instance, result);
  if (instance->in_callback) {
    // Going on from here would nest one level deeper for each command of the line.
    instance->early_release = event;
  } else {
    atp::ATP_SetState(*instance, event);
  }
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_atp_change_input_mode(KVAX_ATP_HANDLE, uint16_t number, uint8_t mode) {
  atp::Instance* instance = atp::find_instance(number);
  if (!instance) return KVAX_BAD_ARGUMENT;
  if (mode == KVAX_ATP_INPUT_COMMAND) {
    atp::end_raw_input(*instance);
    kvax_vsd_rx_flush(instance->port);
    return KVAX_SUCCESS;
  }
  instance->input_mode = mode;
  kvax_vsd_set_prompt(instance->port, true);
  kvax_vsd_rx_resume(instance->port);
  if (const char* prompt = atp::prompt_of(mode)) atp::kvax_atp_send_string(*instance, prompt, true);
  return KVAX_SUCCESS;
}

int32_t kvax_atp_rx(KVAX_ATP_HANDLE, uint16_t number, void* buffer, uint32_t size) {
  const atp::Instance* instance = atp::find_instance(number);
  if (!instance || !buffer) return KVAX_BAD_ARGUMENT;
  const int32_t count = kvax_vsd_rx(instance->port, {static_cast<uint8_t*>(buffer), size});
  if (count >= 0) kvax_vsd_rx_resume(instance->port);
  return count;
}

KVAX_RESULT_E deactivate_instance_port(uint16_t number, VSD_UPORT_E port) {
  atp::Instance* instance = atp::find_instance(number);
  if (!instance) return KVAX_BAD_ARGUMENT;
  atp::end_raw_input(*instance);
  instance->line.forget();
  instance->scanner = {};
  instance->leading_crlf_sent = instance->output_started = false;
  if (instance->state < atp::State::kRunning) instance->state = atp::State::kIdle;
  instance->port = port;
  return VSD_Attach(port, HW_ASC_NULL) == 0 ? KVAX_SUCCESS : KVAX_FAILURE;
}
