// DTLS 1.2 records (RFC 6347): their framing, and their protection with AES-128-CCM-8.
#pragma once

#include <optional>

#include "lwm2m/dtls/keys.h"

namespace lwm2m {

inline constexpr size_t kMaxDtlsRecordSize = 1400;

namespace dtls {

inline constexpr uint16_t kVersion12 = 0xFEFD;
// Servers put it on what they send before a version is agreed.
inline constexpr uint16_t kVersion10 = 0xFEFF;

enum class RecordType : uint8_t {
  kChangeCipherSpec = 20,
  kAlert = 21,
  kHandshake = 22,
  kApplicationData = 23,
};

// The sequence numbers of the authentic records read lately (RFC 6347, 4.1.2.6): a record that
// was read once, or that is older than the window, is not read again.
class ReplayWindow {
 public:
  static constexpr uint64_t kSize = 64;

  bool has_seen(uint64_t sequence) const {
    if (!any_) return false;
    if (sequence > highest_) return false;
    const uint64_t age = highest_ - sequence;
    return age >= kSize || (seen_ >> age & 1) != 0;
  }
  // Of a record that has been found authentic.
  void take(uint64_t sequence) {
    if (!any_ || sequence > highest_) {
      const uint64_t shift = any_ ? sequence - highest_ : kSize;
      seen_ = shift >= kSize ? 0 : seen_ << shift;
      highest_ = sequence;
      any_ = true;
    }
    seen_ |= uint64_t{1} << (highest_ - sequence);
  }

 private:
  bool any_ = false;
  uint64_t highest_ = 0;
  uint64_t seen_ = 0;  // Bit n: highest_ - n was read.
};

// One direction of a connection, from one change of keys to the next.
struct Epoch {
  uint16_t number = 0;
  uint64_t next_sequence = 0;
  std::optional<WriteKeys> keys = {};  // Epoch 0 has none.
  ReplayWindow replays = {};           // Of the records read in this epoch.

  Epoch followed_by(const WriteKeys& next_keys) const {
    return {static_cast<uint16_t>(number + 1), 0, next_keys, {}};
  }
};

struct Record {
  RecordType type;
  uint16_t epoch;
  uint64_t sequence;
  util::Bytes body;
};

// Nothing for a record that is cut short or of another version.
std::optional<Record> parse_record(util::ByteReader& datagram);

// The front of `out` that holds the record; nothing when it does not fit.
std::optional<util::Bytes> dtls_prepare_record(Epoch& epoch, RecordType type, util::Bytes content,
                                               util::MutableBytes out);

// The front of `out` that holds the content; nothing unless the record is authentic.
std::optional<util::Bytes> decrypt_verify(const Record& record, const WriteKeys& keys,
                                          util::MutableBytes out);

}  // namespace dtls
}  // namespace lwm2m
