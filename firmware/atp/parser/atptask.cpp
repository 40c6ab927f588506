#include "atp/parser/atptask.h"

#include "atp/parser/instance.h"
#include "atp/parser/module.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("atptask", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

constexpr uint32_t kQueueLength = 400;

// A notice of raw input may still be queued when its command has ended.
bool takes_raw_input(uint16_t number, const void* record) {
  const Instance* instance = find_instance(number);
  return instance->input_mode != KVAX_ATP_INPUT_COMMAND && instance->entry &&
         instance->entry->user == record;
}

}  // namespace

// ---- Command

const atp_cmd_info& Command::info() const {
  static constexpr atp_cmd_info kNoCommand = {.name = "", .type = KVAX_ATP_CMD_EXEC};
  atp_cmd_info* info = nullptr;
  return kvax_atp_get_cmd_info(handle, instance, &info) == KVAX_SUCCESS ? *info : kNoCommand;
}

bool Command::reply(std::string_view text) const { return msgout(instance, text) == KVAX_SUCCESS; }

bool Command::replyf(const char* format, ...) const {
  kvax::String text;
  va_list values;
  va_start(values, format);
  const bool formatted = text.vappendf(format, values);
  va_end(values);
  return formatted && reply(text.c_str());
}

Result Command::forward() const {
  return kvax_atp_forward_parser(handle, instance, nullptr) == KVAX_SUCCESS ? kNoResult : kError;
}

// A text that is too long is cut, since refusing it would leave the port busy for good.
void Command::release(Result result) const {
  if (!result.kind) return;
  const util::FixedText<KVAX_ATP_ERROR_TEXT_MAX> text(result.text ? result.text : "");
  kvax_atp_release(handle, instance, static_cast<int8_t>(*result.kind), result.code,
                   result.text ? text.c_str() : nullptr);
}

// ---- Module

Module::~Module() {
  for (const auto& command : commands_) kvax_atp_deregister(command->owner, command->name.c_str());
  ATPTaskItem.reset();
  while (const auto message = queue_.receive(kvax::kNoWait)) {
    if (message->event != KVAX_ATP_EVENT_CMD) continue;
    Command{message->record->owner, message->instance}.release(kError);
  }
}

bool Module::start(const kvax::TaskOptions& options, uint32_t queue_length) {
  if (const auto made = queue_.create("ATPTASKQueue", queue_length); !made) {
    KVAX_TRACE_ERROR("ATPTASK : Queue init failed; error %d", made.code());
    return false;
  }
  const auto made = ATPTaskItem.create<&Module::atptask_entry>(options, this);
  if (!made) KVAX_TRACE_ERROR("ATPTASK : Thread creation failed; error %d", made.code());
  return made.ok();
}

KVAX_RESULT_E Module::add(KVAX_ATP_HANDLE handle, const AtCommand& command) {
  if (!command.name) return KVAX_BAD_ARGUMENT;
  auto record =
      kvax::try_make_unique<ATPTASK_CMD_REC>(this, handle, command.handler, command.delegation);
  if (!command.handler || !record || !record->name.assign(command.name)) return KVAX_FAILURE;
  ATPTASK_CMD_REC* const user = record.get();
  if (!commands_.push_back(std::move(record))) return KVAX_FAILURE;
  const KVAX_RESULT_E result =
      kvax_atp_register(handle, command.name, command.flags, atptask_group_callback, user);
  if (result != KVAX_SUCCESS) commands_.pop_back();
  return result;
}

void Module::atptask_group_callback(void*, uint32_t event, uint32_t, void* record, void* user) {
  const auto* command = static_cast<const ATPTASK_CMD_REC*>(user);
  const uint16_t instance = event == KVAX_ATP_EVENT_CMD
                                ? static_cast<const KVAX_ATP_CMD_EVENT*>(record)->instance
                                : static_cast<const KVAX_ATP_DELEG_EVENT*>(record)->instance;
  const auto sent =
      command->module->queue_.send({command, instance, static_cast<KVAX_ATP_EVENT_E>(event)});
  if (!sent) KVAX_TRACE_ERROR("Send message to ATP queue failed; error %d", sent.code());
}

void Module::atptask_entry() {
  for (;;) {
    if (const auto message = queue_.receive()) run(*message);
  }
}

void Module::run(const ATPTASK_MSG& message) const {
  const bool is_raw_input = message.event == KVAX_ATP_EVENT_DELEG;
  const Handler handler = is_raw_input ? message.record->delegation : message.record->handler;
  if (!handler || (is_raw_input && !takes_raw_input(message.instance, message.record))) return;
  const Command command{message.record->owner, message.instance};
  if (observer_) observer_(context_, message.event, command);
  command.release(handler(command));
}

Module* start_module(std::span<const AtCommand> commands) {
  Module* module = nullptr;
  if (atptask_init(&module, 0, 0) == KVAX_SUCCESS) add_commands(module, commands);
  return module;
}

bool add_commands(Module* module, std::span<const AtCommand> commands) {
  KVAX_ATP_HANDLE handle = nullptr;
  if (kvax_atp_get_atp_handle(&handle) != KVAX_SUCCESS) return false;
  bool all = true;
  for (const AtCommand& command : commands) {
    const KVAX_RESULT_E result = atptask_register_command(
        handle, command.name, command.flags, command.handler, command.delegation, module);
    if (result != KVAX_SUCCESS) KVAX_TRACE_ERROR("cannot register AT%s: %d", command.name, result);
    all &= result == KVAX_SUCCESS;
  }
  return all;
}

}  // namespace atp

KVAX_RESULT_E atptask_init(atp::Module** module, uint16_t priority, uint32_t stack_size) {
  if (!module) return KVAX_BAD_ARGUMENT;
  const kvax::TaskOptions options{.name = "ATPTask",
                                  .priority = priority ? priority : atp::Module::kPriority,
                                  .stack_size = stack_size ? stack_size : atp::Module::kStackSize};
  auto made = kvax::try_make_unique<atp::Module>();
  *module = made && made->start(options, atp::kQueueLength) ? made.release() : nullptr;
  return *module ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E atptask_register_command(KVAX_ATP_HANDLE handle, const char* name, uint16_t flags,
                                       atp::Handler handler, atp::Handler delegation,
                                       atp::Module* module) {
  return module ? module->add(handle, {name, handler, flags, delegation}) : KVAX_BAD_ARGUMENT;
}

KVAX_RESULT_E atptask_deinit(atp::Module* module) {
  const kvax::UniquePtr<atp::Module> ended(module);
  return KVAX_SUCCESS;
}
