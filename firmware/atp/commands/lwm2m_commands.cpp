// Each handler sends one request to the agent and waits for its answer, which the API delivers to
// this module's event callback on the agent's task. One request from AT is under way at a time.
#include "atp/commands/lwm2m_commands.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "atp/parser/atptask.h"
#include "atp/parser/parser.h"
#include "atp/util/atu.h"
#include "kvax/lwm2m.h"
#include "kvax/os/string.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"
#include "lwm2m/agent/state_machine.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("atlwm2m", KVAX_TRACE_MODULE_LWM2M);

namespace {

// The answer's flags.
constexpr uint32_t kAnswerMissing = 0x2;
constexpr uint32_t kAnswerStored = 0x4;
// Nearly 2000 s: an agent that never answers must not hold the commands for good.
constexpr kvax::Ticks kAnswerWait{200000};

constexpr uint16_t kIdMax = 65535;
constexpr size_t kTextValueMax = 128;
constexpr size_t kValueBufferSize = 256;
constexpr size_t kStateTextMax = 19;

// What the callback keeps of an answer: records and the data they point to are the agent's.
struct Answer {
  uint8_t result = 0;
  uint8_t state = 0;
  KVAX_LWM2M_ENABLE_EVENT settings{};
  uint16_t size = 0;
  bool listed = false;
  std::array<uint16_t, KVAX_LWM2M_MONITORED_MAX> monitored{};
};

// The request under way, which the callback may fill.
struct Pending {
  uint32_t event = 0;
  Answer* answer = nullptr;
};

kvax::Semaphore command_semaphore;
kvax::EventFlags answer_flags;
kvax::StaticMutex pending_lock;
Pending pending;
// The module's one handle of the LWM2M API.
KVAX_LWM2M_HANDLE kvax_lwm2m = nullptr;

// GET fills its buffer on the agent's task, even after the command has timed out: it outlives them.
alignas(double) std::array<uint8_t, kValueBufferSize> value_buffer;

void store(uint32_t event, const void* record, uint32_t size) {
  const kvax::ScopedLock lock(pending_lock);
  if (!pending.answer || pending.event != event) return;  // Late, or not ours.
  Answer& answer = *pending.answer;
  const auto* bytes = static_cast<const uint8_t*>(record);
  answer.result = bytes[0];
  answer.state = size > 1 ? bytes[1] : 0;
  switch (event) {
    case KVAX_LWM2M_EVENT_ENABLE:
      std::memcpy(&answer.settings, record, std::min<size_t>(size, sizeof answer.settings));
      break;
    case KVAX_LWM2M_EVENT_GET:
      answer.size = static_cast<const KVAX_LWM2M_GET_EVENT*>(record)->size;
      break;
    case KVAX_LWM2M_EVENT_MON: {
      const auto* list = static_cast<const KVAX_LWM2M_MON_EVENT*>(record)->list;
      answer.listed = list != nullptr;
      for (size_t index = 0; list && index < answer.monitored.size() && list[index].object;
           ++index) {
        answer.monitored[index] = list[index].object;
      }
      break;
    }
    default:
      break;
  }
  KVAX_TRACE_DEBUG("LWM2M event %d: %s", static_cast<int>(event),
                   answer.result == 0 ? "success" : "failure");
  answer_flags.set(kAnswerStored);
}

// A change of a watched object goes out at once: no request's semaphore is needed for that, and
// waiting for it here would hold the agent that the request waits for.
void announce_change(const KVAX_LWM2M_MONITOR_EVENT& change) {
  KVAX_ATP_HANDLE parser = nullptr;
  if (kvax_atp_get_atp_handle(&parser) != KVAX_SUCCESS) return;
  char text[64];
  std::snprintf(text, sizeof text, "#LWM2MMON: UPD,\"/%d/%d/%d/%d\"", change.object,
                change.instance, change.resource, change.resource_instance);
  kvax_atp_unsolicited_broadcast(parser, text, KVAX_ATP_UNSOLICITED_KEEP);
}

bool answers_a_request(uint32_t event) { return event <= KVAX_LWM2M_EVENT_NEW_INST; }

void atlwm2mINDCallback(void*, uint32_t event, uint32_t size, void* record, void* context) {
  if (!record || !context) {
    KVAX_TRACE_ERROR("*******ERROR: event (%d) has resp_struct or userdata set to NULL",
                     static_cast<int>(event));
    if (answers_a_request(event)) answer_flags.set(kAnswerMissing);
    return;
  }
  if (event == KVAX_LWM2M_EVENT_MONITOR) {
    return announce_change(*static_cast<const KVAX_LWM2M_MONITOR_EVENT*>(record));
  }
  if (answers_a_request(event)) store(event, record, size);
}

bool atlwm2m_init() {
  if (!answer_flags && !answer_flags.create("lwm2mAtAnswer")) {
    KVAX_TRACE_ERROR("%s@%d: failure in os Events allocation", __func__, __LINE__);
    return false;
  }
  if (kvax_lwm2m_init(&kvax_lwm2m, atlwm2mINDCallback, &pending) != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR("%s@%d: failure in kvax_lwm2m_init allocation", __func__, __LINE__);
    return false;
  }
  if (!command_semaphore.create_binary("lwm2mAtCmdSem", 1)) {
    KVAX_TRACE_ERROR("%s@%d: semaphore not created", __func__, __LINE__);
  }
  return true;
}

// Sends one request and waits for its answer. The answer's result still decides the command.
template <typename Send>
bool exchange(uint32_t event, Answer& answer, Send send) {
  if (!command_semaphore.get().ok()) {
    KVAX_TRACE_ERROR("#%s@%d: Error getting the Semaphore", __func__, __LINE__);
    return false;
  }
  {
    const kvax::ScopedLock lock(pending_lock);
    pending = {event, &answer};
  }
  answer_flags.clear();
  bool answered = false;
  if (const int sent = send(); sent != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR("#%s@%d: internal failure, error code (%d)", __func__, __LINE__, sent);
  } else {
    const auto flags = answer_flags.wait(kAnswerMissing | kAnswerStored, kAnswerWait);
    answered = flags && (*flags & kAnswerStored);
  }
  {
    const kvax::ScopedLock lock(pending_lock);
    pending = {};
  }
  command_semaphore.put();
  return answered;
}

// Ends a command whose answer carries no output.
template <typename Send>
atp::Result request(uint32_t event, Send send) {
  Answer answer;
  if (!exchange(event, answer, send) || answer.result != 0) return atp::kNotAllowed;
  return atp::kOk;
}

// ---- Parameters

// A decimal of at most `digits` digits; leading zeros do not count.
std::optional<uint32_t> unsigned_item(std::string_view item, size_t digits) {
  if (item.empty() || !atu_check_number(item, AtuNumber::kUnsigned, digits)) return std::nullopt;
  return util::parse_number<uint32_t>(atu_strip_leading_zeros(item));
}

std::optional<uint16_t> id_item(std::string_view item) {
  if (item.empty() || !at_param_is_numeric(item)) return std::nullopt;
  const auto value = util::parse_number<uint32_t>(atu_strip_leading_zeros(item));
  if (!value || *value > kIdMax) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

bool agent_silent(uint8_t state) {
  return state == KVAX_LWM2M_STATE_NONE || state == KVAX_LWM2M_STATE_DISABLED ||
         state > KVAX_LWM2M_STATE_DEREGISTERING;
}

// The agent's own name of its state, with its double quotes; empty for a state without one.
std::string_view state_text(uint8_t state) {
  return lwm2m::agent::varlo_lwm2m_state_machine_state_text(
      static_cast<lwm2m::agent::AgentState>(state));
}

// ---- #LWM2MENA

// Items 2 to 5 of an enable, in their order.
struct EnableItem {
  size_t digits;
  uint8_t minimum;
  uint8_t maximum;
  uint8_t KVAX_LWM2M_ENABLE_PARAMS::*field;
};
constexpr EnableItem kEnableItems[] = {
    {1, 1, 6, &KVAX_LWM2M_ENABLE_PARAMS::apn_class},
    {1, 0, 1, &KVAX_LWM2M_ENABLE_PARAMS::mode},
    {3, 1, 100, &KVAX_LWM2M_ENABLE_PARAMS::guard_request_seconds},
    {3, 1, 100, &KVAX_LWM2M_ENABLE_PARAMS::guard_release_seconds},
};
constexpr KVAX_LWM2M_ENABLE_PARAMS kEnableDefaults{
    .mode = 0, .apn_class = 1, .guard_request_seconds = 5, .guard_release_seconds = 5, .read = 0};
constexpr size_t kEnableItemsMax = 1 + std::size(kEnableItems);

constexpr uint32_t kDisable = 0;
constexpr uint32_t kEnable = 1;

// The first empty item ends the list: it and those after it keep their defaults.
std::optional<KVAX_LWM2M_ENABLE_PARAMS> enable_params(atp::Command command) {
  KVAX_LWM2M_ENABLE_PARAMS params = kEnableDefaults;
  for (size_t index = 1; index < command.item_count(); ++index) {
    const std::string_view item = command.item(index);
    if (item.empty()) break;
    const EnableItem& rule = kEnableItems[index - 1];
    const auto value = unsigned_item(item, rule.digits);
    if (!value) {
      KVAX_TRACE_ERROR("%s@%d: parameter %d is not in the correct format", __func__, __LINE__,
                       static_cast<int>(index + 1));
      return std::nullopt;
    }
    if (*value < rule.minimum || *value > rule.maximum) {
      KVAX_TRACE_ERROR("%s@%d: parameter %d is out of range", __func__, __LINE__,
                       static_cast<int>(index + 1));
      return std::nullopt;
    }
    params.*rule.field = static_cast<uint8_t>(*value);
  }
  return params;
}

atp::Result set_enable(atp::Command command) {
  if (command.item_count() < 1 || command.item_count() > kEnableItemsMax) {
    KVAX_TRACE_ERROR("%s@%d: parameter number mismatch: (%d)", __func__, __LINE__,
                     static_cast<int>(command.item_count()));
    return atp::kNotSupported;
  }
  const auto wanted = unsigned_item(command.item(0), 1);
  if (!wanted) return atp::kNotAllowed;
  if (*wanted == kDisable) {
    if (command.item_count() != 1) return atp::kNotSupported;
    return request(KVAX_LWM2M_EVENT_DISABLE, [] { return kvax_lwm2m_disable(kvax_lwm2m); });
  }
  if (*wanted != kEnable) {
    KVAX_TRACE_ERROR("%s@%d: parameter %d is not in the proper range", __func__, __LINE__, 1);
    return atp::kNotAllowed;
  }
  const auto params = enable_params(command);
  if (!params) return atp::kNotAllowed;
  return request(KVAX_LWM2M_EVENT_ENABLE, [&] { return kvax_lwm2m_enable(kvax_lwm2m, &*params); });
}

atp::Result read_enable(atp::Command command) {
  KVAX_LWM2M_ENABLE_PARAMS params = kEnableDefaults;
  params.read = 1;
  Answer answer;
  if (!exchange(KVAX_LWM2M_EVENT_ENABLE, answer,
                [&] { return kvax_lwm2m_enable(kvax_lwm2m, &params); }) ||
      answer.result != 0) {
    return atp::kNotAllowed;
  }
  if (agent_silent(answer.state)) {
    command.reply("#LWM2MENA: 0");
    return atp::kOk;
  }
  const KVAX_LWM2M_ENABLE_EVENT& settings = answer.settings;
  const size_t length = strnlen(settings.state_text, sizeof settings.state_text);
  if (length < 1 || length > kStateTextMax) {
    KVAX_TRACE_ERROR("#%s@%d: invalid string size (%d)", __func__, __LINE__,
                     static_cast<int>(length));
    return atp::kNotAllowed;
  }
  command.replyf("#LWM2MENA: %d,%d,%d,%d,%d,%.*s", 1, settings.apn_class, settings.mode,
                 settings.guard_request_seconds, settings.guard_release_seconds,
                 static_cast<int>(length), settings.state_text);
  return atp::kOk;
}

atp::Result atlwm2mENACallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET:
      return set_enable(command);
    case KVAX_ATP_CMD_READ:
      return read_enable(command);
    case KVAX_ATP_CMD_TEST:
      command.replyf("#LWM2MENA: (0,1),(%d-%d),(0,%d),(%d-%d),(%d-%d)", kEnableItems[0].minimum,
                     kEnableItems[0].maximum, kEnableItems[1].maximum, kEnableItems[2].minimum,
                     kEnableItems[2].maximum, kEnableItems[3].minimum, kEnableItems[3].maximum);
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

// ---- #LWM2MACK and #LWM2MSTAT

atp::Result atlwm2mACKCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET: {
      if (command.item_count() != 1) return atp::kNotSupported;
      const auto action = unsigned_item(command.item(0), 1);
      if (!action || *action > 1) return atp::kNotAllowed;
      const KVAX_LWM2M_ACK_PARAMS params{.action = static_cast<uint8_t>(*action)};
      return request(KVAX_LWM2M_EVENT_ACK, [&] { return kvax_lwm2m_ack(kvax_lwm2m, &params); });
    }
    case KVAX_ATP_CMD_TEST:
      command.reply("#LWM2MACK: (1)");
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

atp::Result atlwm2mSTATCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_EXEC: {
      Answer answer;
      if (!exchange(KVAX_LWM2M_EVENT_GET_STAT, answer,
                    [] { return kvax_lwm2m_get_stat(kvax_lwm2m); }) ||
          answer.result != 0) {
        return atp::kNotAllowed;
      }
      if (const std::string_view text = state_text(answer.state); !text.empty()) {
        command.replyf("#LWM2MGETSTAT: %d,%.*s", agent_silent(answer.state) ? 0 : 1,
                       static_cast<int>(text.size()), text.data());
      } else {
        command.reply("#LWM2MGETSTAT: 0");
      }
      return atp::kOk;
    }
    case KVAX_ATP_CMD_TEST:
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

// ---- #LWM2MSET and #LWM2MGET

enum class DataType : uint8_t { kInteger, kFloat, kString, kOpaque, kRefused };
constexpr uint32_t kDataTypes = 5;

constexpr size_t kSetItems = 6;
// The longest float that the test answer shows; a SET takes longer ones, up to kTextValueMax.
constexpr int kShownFloatLength = 20;
constexpr size_t kGetItems = 5;

struct Target {
  DataType type;
  KVAX_LWM2M_PATH path;
};

std::optional<Target> target_of(atp::Command command, size_t items) {
  if (command.item_count() != items) {
    KVAX_TRACE_ERROR("%s@%d: parameter number mismatch: (%d)", __func__, __LINE__,
                     static_cast<int>(command.item_count()));
    return std::nullopt;
  }
  for (size_t index = 0; index < kGetItems; ++index) {
    if (command.item(index).empty() || !at_param_is_numeric(command.item(index))) {
      KVAX_TRACE_ERROR("%s@%d: at least one parameter is not numerical", __func__, __LINE__);
      return std::nullopt;
    }
  }
  const auto type = unsigned_item(command.item(0), 1);
  if (!type) {
    KVAX_TRACE_ERROR("%s@%d: data type wrong format", __func__, __LINE__);
    return std::nullopt;
  }
  if (*type >= kDataTypes) {
    KVAX_TRACE_ERROR("%s@%d: dataType out of valid values: (%d)", __func__, __LINE__,
                     static_cast<int>(*type));
    return std::nullopt;
  }
  std::array<uint16_t, 4> ids{};
  for (size_t level = 0; level < ids.size(); ++level) {
    const auto id = id_item(command.item(level + 1));
    if (!id) return std::nullopt;  // Above 16 bits: it would name another resource.
    ids[level] = *id;
  }
  return Target{static_cast<DataType>(*type),
                {.levels = 4,
                 .object = ids[0],
                 .instance = ids[1],
                 .resource = ids[2],
                 .resource_instance = ids[3]}};
}

// The value of a SET in the bytes that its type stands for; nothing when it cannot be converted.
struct SetValue {
  std::array<uint8_t, kTextValueMax + 1> bytes{};
  size_t size = 0;
};

std::optional<SetValue> set_value(DataType type, std::string_view item) {
  SetValue value;
  switch (type) {
    case DataType::kInteger: {
      if (item.empty() || !atu_is_signed_decimal(item, false)) return std::nullopt;
      const auto number = util::parse_number<int32_t>(item);
      if (!number) return std::nullopt;
      std::memcpy(value.bytes.data(), &*number, sizeof *number);
      value.size = sizeof *number;
      return value;
    }
    case DataType::kFloat: {
      char text[kTextValueMax + 1]{};
      if (item.empty() || item.size() >= sizeof text) return std::nullopt;
      item.copy(text, item.size());
      char* end = nullptr;
      const double number = std::strtod(text, &end);
      if (end != text + item.size() || !std::isfinite(number)) return std::nullopt;
      std::memcpy(value.bytes.data(), &number, sizeof number);
      value.size = sizeof number;
      return value;
    }
    case DataType::kString:
    case DataType::kOpaque: {
      std::array<char, kValueBufferSize> text{};
      // A string's escapes stand for the bytes that the line cannot carry, a quote among them.
      const auto escapes =
          type == DataType::kString ? std::optional(AtuEscapes::kAnyByte) : std::nullopt;
      const auto unquoted = atu_param_unquote(item, text, escapes);
      if (!unquoted || unquoted->empty() || unquoted->size() > kTextValueMax) return std::nullopt;
      if (type == DataType::kString) {
        unquoted->copy(reinterpret_cast<char*>(value.bytes.data()), unquoted->size());
        value.size = unquoted->size();
        return value;
      }
      const auto decoded = util::decode_hex(*unquoted, value.bytes);
      if (!decoded) return std::nullopt;
      value.size = decoded->size();
      return value;
    }
    case DataType::kRefused:
      break;
  }
  return std::nullopt;
}

atp::Result atlwm2mSETCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET: {
      const auto target = target_of(command, kSetItems);
      if (!target) return atp::kNotAllowed;
      if (target->type == DataType::kRefused) return atp::kNotSupported;
      const auto value = set_value(target->type, command.item(kSetItems - 1));
      if (!value) return atp::kNotSupported;
      return request(KVAX_LWM2M_EVENT_SET, [&] {
        return kvax_lwm2m_set(kvax_lwm2m, &target->path, value->bytes.data(),
                              static_cast<uint32_t>(value->size));
      });
    }
    case KVAX_ATP_CMD_READ:
      return atp::kOk;
    case KVAX_ATP_CMD_TEST:
      command.replyf(
          "#LWM2MSET: 0,(0-65535),(0-65535),(0-65535),(0-65535),(0-65535)\r\n"
          "#LWM2MSET: 1,(0-65535),(0-65535),(0-65535),(0-65535),%d\r\n"
          "#LWM2MSET: 2,(0-65535),(0-65535),(0-65535),(0-65535),%d\r\n"
          "#LWM2MSET: 3,(0-65535),(0-65535),(0-65535),(0-65535),%d",
          kShownFloatLength, static_cast<int>(kTextValueMax), static_cast<int>(kTextValueMax));
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

uint32_t get_buffer_size(DataType type) {
  switch (type) {
    case DataType::kInteger:
      return sizeof(int32_t);
    case DataType::kFloat:
      return sizeof(double);
    default:
      return kValueBufferSize;
  }
}

void reply_value(atp::Command command, DataType type, size_t size) {
  switch (type) {
    case DataType::kInteger: {
      int32_t number = 0;
      std::memcpy(&number, value_buffer.data(), sizeof number);
      command.replyf("#LWM2MGET: %d", static_cast<int>(number));
      return;
    }
    case DataType::kFloat: {
      double number = 0;
      std::memcpy(&number, value_buffer.data(), sizeof number);
      command.replyf("#LWM2MGET: %lf", number);
      return;
    }
    case DataType::kString:
      command.replyf("#LWM2MGET: %.*s", static_cast<int>(size),
                     reinterpret_cast<const char*>(value_buffer.data()));
      return;
    default: {
      std::array<char, 2 * kValueBufferSize + 1> hex{};
      util::encode_hex(util::Bytes(value_buffer.data(), size), hex);
      command.replyf("#LWM2MGET: %s", hex.data());
      return;
    }
  }
}

atp::Result atlwm2mGETCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET: {
      const auto target = target_of(command, kGetItems);
      if (!target) return atp::kNotAllowed;
      if (target->type == DataType::kRefused) return atp::kNotSupported;
      value_buffer.fill(0);
      Answer answer;
      const bool answered = exchange(KVAX_LWM2M_EVENT_GET, answer, [&] {
        return kvax_lwm2m_get(kvax_lwm2m, &target->path, value_buffer.data(),
                              get_buffer_size(target->type));
      });
      if (!answered || answer.result != 0) return atp::kNotAllowed;
      reply_value(command, target->type, std::min<size_t>(answer.size, kValueBufferSize));
      return atp::kOk;
    }
    case KVAX_ATP_CMD_READ:
      return atp::kOk;
    case KVAX_ATP_CMD_TEST:
      command.replyf("#LWM2MGET: (0-%d),(0-65535),(0-65535),(0-65535),(0-65535)", 3);
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

// ---- #LWM2MMON and #LWM2MNEWINST

atp::Result read_monitoring(atp::Command command) {
  const KVAX_LWM2M_PATH any{.levels = 1};
  const KVAX_LWM2M_MON_PARAMS params{.mode = KVAX_LWM2M_MON_LIST, .action = 0};
  Answer answer;
  if (!exchange(KVAX_LWM2M_EVENT_MON, answer,
                [&] { return kvax_lwm2m_mon(kvax_lwm2m, &any, &params); }) ||
      answer.result != 0) {
    return atp::kNotAllowed;
  }
  if (!answer.listed) {
    KVAX_TRACE_ERROR("#%s@%d: READ FAILED!", __func__, __LINE__);
    return atp::kNotAllowed;
  }
  kvax::String lines;
  for (const uint16_t object : answer.monitored) {
    if (object == 0) break;
    if ((!lines.empty() && !lines.append('\n')) || !lines.appendf("#LWM2MMON: \"%d\"", object)) {
      KVAX_TRACE_ERROR("%s@%d: not enough space in HEAP", __func__, __LINE__);
      return atp::kNotSupported;
    }
  }
  if (!lines.empty()) command.reply(lines.c_str());
  return atp::kOk;
}

atp::Result atlwm2mMONCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET: {
      if (command.item_count() != 2) return atp::kNotSupported;
      const auto action = unsigned_item(command.item(0), 1);
      const auto object = id_item(command.item(1));
      if (!action || *action > KVAX_LWM2M_MON_START || !object || *object == 0) {
        return atp::kNotAllowed;
      }
      const KVAX_LWM2M_PATH path{.levels = 1, .object = *object};
      const KVAX_LWM2M_MON_PARAMS params{.mode = KVAX_LWM2M_MON_CHANGE,
                                         .action = static_cast<uint8_t>(*action)};
      return request(KVAX_LWM2M_EVENT_MON,
                     [&] { return kvax_lwm2m_mon(kvax_lwm2m, &path, &params); });
    }
    case KVAX_ATP_CMD_READ:
      return read_monitoring(command);
    case KVAX_ATP_CMD_TEST:
      command.reply("#LWM2MMON: (0,1),(1-65535)");
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

// Objects up to 6 are the core's own: they take no instances from a host.
constexpr uint16_t kLastCoreObject = 6;
constexpr size_t kIdDigits = 5;

atp::Result atlwm2mNEWINSTCallback(atp::Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET: {
      if (command.item_count() != 3) return atp::kNotSupported;
      const auto agent = unsigned_item(command.item(0), 1);
      const auto object = unsigned_item(command.item(1), kIdDigits);
      const auto instance = unsigned_item(command.item(2), kIdDigits);
      if (!agent || !object || !instance || *object > kIdMax || *instance > kIdMax) {
        return atp::kNotAllowed;
      }
      if (*agent != KVAX_LWM2M_AGENT_MAKER || *object <= kLastCoreObject) return atp::kNotAllowed;
      const KVAX_LWM2M_PATH path{.levels = 2,
                                 .object = static_cast<uint16_t>(*object),
                                 .instance = static_cast<uint16_t>(*instance)};
      return request(KVAX_LWM2M_EVENT_NEW_INST, [&] {
        return kvax_lwm2m_newinst(kvax_lwm2m, &path, static_cast<uint16_t>(*agent));
      });
    }
    case KVAX_ATP_CMD_READ:
      return atp::kOk;
    case KVAX_ATP_CMD_TEST:
      command.replyf("#LWM2MNEWINST: (0),(%d-%d),(0-%d)", kLastCoreObject + 1, kIdMax, kIdMax);
      return atp::kOk;
    default:
      return atp::kNotSupported;
  }
}

// Without the API's handle, or the parser's, every command fails alike.
template <atp::Handler handler>
atp::Result with_handle(atp::Command command) {
  if (!command.handle) {
    KVAX_TRACE_ERROR("%s@%d: atpHandle not valid", __func__, __LINE__);
    return atp::kNotAllowed;
  }
  if (!kvax_lwm2m) return atp::kNotAllowed;
  return handler(command);
}

constexpr uint16_t kLwm2mFlags = 0x0;

constexpr atp::AtCommand atlwm2m[] = {
    {"#LWM2MENA", with_handle<atlwm2mENACallback>, kLwm2mFlags},
    {"#LWM2MACK", with_handle<atlwm2mACKCallback>, kLwm2mFlags},
    {"#LWM2MSTAT", with_handle<atlwm2mSTATCallback>, kLwm2mFlags},
    {"#LWM2MSET", with_handle<atlwm2mSETCallback>, kLwm2mFlags},
    {"#LWM2MGET", with_handle<atlwm2mGETCallback>, kLwm2mFlags},
    {"#LWM2MMON", with_handle<atlwm2mMONCallback>, kLwm2mFlags},
    {"#LWM2MNEWINST", with_handle<atlwm2mNEWINSTCallback>, kLwm2mFlags},
};

}  // namespace

void app_init_atlwm2m() {
  if (!atp::start_module(atlwm2m)) {
    KVAX_TRACE_ERROR("LWM2M commands not registered");
    return;
  }
  if (!atlwm2m_init()) KVAX_TRACE_ERROR("LWM2M commands have no handle");
}
