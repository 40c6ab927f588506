#include "atp/parser/simple_at.h"

#include <charconv>

#include "atp/parser/module.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("simple_at", KVAX_TRACE_MODULE_SPARE_5);

namespace {

constexpr uint16_t kNoInstance = 0xFFFF;
constexpr uint32_t kQueueLength = 100;
constexpr size_t kMaxName = 32;
constexpr size_t kMaxTrace = 511;

constexpr std::string_view kDigits = "0123456789";

void simple_at_task_entry(void* context, KVAX_ATP_EVENT_E event, atp::Command command);

}  // namespace

struct SIMPLE_AT_HANDLE {
  explicit SIMPLE_AT_HANDLE(const char* module_name) : name(module_name) {}

  util::FixedText<kMaxName> name;
  KVAX_ATP_HANDLE parser = nullptr;
  uint16_t instance = kNoInstance;
  atp::Module task{simple_at_task_entry, this};
};

namespace {

void simple_at_task_entry(void* context, KVAX_ATP_EVENT_E event, atp::Command command) {
  auto& module = *static_cast<SIMPLE_AT_HANDLE*>(context);
  simple_at_trace(module.name.c_str(), KVAX_TRACE_LEVEL_DEBUG, "task entry, message event type: %s",
                  event == KVAX_ATP_EVENT_CMD ? "CMD" : "DELEG");
  module.instance = command.instance;
}

bool simple_at_task_init(SIMPLE_AT_HANDLE& module) {
  return module.task.start({.name = module.name.c_str(),
                            .priority = atp::Module::kPriority,
                            .stack_size = atp::Module::kStackSize},
                           kQueueLength);
}

bool simple_at_registerAllCommands(SIMPLE_AT_HANDLE& module,
                                   std::span<const SIMPLE_AT_CMD> commands) {
  const char* name = module.name.c_str();
  for (const SIMPLE_AT_CMD& command : commands) {
    if (!command.quiet)
      simple_at_trace(name, KVAX_TRACE_LEVEL_DEBUG, "register AT%s", command.name);
    const KVAX_RESULT_E result = module.task.add(module.parser, command);
    if (result == KVAX_SUCCESS) continue;
    simple_at_trace(name, KVAX_TRACE_LEVEL_ERROR, "Cannot register! error: %d", result);
    return false;
  }
  return true;
}

// Null on success.
const char* start(SIMPLE_AT_HANDLE& module, std::span<const SIMPLE_AT_CMD> commands) {
  if (kvax_atp_init(&module.parser, nullptr, nullptr) != KVAX_SUCCESS) {
    return "m2m_atp_init failed! Aborting.";
  }
  if (!module.parser) return "atpHandle is NULL! Aborting.";
  if (!simple_at_task_init(module)) return "aptask_init failed! Aborting.";
  if (!simple_at_registerAllCommands(module, commands)) {
    return "simple_at_registerAllCommands failed! Aborting.";
  }
  return nullptr;
}

KVAX_RESULT_E query(atp::Command command, const char* text, int32_t& value) {
  const KVAX_RESULT_E result =
      kvax_atp_at_command_conf(command.handle, command.instance, text, 1, &value);
  if (result != KVAX_SUCCESS) value = 0;
  return result;
}

template <typename T>
SimpleAtConversion convert(std::string_view text, std::string_view allowed, int base, T& value) {
  if (text.find_first_not_of(allowed) != std::string_view::npos) {
    return SimpleAtConversion::kBadCharacter;
  }
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  const std::errc error = std::from_chars(text.data(), text.data() + text.size(), value, base).ec;
  if (error == std::errc::result_out_of_range) return SimpleAtConversion::kOverflow;
  return error == std::errc{} ? SimpleAtConversion::kOk : SimpleAtConversion::kNoDigits;
}

}  // namespace

SIMPLE_AT_HANDLE* simple_at_init(const char* name, std::span<const SIMPLE_AT_CMD> commands) {
  auto module = kvax::try_make_unique<SIMPLE_AT_HANDLE>(name);
  if (!module) return nullptr;
  const char* failure = start(*module, commands);
  if (!failure) return module.release();
  simple_at_trace(name, KVAX_TRACE_LEVEL_ERROR, "%s", failure);
  return nullptr;
}

KVAX_RESULT_E simple_at_send_urc(const SIMPLE_AT_HANDLE* module, const char* text) {
  if (!module || !text) return KVAX_BAD_ARGUMENT;
  simple_at_trace(module->name.c_str(), KVAX_TRACE_LEVEL_DEBUG, "Sending AT URC <%s>", text);
  return module->instance == kNoInstance
             ? kvax_atp_unsolicited_broadcast(module->parser, text, KVAX_ATP_UNSOLICITED_KEEP)
             : kvax_atp_unsolicited_instance(module->parser, module->instance, text,
                                             KVAX_ATP_UNSOLICITED_KEEP);
}

KVAX_RESULT_E simple_at_release_cmee(const SIMPLE_AT_HANDLE* module, atp::Command command,
                                     int16_t code, const char* format, ...) {
  util::FixedText<KVAX_ATP_ERROR_TEXT_MAX> text;
  if (format) {
    va_list values;
    va_start(values, format);
    text.vappendf(format, values);
    va_end(values);
    simple_at_trace(module ? module->name.c_str() : "", KVAX_TRACE_LEVEL_DEBUG,
                    "CMEE message: <%s>", text.c_str());
  }
  return kvax_atp_release(command.handle, command.instance, KVAX_ATP_RESULT_CME_ERROR, code,
                          format ? text.c_str() : nullptr);
}

KVAX_RESULT_E simple_at_get_echo(atp::Command command, int32_t& value) {
  return query(command, "E?", value);
}

KVAX_RESULT_E simple_at_get_cmee(atp::Command command, int32_t& value) {
  return query(command, "+CMEE?", value);
}

void simple_at_trace(const char* name, KVAX_TRACE_LEVEL_E level, const char* format, ...) {
  util::FixedText<kMaxTrace> text;
  va_list values;
  va_start(values, format);
  text.vappendf(format, values);
  va_end(values);
  KVAX_TRACE(level, " %s - %s", name, text.c_str());
}

const char* simple_at_type_name(unsigned type) {
  constexpr const char* kNames[] = {"SET", "READ", "TEST", "EXEC", "NOPAR"};
  return type < std::size(kNames) ? kNames[type] : nullptr;
}

SimpleAtConversion simple_at_to_int32(std::string_view text, int32_t& value) {
  return convert(text, "0123456789-+", 10, value);
}

SimpleAtConversion simple_at_to_uint32(std::string_view text, uint32_t& value) {
  return convert(text, kDigits, 10, value);
}

SimpleAtConversion simple_at_to_uint64(std::string_view text, uint64_t& value) {
  return convert(text, kDigits, 10, value);
}

SimpleAtConversion simple_at_hex_to_uint32(std::string_view text, uint32_t& value) {
  return convert(text, "0123456789abcdefABCDEF", 16, value);
}

SimpleAtConversion simple_at_to_uint8(std::string_view text, uint8_t& value) {
  return convert(text, kDigits, 10, value);
}

std::string_view simple_at_unquote(std::string_view text) {
  const size_t opening = text.find('"');
  if (opening == std::string_view::npos) return text;
  text.remove_prefix(opening + 1);
  return text.substr(0, text.find('"'));
}
