// The module `atnipd`, a thin layer over the nipd family, which owns the data call. Packets arrive
// on the data services' thread and are read on the module's task: one lock guards the list, the
// packet being read and the counters.

#include "atp/nipd/nipd_commands.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "atp/parser/atptask.h"
#include "atp/parser/parser.h"
#include "atp/util/atu.h"
#include "kvax/list/handle_table.h"
#include "kvax/nipd/nipd.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("atnipd", KVAX_TRACE_MODULE_NIPD);

namespace {

using atp::Command;
using atp::Result;

constexpr size_t kMaxCredential = 127;
constexpr int kShownMaxCid = 6;
constexpr size_t kMaxSendText = 100;
constexpr size_t kSendBufferSize = 104;
constexpr size_t kMaxRead = 1024;
constexpr uint8_t kHexFormat = 1;
constexpr uint32_t kActivationAttempts = 10;
constexpr uint32_t kActivationPauseMs = 3000;
constexpr uint16_t kConfigurationFlags = 0x3;

struct Packet {
  kvax::Buffer data;
};

struct Configuration {
  uint8_t exception = 0;
  uint8_t cid = 0;
  char user_name[kMaxCredential + 1] = {};
  char password[kMaxCredential + 1] = {};  // For the activation only: never traced nor shown.
  bool has_credentials = false;
};

struct Reception {
  kvax::HandleTable<Packet> packets;
  kvax::UniquePtr<Packet> reading;
  size_t offset = 0;
  uint32_t received = 0;
  uint32_t read = 0;
};

Configuration configuration;
KVAX_NIPD_HANDLE nipd = nullptr;
KVAX_ATP_HANDLE parser = nullptr;
Reception reception;
kvax::StaticMutex reception_lock;
// Set by the down event, so that an activation in progress stops waiting for a call that ended.
bool call_ended = false;

// ---- Parameters

// One decimal digit after its leading zeros.
std::optional<uint8_t> single_digit(std::string_view text) {
  const std::string_view digits = atu_strip_leading_zeros(text);
  if (digits.empty() || !atu_is_digit_or_empty(digits)) return std::nullopt;
  return static_cast<uint8_t>(digits[0] - '0');
}

std::optional<uint32_t> decimal(std::string_view text) {
  if (!at_param_is_numeric(text)) return std::nullopt;
  const std::string_view digits = atu_strip_leading_zeros(text);
  return util::parse_number<uint32_t>(digits.empty() ? "0" : digits);
}

// Unquoted, without escapes, of at most `limit` characters.
std::optional<std::string_view> credential(std::string_view text, std::span<char> out) {
  const auto unquoted = atu_param_unquote(text, out);
  if (!unquoted || unquoted->size() > kMaxCredential) return std::nullopt;
  return unquoted;
}

// ---- Packets

void free_reception() {
  const kvax::ScopedLock held(reception_lock);
  reception.packets.clear();
  reception.reading.reset();
  reception.offset = 0;
  reception.received = 0;
  reception.read = 0;
}

void deactivate() {
  free_reception();
  kvax_nipd_deactivate(nipd, configuration.cid);
}

// Counts only what could be kept.
void _nipd_add_cmd_list(const uint8_t* data, uint32_t length) {
  auto packet = kvax::try_make_unique<Packet>();
  if (!packet || !packet->data.assign({data, length})) {
    KVAX_TRACE_ERROR("packet of %u bytes dropped: no memory", static_cast<unsigned>(length));
    return;
  }
  {
    const kvax::ScopedLock held(reception_lock);
    if (!reception.packets.add(std::move(packet))) {
      KVAX_TRACE_ERROR("packet of %u bytes dropped", static_cast<unsigned>(length));
      return;
    }
    reception.received += length;
  }
  char ring[32];
  std::snprintf(ring, sizeof ring, "#NIPDSRING: %d", static_cast<int>(length));
  kvax_atp_unsolicited_broadcast(parser, ring, KVAX_ATP_UNSOLICITED_DROP_ONLINE);
}

size_t _nipd_read_data(std::span<uint8_t> out) {
  const kvax::ScopedLock held(reception_lock);
  size_t count = 0;
  while (count < out.size()) {
    if (!reception.reading) {
      reception.reading = reception.packets.take_if([](const Packet&) { return true; });
      reception.offset = 0;
      if (!reception.reading) break;
    }
    const kvax::Buffer& data = reception.reading->data;
    const size_t piece = std::min(out.size() - count, data.size() - reception.offset);
    std::memcpy(out.data() + count, data.data() + reception.offset, piece);
    count += piece;
    reception.offset += piece;
    if (reception.offset == data.size()) {
      reception.reading.reset();
      reception.offset = 0;
    }
  }
  reception.read += static_cast<uint32_t>(count);
  return count;
}

void atnipd_ind_callback(KVAX_NIPD_HANDLE, uint32_t event, const uint8_t* data, uint32_t length,
                         uint8_t cid, void*) {
  switch (event) {
    case KVAX_NIPD_UP:
      KVAX_TRACE_LOG("cid %d up", cid);
      return;
    case KVAX_NIPD_DOWN:
      KVAX_TRACE_LOG("cid %d down", cid);
      call_ended = true;
      deactivate();
      return;
    case KVAX_NIPD_DATA:
      if (data && length > 0) _nipd_add_cmd_list(data, length);
      return;
    default:
      KVAX_TRACE_LOG("event %u on cid %d", static_cast<unsigned>(event), cid);
      return;
  }
}

bool is_connected() {
  uint8_t status = 0;
  return _kvax_nipd_get_status_cid(nipd, configuration.cid, &status) == KVAX_SUCCESS && status == 1;
}

// One call is started and then watched: another start would replace a call still connecting.
bool activate() {
  call_ended = false;
  bool started = false;
  for (uint32_t attempt = 0; attempt < kActivationAttempts; ++attempt) {
    if (is_connected()) return true;
    if (started && call_ended) return false;
    if (!started) {
      const char* user = configuration.has_credentials ? configuration.user_name : nullptr;
      const char* password = configuration.has_credentials ? configuration.password : nullptr;
      started = kvax_nipd_activate(nipd, configuration.cid, user, password,
                                   configuration.exception != 0) == KVAX_SUCCESS;
    }
    kvax::sleep_ms(kActivationPauseMs);
  }
  return false;
}

// ---- Handlers

Result configure(Command command) {
  const size_t count = command.item_count();
  if (count < 2 || count > 6 || !atu_is_non_empty(command.item(0)) ||
      !atu_is_non_empty(command.item(1))) {
    return atp::kError;
  }
  // Any digit is taken, beyond the ranges that the test form shows.
  const auto exception = single_digit(command.item(0));
  if (!exception) return atp::kError;
  configuration.exception = *exception;
  const auto cid = single_digit(command.item(1));
  if (!cid) return atp::kError;
  configuration.cid = *cid;
  if (count > 2 && !command.item(2).empty()) {
    if (count < 4 || command.item(3).empty()) return atp::kError;
    char user[kMaxCredential + 2];
    char password[kMaxCredential + 2];
    const auto new_user = credential(command.item(2), user);
    const auto new_password = credential(command.item(3), password);
    if (!new_user || !new_password) return atp::kError;
    util::copy_text(configuration.user_name, *new_user);
    util::copy_text(configuration.password, *new_password);
    std::memset(password, 0, sizeof password);
    configuration.has_credentials = true;
  }
  for (size_t index = 4; index < count; ++index) {
    if (single_digit(command.item(index)) != 0) return atp::kError;
  }
  return atp::kOk;
}

Result NIPDCFGCallback(Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET:
      return configure(command);
    case KVAX_ATP_CMD_READ:
      if (configuration.has_credentials) {
        command.replyf("#NIPDCFG: %d,%d,\"%s\",0,0", configuration.exception, configuration.cid,
                       configuration.user_name);
      } else {
        command.replyf("#NIPDCFG: %d,%d,\"\",0,0", configuration.exception, configuration.cid);
      }
      return atp::kOk;
    case KVAX_ATP_CMD_TEST:
      command.replyf("#NIPDCFG: (0,1),(0-%d),%d,%d,(0),(0)", kShownMaxCid,
                     static_cast<int>(kMaxCredential), static_cast<int>(kMaxCredential));
      return atp::kOk;
    case KVAX_ATP_CMD_NOPAR:
      return atp::kOk;
    default:
      return atp::kError;
  }
}

