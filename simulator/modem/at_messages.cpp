#include "simulator/modem/at_messages.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "platform/linux/control.h"
#include "simulator/modem/at_parser.h"
#include "simulator/modem/bcd.h"
#include "simulator/modem/wms.h"

namespace modem::at {
namespace {

namespace wms = qmi::wms;
using std::to_string;
using wms::Tag;

// The SIM's store ("SM"), where the routes put what the network delivers.
constexpr wms::Storage kStorage = wms::Storage::kUim;

enum class Mode : unsigned { kPdu = 0, kText = 1 };

// Each port keeps its own mode, PDU until the host asks for text.
std::map<const Port*, Mode> modes;

Mode mode_of(const Port& port) {
  const auto found = modes.find(&port);
  return found == modes.end() ? Mode::kPdu : found->second;
}

// ---- Status of a message, as <stat> names it in each mode

struct Status {
  unsigned number;
  std::string_view text;
  std::optional<Tag> tag;  // None for "all".
};

constexpr Status kStatuses[] = {
    {0, "REC UNREAD", Tag::kUnread}, {1, "REC READ", Tag::kRead}, {2, "STO UNSENT", Tag::kUnsent},
    {3, "STO SENT", Tag::kSent},     {4, "ALL", std::nullopt},
};

std::optional<Status> status_named(Mode mode, std::string_view name) {
  for (const Status& status : kStatuses) {
    if (mode == Mode::kText ? name == status.text : name == to_string(status.number)) return status;
  }
  return std::nullopt;
}

const Status& status_of(Tag tag) {
  return *std::ranges::find(kStatuses, std::optional(tag), &Status::tag);
}

std::string quoted(std::string_view text) { return '"' + std::string(text) + '"'; }

std::string status_list(Mode mode) {
  if (mode == Mode::kPdu) return "(0-" + to_string(std::size(kStatuses) - 1) + ')';
  std::string list;
  for (const Status& status : kStatuses) list += (list.empty() ? "" : ",") + quoted(status.text);
  return '(' + list + ')';
}

// ---- Text mode: the fields of an SMS-DELIVER or SMS-SUBMIT

constexpr uint8_t kMessageTypeMask = 0x03;
constexpr uint8_t kSubmit = 0x01;
constexpr uint8_t kHeaderIndicator = 0x40;
constexpr uint8_t kValidityMask = 0x18;
constexpr uint8_t kRelativeValidity = 0x10;
constexpr size_t kRelativeValidityLength = 1;
constexpr size_t kOtherValidityLength = 7;
constexpr size_t kTimestampLength = 7;
constexpr uint8_t kInternationalType = 0x91;
constexpr uint8_t kCodingGroupMask = 0xC0;
constexpr uint8_t kAlphabetMask = 0x0C;
constexpr unsigned kSeptetBits = 7;
constexpr uint8_t kSeptetMask = 0x7F;

// Bounded: nothing is read past the end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : rest_(bytes) {}
  std::optional<uint8_t> byte() {
    const auto taken = take(1);
    return taken ? std::optional(taken->front()) : std::nullopt;
  }
  std::optional<std::span<const uint8_t>> take(size_t count) {
    if (count > rest_.size()) return std::nullopt;
    const auto taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }
  std::span<const uint8_t> rest() const { return rest_; }

 private:
  std::span<const uint8_t> rest_;
};

struct TextFields {
  bool submitted = false;
  std::string address;
  std::string timestamp;  // Of a received message.
  std::string data;
};

std::string text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::optional<std::string> address(Cursor& pdu) {
  const auto digits = pdu.byte();
  const auto type = pdu.byte();
  if (!digits || !type) return std::nullopt;
  const auto packed = pdu.take((*digits + 1) / 2);
  if (!packed) return std::nullopt;
  const std::string number = from_bcd(text_of(*packed)).substr(0, *digits);
  return (*type == kInternationalType ? "+" : "") + number;
}

// "yy/MM/dd,hh:mm:ss+zz", each pair of digits swapped in its octet.
std::string timestamp(std::span<const uint8_t> octets) {
  constexpr std::string_view kSeparators = "//,::+";
  std::string text;
  for (size_t i = 0; i < octets.size(); ++i) {
    text += from_bcd(text_of(octets.subspan(i, 1)));
    if (i < kSeparators.size()) text += kSeparators[i];
  }
  return text;
}

// The default alphabet's characters that IRA has in the same place, and the few it has elsewhere.
char ira_of(uint8_t septet) {
  constexpr std::pair<uint8_t, char> kMoved[] = {{0x00, '@'}, {0x02, '$'}, {0x11, '_'}};
  constexpr std::string_view kOwn =
      "\n\r !\"#%&'()*+,-./0123456789:;<=>?"
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (const auto& [from, to] : kMoved) {
    if (septet == from) return to;
  }
  return kOwn.find(static_cast<char>(septet)) != std::string_view::npos ? static_cast<char>(septet)
                                                                        : '?';
}

std::string unpack_septets(std::span<const uint8_t> octets, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const size_t bit = i * kSeptetBits;
    const size_t at = bit / 8;
    unsigned value = at < octets.size() ? octets[at] : 0;
    if (at + 1 < octets.size()) value |= unsigned{octets[at + 1]} << 8;
    text += ira_of(static_cast<uint8_t>(value >> bit % 8 & kSeptetMask));
  }
  return text;
}

// Text of the default alphabet without a header as characters; anything else in hexadecimal.
std::string user_data(uint8_t first, uint8_t coding, uint8_t length,
                      std::span<const uint8_t> data) {
  const bool septets = (coding & kCodingGroupMask) == 0 && (coding & kAlphabetMask) == 0;
  if (septets && !(first & kHeaderIndicator)) return unpack_septets(data, length);
  return platform::host::to_hex(text_of(data));
}

