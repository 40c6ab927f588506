// Frames records for sending, reads them back, and protects them once an epoch has keys. Reading
// takes two steps: parse_record splits off one record without judging whether it is authentic, and
// decrypt_verify then checks and decrypts its body. Sealing and opening build the same
// RecordCipher from the keys, the explicit nonce and the header fields, so a change to any of
// these on the way makes the tag check fail.
#define LWM2M_LOG_SOURCE "crypto"

#include "lwm2m/dtls/record.h"

#include <mbedtls/ccm.h>

#include "lwm2m/common/log.h"

namespace lwm2m::dtls {
namespace {

// Type 1, version 2, epoch 2, sequence 6 and length 2 bytes.
constexpr size_t kHeaderSize = 13;
constexpr size_t kSequenceSize = 6;
constexpr size_t kExplicitNonceSize = 8;
constexpr size_t kTagSize = 8;
constexpr size_t kOverhead = kExplicitNonceSize + kTagSize;

// The cipher, set up for one record. Each use has its own, so agents need no lock between them.
class RecordCipher {
 public:
  // `length` is that of the plaintext, not of the body on the wire, which is 16 bytes longer. Both
  // ends must authenticate the same number.
  RecordCipher(const WriteKeys& keys, const Record& record, util::Bytes explicit_nonce,
               size_t length)
      : length_(length) {
    util::ByteWriter(nonce_).bytes(keys.iv).bytes(explicit_nonce);
    // The same fields as the header, but with epoch and sequence first: 2 + 6 + 1 + 2 + 2 bytes
    // fill the array exactly.
    util::ByteWriter(additional_)
        .be16(record.epoch)
        .be(record.sequence, kSequenceSize)
        .u8(static_cast<uint8_t>(record.type))
        .be16(kVersion12)
        .be(length, 2);
    mbedtls_ccm_init(&ccm_);
    const auto key_bits = static_cast<unsigned>(8 * keys.key.size());
    // A constructor cannot return a failure, so it is kept here and makes seal and open fail.
    keyed_ = mbedtls_ccm_setkey(&ccm_, MBEDTLS_CIPHER_ID_AES, keys.key.data(), key_bits) == 0;
  }
  ~RecordCipher() { mbedtls_ccm_free(&ccm_); }
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // `sealed` is the ciphertext and its tag.
  bool seal(util::Bytes plain, util::MutableBytes sealed) {
    return keyed_ &&
           mbedtls_ccm_encrypt_and_tag(&ccm_, length_, nonce_.data(), nonce_.size(),
                                       additional_.data(), additional_.size(), plain.data(),
                                       sealed.data(), &sealed[length_], kTagSize) == 0;
  }
  bool open(util::Bytes sealed, util::MutableBytes plain) {
    return keyed_ && mbedtls_ccm_auth_decrypt(&ccm_, length_, nonce_.data(), nonce_.size(),
                                              additional_.data(), additional_.size(), sealed.data(),
                                              plain.data(), &sealed[length_], kTagSize) == 0;
  }

 private:
  size_t length_;
  std::array<uint8_t, sizeof(WriteKeys::iv) + kExplicitNonceSize> nonce_;
  std::array<uint8_t, kHeaderSize> additional_;
  mbedtls_ccm_context ccm_;
  bool keyed_;
};

bool write_encrypted(const Record& record, const WriteKeys& keys, util::ByteWriter& out) {
  LWM2M_DEBUG("dtls_prepare_record(): encrypt using TLS_PSK_WITH_AES_128_CCM_8\n");
  const util::MutableBytes nonce = out.reserve(kExplicitNonceSize);
  // Epoch and sequence never repeat under one key as long as the counter only moves forward. CCM
  // loses its protection if a nonce is used twice with the same key.
  util::ByteWriter(nonce).be16(record.epoch).be(record.sequence, kSequenceSize);
  return RecordCipher(keys, record, nonce, record.body.size())
      .seal(record.body, out.reserve(record.body.size() + kTagSize));
}

}  // namespace

std::optional<Record> parse_record(util::ByteReader& in) {
  // With the whole header present, the reads below cannot come up empty. Only the body can, when
  // its stated length exceeds what is left.
  if (in.remaining() < kHeaderSize) return std::nullopt;
  const RecordType type{*in.u8()};
  const uint16_t version = *in.be16();
  const uint16_t epoch = *in.be16();
  const uint64_t sequence = *in.be<uint64_t>(kSequenceSize);
  const auto body = in.take(*in.be16());
  // The older version is accepted only in epoch 0, before any keys are in use.
  const bool known_version = version == kVersion12 || (version == kVersion10 && epoch == 0);
  if (!body || !known_version) return std::nullopt;
  return Record{type, epoch, sequence, *body};
}

std::optional<util::Bytes> dtls_prepare_record(Epoch& epoch, RecordType type, util::Bytes content,
                                               util::MutableBytes buffer) {
  if (buffer.size() < kHeaderSize) {
    LWM2M_ERROR("The sendbuf (%zu bytes) is too small\n", buffer.size());
    return std::nullopt;
  }
  // With keys, 20 bytes of content make a body of 36 and a record of 49. A buffer of 1400 bytes
  // thus holds at most 1371 bytes of protected content.
  const size_t length = content.size() + (epoch.keys ? kOverhead : 0);
  if (kHeaderSize + length > buffer.size()) {
    LWM2M_ERROR("dtls_prepare_record: send buffer too small\n");
    return std::nullopt;
  }
  // The number is used up only after the size checks, but before encryption, so a record that
  // fails later leaves a gap rather than a number to be used again.
  const Record record{type, epoch.number, epoch.next_sequence++, content};
  util::ByteWriter out(buffer);
  out.u8(static_cast<uint8_t>(type)).be16(kVersion12);
  out.be16(record.epoch).be(record.sequence, kSequenceSize).be(length, 2);
  if (!epoch.keys) return out.bytes(content).written();
  if (!write_encrypted(record, *epoch.keys, out)) return std::nullopt;
  return out.written();
}

// The body is the explicit nonce, the ciphertext and the tag. The replay window is not consulted
// here; that is left to the caller.
std::optional<util::Bytes> decrypt_verify(const Record& record, const WriteKeys& keys,
                                          util::MutableBytes out) {
  // Without this check the subtraction below would wrap round for a short body.
  if (record.body.size() < kOverhead) return std::nullopt;
  const size_t length = record.body.size() - kOverhead;
  if (length > out.size()) return std::nullopt;
  RecordCipher cipher(keys, record, record.body.first(kExplicitNonceSize), length);
  if (!cipher.open(record.body.subspan(kExplicitNonceSize), out)) {
    LWM2M_WARNING("decryption failed\n");
    return std::nullopt;
  }
  return out.first(length);
}

}  // namespace lwm2m::dtls