Result NIPDCONNCallback(Command command) {
  switch (command.type()) {
    case KVAX_ATP_CMD_SET: {
      const auto wanted = command.item_count() == 1 ? single_digit(command.item(0)) : std::nullopt;
      if (wanted == 0) {
        deactivate();
        return atp::kOk;
      }
      return wanted == 1 && activate() ? atp::kOk : atp::kError;
    }
    case KVAX_ATP_CMD_READ:
      command.replyf("#NIPDCONN: %d", is_connected() ? 1 : 0);
      return atp::kOk;
    case KVAX_ATP_CMD_TEST:
      command.reply("#NIPDCONN: (0,1)");
      return atp::kOk;
    default:
      return atp::kError;
  }
}

// Hexadecimal pairs only: a stray character or an odd digit would send bytes nobody wrote.
std::optional<util::Bytes> hex_bytes(std::span<char> text) {
  if (text.size() % 2 != 0 || !atu_is_hex_text({text.data(), text.size()})) return std::nullopt;
  return atu_hex_decode_in_place(text);
}

Result NIPDSENDCallback(Command command) {
  if (command.type() == KVAX_ATP_CMD_TEST) {
    command.reply("#NIPDSEND: (0,1),100");
    return atp::kOk;
  }
  if (command.type() != KVAX_ATP_CMD_SET || command.item_count() != 2) return atp::kError;
  const auto format = single_digit(command.item(0));
  if (!format || atu_count_unquoted(command.item(1)) > kMaxSendText) return atp::kError;
  char buffer[kSendBufferSize];
  const auto text = atu_param_unquote(command.item(1), buffer);
  if (!text) return atp::kError;
  std::span<char> bytes(buffer, text->size());
  util::Bytes packet = util::as_bytes(*text);
  if (*format == kHexFormat) {
    const auto decoded =
        bytes.empty() ? std::optional<util::Bytes>(util::Bytes{}) : hex_bytes(bytes);
    if (!decoded) return atp::kError;
    packet = *decoded;
  }
  return kvax_nipd_send(nipd, configuration.cid, packet.data(), packet.size()) == KVAX_SUCCESS
             ? atp::kOk
             : atp::kError;
}