std::optional<TextFields> text_fields(std::span<const uint8_t> stored) {
  Cursor pdu(stored);
  const auto centre_length = pdu.byte();
  if (!centre_length || !pdu.take(*centre_length)) return std::nullopt;
  const auto first = pdu.byte();
  if (!first) return std::nullopt;
  TextFields fields{.submitted = (*first & kMessageTypeMask) == kSubmit};
  if (fields.submitted && !pdu.byte()) return std::nullopt;  // The message reference.
  const auto number = address(pdu);
  const auto protocol = pdu.byte();
  const auto coding = pdu.byte();
  if (!number || !protocol || !coding) return std::nullopt;
  fields.address = *number;
  if (fields.submitted) {
    const uint8_t validity = *first & kValidityMask;
    const size_t skipped = validity == 0                   ? 0
                           : validity == kRelativeValidity ? kRelativeValidityLength
                                                           : kOtherValidityLength;
    if (!pdu.take(skipped)) return std::nullopt;
  } else {
    const auto stamp = pdu.take(kTimestampLength);
    if (!stamp) return std::nullopt;
    fields.timestamp = timestamp(*stamp);
  }
  const auto length = pdu.byte();
  if (!length) return std::nullopt;
  fields.data = user_data(*first, *coding, *length, pdu.rest());
  return fields;
}

// ---- The listing, one message in two lines

void list_as_pdu(Command& command, const StoredSms& message) {
  const size_t centre = message.pdu.empty() ? 0 : 1 + message.pdu.front();
  const size_t length = message.pdu.size() - std::min(centre, message.pdu.size());
  command.reply("+CMGL: " + to_string(message.index) + ',' +
                to_string(status_of(message.tag).number) + ",," + to_string(length));
  command.reply(platform::host::to_hex(text_of(message.pdu)));
}

void list_as_text(Command& command, const StoredSms& message) {
  const auto fields = text_fields(message.pdu);
  const std::string head = "+CMGL: " + to_string(message.index) + ',' +
                           quoted(status_of(message.tag).text) + ',' +
                           quoted(fields ? fields->address : "");
  const bool received = fields && !fields->submitted;
  command.reply(head + (received ? ",," + quoted(fields->timestamp) : ","));
  command.reply(fields ? fields->data : "");
}

Result list_messages(Command& command) {
  const Mode mode = mode_of(command.port);
  if (command.form == Form::kTest) {
    command.reply("+CMGL: " + status_list(mode));
    return kOk;
  }
  if (command.form == Form::kRead || command.parameters.size() > 1) return kError;
  const auto wanted = command.parameters.empty() ? std::optional(kStatuses[0])
                                                 : status_named(mode, command.parameters.front());
  if (!wanted) return kError;
  for (const StoredSms& message : stored_messages(kStorage)) {
    if (wanted->tag && message.tag != *wanted->tag) continue;
    (mode == Mode::kPdu ? list_as_pdu : list_as_text)(command, message);
    mark_read(kStorage, message.index);
  }
  return kOk;
}

// ---- Deleting. <delflag> 0 deletes the one message; the others delete by status.

constexpr unsigned bit_of(Tag tag) { return 1U << static_cast<unsigned>(tag); }

constexpr unsigned kDeletedBy[] = {
    0,
    bit_of(Tag::kRead),
    bit_of(Tag::kRead) | bit_of(Tag::kSent),
    bit_of(Tag::kRead) | bit_of(Tag::kSent) | bit_of(Tag::kUnsent),
    bit_of(Tag::kRead) | bit_of(Tag::kSent) | bit_of(Tag::kUnsent) | bit_of(Tag::kUnread),
};

std::string used_indexes() {
  std::string list;
  for (const StoredSms& message : stored_messages(kStorage)) {
    list += (list.empty() ? "" : ",") + to_string(message.index);
  }
  return list;
}

Result delete_messages(Command& command) {
  if (command.form == Form::kTest) {
    command.reply("+CMGD: (" + used_indexes() + "),(0-" + to_string(std::size(kDeletedBy) - 1) +
                  ')');
    return kOk;
  }
  if (command.form != Form::kSet || command.parameters.size() > 2) return kError;
  const auto index = command.number(0);
  const auto flag = command.parameters.size() == 2 ? command.number(1) : 0U;
  if (!flag || *flag >= std::size(kDeletedBy)) return kError;
  if (*flag == 0) return index && delete_stored(kStorage, *index) ? kOk : kError;
  for (const StoredSms& message : stored_messages(kStorage)) {
    if (kDeletedBy[*flag] & bit_of(message.tag)) delete_stored(kStorage, message.index);
  }
  return kOk;
}

Result message_format(Command& command) {
  switch (command.form) {
    case Form::kSet: {
      const auto mode = command.number(0);
      if (command.parameters.size() != 1 || !mode || *mode > unsigned(Mode::kText)) return kError;
      modes[&command.port] = Mode{*mode};
      return kOk;
    }
    case Form::kRead:
      command.reply("+CMGF: " + to_string(unsigned(mode_of(command.port))));
      return kOk;
    case Form::kTest:
      command.reply("+CMGF: (0,1)");
      return kOk;
    default:
      return kError;
  }
}

}  // namespace

void add_message_commands() {
  add_command("+CMGF", message_format);
  add_command("+CMGL", list_messages);
  add_command("+CMGD", delete_messages);
}

}  // namespace modem::at
