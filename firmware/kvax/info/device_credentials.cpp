#include "kvax/info/device_credentials.h"

#include <mbedtls/md5.h>

#include <array>
#include <cstring>
#include <initializer_list>

#include "fota/factory/factory_record.h"
#include "kvax/info/hash_context.h"
#include "kvax/info/identity_text.h"
#include "kvax/info/info.h"
#include "util/text.h"

namespace kvax {
namespace {

using Sha256 = std::array<uint8_t, 32>;
using Md5 = std::array<uint8_t, kRawCredentialSize>;
using util::Bytes;

// The build setting RK_CREDENTIAL_SALT: three bytes for the bootstrap key, five for the SMS key.
constexpr uint8_t kSalt[] = {RK_CREDENTIAL_SALT};
static_assert(sizeof kSalt == 8);
constexpr Bytes kBootstrapSalt = Bytes(kSalt).first(3);
constexpr Bytes kSmsSalt = Bytes(kSalt).last(5);

// Positions of six digits of the IMEI, most significant first.
using Positions = std::array<uint8_t, 6>;
constexpr Positions kTerminalDigits = {8, 9, 10, 11, 12, 13};
constexpr Positions kIdentityDigits = {9, 10, 11, 12, 13, 14};
constexpr Positions kBootstrapDigits[] = {{13, 12, 11, 10, 9, 8}, {3, 2, 5, 4, 7, 6}};
constexpr Positions kSmsDigits[] = {{7, 8, 9, 10, 11, 12}, {14, 10, 11, 12, 13, 9}};

struct Inputs {
  uint32_t six_digits(const Positions& positions) const {
    uint32_t number = 0;
    for (const uint8_t position : positions)
      number = number * 10 + static_cast<uint32_t>(imei[position] - '0');
    return number;
  }

  std::array<uint8_t, 3> number_field(const Positions& positions) const {
    std::array<uint8_t, 3> field;
    util::ByteWriter(field).be24(six_digits(positions));
    return field;
  }

  // 72 bits, big-endian: the IMEI as a number in 52, then the XOR of two numbers in 20.
  std::array<uint8_t, 9> packed_block(const Positions (&pair)[2]) const {
    const uint32_t mixed = six_digits(pair[0]) ^ six_digits(pair[1]);
    std::array<uint8_t, 9> block;
    util::ByteWriter(block)
        .be(imei_number << 4 | mixed >> 16, 7)
        .be16(static_cast<uint16_t>(mixed));
    return block;
  }