Result receive(Command command, uint32_t wanted, uint32_t format) {
  kvax::Buffer data;
  if (!data.allocate(wanted)) return atp::kError;
  const size_t count = _nipd_read_data(data.span());
  if (count == 0) return atp::kError;
  constexpr size_t kHeaderRoom = 24;
  kvax::Buffer line;
  if (!line.allocate(kHeaderRoom + 2 * count + 1)) return atp::kError;
  char* text = reinterpret_cast<char*>(line.data());
  const int header = std::snprintf(text, kHeaderRoom, "#NIPDRECV: %d,", static_cast<int>(count));
  std::span<char> rest(text + header, line.size() - header);
  if (format == kHexFormat) {
    atu_hex_encode({data.data(), count}, rest);
  } else {
    // As text: a zero byte ends it.
    std::memcpy(rest.data(), data.data(), count);
    rest[count] = '\0';
  }
  command.reply(text);
  return atp::kOk;
}

Result NIPDRECVCallback(Command command) {
  if (command.type() == KVAX_ATP_CMD_TEST) {
    command.replyf("#NIPDRECV: (0-%d)", static_cast<int>(kMaxRead));
    return atp::kOk;
  }
  const size_t count = command.item_count();
  if (command.type() != KVAX_ATP_CMD_SET || count < 1 || count > 2) return atp::kError;
  const auto wanted = decimal(command.item(0));
  if (!wanted) return atp::kError;
  uint32_t format = 0;
  if (count == 2 && !command.item(1).empty()) {
    const auto given = decimal(command.item(1));
    if (!given) return atp::kError;
    format = *given;
  }
  if (*wanted == 0) {
    uint32_t received, read;
    {
      const kvax::ScopedLock held(reception_lock);
      received = reception.received;
      read = reception.read;
    }
    command.replyf("#NIPDRECV: %d,%d,%d", static_cast<int>(received), static_cast<int>(read),
                   static_cast<int>(received - read));
    return atp::kOk;
  }
  if (*wanted > kMaxRead) return atp::kError;
  return receive(command, *wanted, format);
}

constexpr atp::AtCommand kCommands[] = {
    {"#NIPDCFG", NIPDCFGCallback, kConfigurationFlags},
    {"#NIPDCONN", NIPDCONNCallback, atp::kNeedsSim},
    {"#NIPDSEND", NIPDSENDCallback, atp::kNeedsSim},
    {"#NIPDRECV", NIPDRECVCallback, atp::kNeedsSim},
};

}  // namespace

void app_init_NIPD() {
  if (kvax_atp_get_atp_handle(&parser) != KVAX_SUCCESS || !atp::start_module(kCommands)) {
    KVAX_TRACE_ERROR("non-IP data commands not registered");
    return;
  }
  if (kvax_nipd_init(&nipd, atnipd_ind_callback, nullptr) != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR("no nipd handle");
  }
}
