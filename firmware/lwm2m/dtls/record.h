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

// One direction of a connection, from one change of keys to the next.
struct Epoch {
  uint16_t number = 0;
  uint64_t next_sequence = 0;
  std::optional<WriteKeys> keys = {};  // Epoch 0 has none.

  Epoch followed_by(const WriteKeys& next_keys) const {
    return {static_cast<uint16_t>(number + 1), 0, next_keys};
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