  fota::ico::Identifier factory_id;
  char imei[kImeiLength + 1];
  uint64_t imei_number;
};

std::optional<Inputs> read_inputs(const char* given_imei) {
  const auto factory_id = fota::ico::identifier(ICO_ITEM_FACTORY_ID);
  if (!factory_id) return std::nullopt;
  Inputs inputs{*factory_id};
  if (given_imei) {
    std::strncpy(inputs.imei, given_imei, kImeiLength);
  } else if (kvax_devcred_get_imei(inputs.imei) != KVAX_SUCCESS) {
    return std::nullopt;
  }
  const auto number = util::parse_number<uint64_t>({inputs.imei, kImeiLength});
  if (!number) return std::nullopt;
  inputs.imei_number = *number;
  return inputs;
}

// Of the parts, one after another.
std::optional<Sha256> sha256(std::initializer_list<Bytes> parts) {
  std::array<uint8_t, 48> block;
  util::ByteWriter writer(block);
  for (const Bytes part : parts) writer.bytes(part);
  Sha256 digest;
  if (!writer.ok() ||
      kvax_devcred_sha256(block.data(), writer.size(), digest.data()) != KVAX_SUCCESS)
    return std::nullopt;
  return digest;
}

std::optional<Sha256> terminal_digest(const Inputs& in) {
  const auto first = sha256({in.factory_id, in.number_field(kTerminalDigits)});
  return first ? sha256({*first}) : std::nullopt;
}

std::optional<Sha256> bootstrap_identity_digest(const Inputs& in) {
  return sha256({in.number_field(kIdentityDigits), in.factory_id});
}

std::optional<Sha256> bootstrap_key_digest(const Inputs& in) {
  const auto first = sha256({in.packed_block(kBootstrapDigits)});
  return first ? sha256({*first, kBootstrapSalt, in.factory_id}) : std::nullopt;
}

std::optional<Sha256> sms_key_digest(const Inputs& in) {
  const auto first = sha256({in.packed_block(kSmsDigits)});
  return first ? sha256({kSmsSalt, *first, in.factory_id}) : std::nullopt;
}

char* copy_to_heap(Bytes bytes) {
  Buffer copy;
  return copy.assign(bytes) ? reinterpret_cast<char*>(copy.release()) : nullptr;
}

char* credential_text(std::string_view digits) {
  const util::FixedText<kCredentialLength> text(digits);
  return copy_to_heap(util::as_bytes({text.c_str(), text.size() + 1}));
}

// Every credential is the MD5 of a SHA-256 digest.
char* derive(std::optional<Sha256> (*digest_of)(const Inputs&), const char* imei = nullptr,
             bool as_text = true) {
  const auto inputs = read_inputs(imei);
  const auto digest = inputs ? digest_of(*inputs) : std::nullopt;
  Md5 raw;
  if (!digest || kvax_devcred_md5(digest->data(), digest->size(), raw.data()) != KVAX_SUCCESS)
    return nullptr;
  if (!as_text) return copy_to_heap(raw);
  char digits[kCredentialLength + 1];
  util::encode_hex(raw, digits, util::HexCase::kLower);
  return credential_text(digits);
}

}  // namespace
}  // namespace kvax

KVAX_RESULT_E kvax_devcred_get_imei(char* imei) {
  const auto text = kvax::info_text(KVAX_INFO_FACTORY_SERIAL_NUMBER);
  if (!imei || !text || text->size() != kvax::kImeiLength) return KVAX_FAILURE;
  util::copy_text({imei, kvax::kImeiLength + 1}, *text);
  return KVAX_SUCCESS;
}

char* kvax_devcred_for_info() { return kvax::derive(kvax::terminal_digest); }

// The terminal identity is the factory's or the derived one, whichever this module has.
char* kvax_devcred_for_lwm2m_ids() {
  const auto identity = kvax::info_text(KVAX_INFO_TID_AND_TYPE);
  return identity ? kvax::credential_text(*identity) : kvax_devcred_for_info();
}

char* kvax_devcred_bs_identity() { return kvax::derive(kvax::bootstrap_identity_digest); }

char* kvax_devcred_bs_key() { return kvax::derive(kvax::bootstrap_key_digest); }

char* kvax_devcred_for_sms(const char* imei, bool as_text) {
  return kvax::derive(kvax::sms_key_digest, imei, as_text);
}

KVAX_RESULT_E kvax_devcred_sha256(const void* data, size_t length, uint8_t* digest) {
  CryptoHashContext* context = nullptr;
  if (!data || length == 0 || crypto_hash_ctx_new(&context, CRYPTO_HASH_SHA256) != CRYPTO_HASH_OK)
    return KVAX_FAILURE;
  const CryptoHashInput input{data, length};
  CryptoHashOutput output{digest, sizeof(kvax::Sha256)};
  const CryptoHashResult updated = crypto_hash_ctx_update(context, &input, 1);
  const CryptoHashResult finished = crypto_hash_ctx_final(context, &output, 1);
  return updated == CRYPTO_HASH_OK && finished == CRYPTO_HASH_OK ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_devcred_md5(const void* data, size_t length, uint8_t* digest) {
  if (!data || length == 0 || !digest) return KVAX_BAD_ARGUMENT;
  return mbedtls_md5_ret(static_cast<const uint8_t*>(data), length, digest) == 0 ? KVAX_SUCCESS
                                                                                 : KVAX_FAILURE;
}
