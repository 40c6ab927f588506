// Incoming short messages as the network delivers them (SMS-DELIVER), decoded into a record that
// the SMS manager can judge: who sent it, in which alphabet, and what it carries.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "util/bytes.h"
#include "util/text.h"

namespace lwm2m::sms {

enum class Alphabet : uint8_t { kReserved = 0, kGsm7 = 1, kEightBit = 2, kUcs2 = 3 };

inline constexpr size_t kSenderMax = 44;
inline constexpr size_t kUserDataMax = 177;
inline constexpr int32_t kNotStored = -1;

struct SmsRecord {
  Alphabet alphabet = Alphabet::kReserved;
  util::FixedText<kSenderMax> sender;  // '+' marks an international number.
  // Text (one byte a character, two for UCS2) or bytes; a push carries its payload here.
  std::array<uint8_t, kUserDataMax> user_data{};
  uint8_t user_data_length = 0;  // In characters for text, in bytes otherwise.
  uint16_t push_length = 0;      // Non-zero only for a WAP push.
  int32_t storage_index = kNotStored;
  uint8_t storage = 0;  // Where a stored message lies, for deleting it.

  util::Bytes data() const { return util::Bytes(user_data).first(stored_length()); }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(user_data.data()), stored_length()};
  }
  // The bytes that the record holds.
  size_t stored_length() const;
};

// Fills `record` from a PDU that begins with the service-centre address. Anything that is no
// well-formed SMS-DELIVER leaves the record empty (no sender). True for a WAP push.
bool pduToPayload(util::Bytes pdu, SmsRecord& record);

}  // namespace lwm2m::sms
