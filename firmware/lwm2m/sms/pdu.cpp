#define LWM2M_LOG_SOURCE "lwm2m_sms_manager"
#include "lwm2m/sms/pdu.h"

#include <algorithm>
#include <optional>

#include "lwm2m/common/log.h"

namespace lwm2m::sms {
namespace {

using Sender = util::FixedText<kSenderMax>;

constexpr uint8_t kMessageTypeMask = 0x03;
constexpr uint8_t kSmsDeliver = 0x00;
constexpr uint8_t kUserDataHeaderFlag = 0x40;

constexpr uint8_t kAddressDigitsMin = 2;
constexpr uint8_t kAddressDigitsMax = 40;
constexpr uint8_t kTypeOfNumberShift = 4;
constexpr uint8_t kTypeOfNumberMask = 0x07;
constexpr uint8_t kInternationalNumber = 1;
constexpr uint8_t kLastDigitNibble = 9;
constexpr uint8_t kEndNibble = 0x0F;
// Nibbles 10 to 14 of a semi-octet address.
constexpr char kNibbleSymbols[] = {'*', '#', 'P', '@', '^'};

constexpr size_t kTimestampSize = 7;
constexpr uint8_t kLengthUnknown = 0xFF;
// No SMS carries more: a PDU that claims more is not one.
constexpr size_t kUserDataOctetsMax = 140;
constexpr size_t kSeptetBits = 7;
constexpr size_t kOctetBits = 8;
constexpr uint8_t kSeptetMask = 0x7F;

constexpr uint8_t kNoClass = 4;
constexpr uint8_t kWapPushType = 0x06;
constexpr uint8_t kUintvarMore = 0x80;
constexpr size_t kUintvarBytesMax = 5;

struct Coding {
  Alphabet alphabet = Alphabet::kReserved;
  uint8_t message_class = kNoClass;
  bool compressed = false;
  uint8_t value = 0;
};

// The first values of the data coding scheme's groups (TS 23.038 section 4).
constexpr uint8_t kAutoDeletionGroup = 0x40;
constexpr uint8_t kReservedGroups = 0x80;
constexpr uint8_t kWaitingGroups = 0xC0;
constexpr uint8_t kWaitingUcs2Group = 0xE0;
constexpr uint8_t kClassGroup = 0xF0;

// The data coding scheme's groups.
Coding decode_coding(uint8_t dcs) {
  Coding coding{.value = dcs};
  constexpr uint8_t kClassMask = 0x03;
  constexpr uint8_t kSimSpecificClass = 2;
  if (dcs < kAutoDeletionGroup || (dcs >= kReservedGroups && dcs < kWaitingGroups)) {
    constexpr Alphabet kByBits[] = {Alphabet::kGsm7, Alphabet::kEightBit, Alphabet::kUcs2,
                                    Alphabet::kReserved};
    constexpr uint8_t kAlphabetShift = 2;
    constexpr uint8_t kAlphabetMask = 0x03;
    constexpr uint8_t kHasClassBit = 0x10;
    constexpr uint8_t kCompressedBit = 0x20;
    constexpr uint8_t kEightBitException = 0x0C;
    coding.alphabet = dcs == kEightBitException ? Alphabet::kEightBit
                                                : kByBits[(dcs >> kAlphabetShift) & kAlphabetMask];
    if (dcs & kHasClassBit) coding.message_class = dcs & kClassMask;
    coding.compressed = (dcs & kCompressedBit) != 0;
  } else if (dcs < kReservedGroups) {
    coding.alphabet = Alphabet::kGsm7;
    coding.message_class = kSimSpecificClass;
  } else if (dcs < kWaitingUcs2Group) {
    coding.alphabet = Alphabet::kGsm7;
  } else if (dcs < kClassGroup) {
    coding.alphabet = Alphabet::kUcs2;
  } else {
    constexpr uint8_t kEightBitBit = 0x04;
    coding.alphabet = (dcs & kEightBitBit) ? Alphabet::kEightBit : Alphabet::kGsm7;
    coding.message_class = dcs & kClassMask;
  }
  return coding;
}

bool is_service_symbol(char c) { return c == '*' || c == '#'; }
bool is_digit_or_plus(char c) { return (c >= '0' && c <= '9') || c == '+'; }

// A service string such as *21*12345# takes its '+' after the prefix: *21*+12345#.
Sender international(const Sender& number) {
  const std::string_view digits = number.view();
  const auto symbols = std::count_if(digits.begin(), digits.end(), is_service_symbol);
  Sender marked;
  if (digits.empty() || !is_service_symbol(digits.front()) || symbols < 2) {
    marked.append('+');
    marked.append(digits);
    return marked;
  }
  if (digits.find('+') != std::string_view::npos) return number;
  int seen = 0;
  for (size_t i = 0; i + 1 < digits.size(); ++i) {
    if (is_service_symbol(digits[i]) && is_digit_or_plus(digits[i + 1]) && ++seen == 2) {
      marked.append(digits.substr(0, i + 1));
      marked.append('+');
      marked.append(digits.substr(i + 1));
      return marked;
    }
  }
  return number;
}

std::optional<Sender> read_sender(util::ByteReader& in) {
  const auto digit_count = in.u8();
  const auto type = in.u8();
  if (!digit_count || !type || *digit_count < kAddressDigitsMin ||
      *digit_count > kAddressDigitsMax) {
    return std::nullopt;
  }
  const auto octets = in.take((*digit_count + 1) / 2);
  if (!octets) return std::nullopt;
  Sender number;
  for (const uint8_t octet : *octets) {
    for (const uint8_t nibble : {uint8_t(octet & 0x0F), uint8_t(octet >> 4)}) {
      if (nibble == kEndNibble || number.size() == *digit_count) break;
      number.append(nibble <= kLastDigitNibble ? char('0' + nibble)
                                               : kNibbleSymbols[nibble - kLastDigitNibble - 1]);
    }
  }
  const bool is_international =
      ((*type >> kTypeOfNumberShift) & kTypeOfNumberMask) == kInternationalNumber;
  return is_international ? international(number) : number;
}

// The GSM default alphabet agrees with ASCII on letters and digits; these are the common
// characters where it does not.
char gsm_character(uint8_t septet) {
  switch (septet) {
    case 0x00:
      return '@';
    case 0x02:
      return '$';
    case 0x11:
      return '_';
    default:
      return static_cast<char>(septet);
  }
}

// Septets are packed from the start of the user data; a header is padded to a septet boundary.
bool unpack_septets(util::Bytes packed, size_t first, size_t count, SmsRecord& record) {
  if (count - first > record.user_data.size()) return false;
  for (size_t septet = first; septet < count; ++septet) {
    const size_t bit = septet * kSeptetBits;
    const size_t index = bit / kOctetBits;
    const size_t shift = bit % kOctetBits;
    unsigned value = packed[index] >> shift;
    if (shift > 1) value |= unsigned(packed[index + 1]) << (kOctetBits - shift);
    record.user_data[septet - first] = static_cast<uint8_t>(gsm_character(value & kSeptetMask));
  }
  record.user_data_length = static_cast<uint8_t>(count - first);
  return true;
}

std::optional<uint32_t> read_uintvar(util::ByteReader& in) {
  uint32_t value = 0;
  for (size_t i = 0; i < kUintvarBytesMax; ++i) {
    const auto byte = in.u8();
    if (!byte) return std::nullopt;
    value = (value << kSeptetBits) | (*byte & kSeptetMask);
    if (!(*byte & kUintvarMore)) return value;
  }
  return std::nullopt;
}

// The WSP push header in front of the content: its payload, or nothing for another PDU.
std::optional<util::Bytes> push_payload(util::Bytes body) {
  util::ByteReader in(body);
  const auto transaction = in.u8();
  const auto type = in.u8();
  if (!transaction || type != kWapPushType) return std::nullopt;
  const auto header_length = read_uintvar(in);
  if (!header_length || !in.skip(*header_length)) return std::nullopt;
  LWM2M_DEBUG("Push header: tid %d, %u header bytes", *transaction, *header_length);
  return in.rest();
}

bool copy_bytes(util::Bytes bytes, SmsRecord& record) {
  if (bytes.size() > record.user_data.size()) return false;
  std::copy(bytes.begin(), bytes.end(), record.user_data.begin());
  return true;
}

// The user data after any header, in the record: the push flag, or nothing when malformed.
std::optional<bool> read_user_data(util::ByteReader& in, const Coding& coding, bool has_header,
                                   SmsRecord& record) {
  const auto stated = in.u8();
  if (!stated) return std::nullopt;
  const size_t length = *stated == kLengthUnknown ? 0 : *stated;
  const bool septets = coding.alphabet == Alphabet::kGsm7 && !coding.compressed;
  const size_t octets = septets ? (length * kSeptetBits + kOctetBits - 1) / kOctetBits : length;
  const auto body = in.take(octets);
  if (!body || octets > kUserDataOctetsMax) return std::nullopt;

  size_t header_octets = 0;
  if (has_header) {
    const auto header_length = body->empty() ? std::nullopt : std::optional<uint8_t>((*body)[0]);
    if (!header_length || size_t(*header_length) + 1 > body->size()) return std::nullopt;
    header_octets = size_t(*header_length) + 1;
  }
  if (septets) {
    const size_t header_septets = (header_octets * kOctetBits + kSeptetBits - 1) / kSeptetBits;
    if (header_septets > length) return std::nullopt;
    if (!unpack_septets(*body, header_septets, length, record)) return std::nullopt;
    return false;
  }

  util::Bytes kept = body->subspan(header_octets);
  bool is_push = false;
  if (has_header) {
    const bool candidate = coding.alphabet == Alphabet::kEightBit &&
                           (coding.value < kAutoDeletionGroup || coding.value >= kClassGroup);
    if (candidate) {
      LWM2M_DEBUG("WAP Push content to be checked (DCS=%02X)!!!", coding.value);
    } else {
      LWM2M_DEBUG("NOT a WAP Push SMS (DCS=%02X)!!!", coding.value);
    }
    const auto payload = candidate ? push_payload(kept) : std::nullopt;
    if (payload && !payload->empty()) {
      kept = *payload;
      record.push_length = static_cast<uint16_t>(payload->size());
      is_push = true;
    }
  }
  if (!copy_bytes(kept, record)) return std::nullopt;
  const bool halve = coding.alphabet == Alphabet::kUcs2 && !coding.compressed;
  record.user_data_length = static_cast<uint8_t>(halve ? kept.size() / 2 : kept.size());
  return is_push;
}

}  // namespace

size_t SmsRecord::stored_length() const {
  if (push_length != 0) return push_length;
  const size_t units = alphabet == Alphabet::kUcs2 ? 2 : 1;
  return std::min<size_t>(user_data_length * units, user_data.size());
}

bool pduToPayload(util::Bytes pdu, SmsRecord& record) {
  const SmsRecord where = record;
  const auto reset = [&record, &where] {
    record = SmsRecord{};
    record.storage_index = where.storage_index;
    record.storage = where.storage;
  };
  reset();

  util::ByteReader in(pdu);
  const auto centre_length = in.u8();
  const auto first_octet = centre_length && in.skip(*centre_length) ? in.u8() : std::nullopt;
  if (!first_octet) return false;
  if ((*first_octet & kMessageTypeMask) != kSmsDeliver) {
    LWM2M_ERROR("NOT A DELIVER MESSAGE!!!");
    return false;
  }
  const auto sender = read_sender(in);
  const auto protocol = in.u8();
  const auto dcs = in.u8();
  if (!sender || !protocol || !dcs || !in.skip(kTimestampSize)) return false;
  const Coding coding = decode_coding(*dcs);
  record.alphabet = coding.alphabet;

  const auto is_push =
      read_user_data(in, coding, (*first_octet & kUserDataHeaderFlag) != 0, record);
  if (!is_push) {
    reset();
    return false;
  }
  record.sender = *sender;
  return *is_push;
}

}  // namespace lwm2m::sms
