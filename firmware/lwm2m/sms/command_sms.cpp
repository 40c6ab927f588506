#define LWM2M_LOG_SOURCE "lwm2m_sms_manager"
#include "lwm2m/sms/command_sms.h"

#include <algorithm>

#include "lwm2m/common/aes_gcm.h"
#include "lwm2m/common/log.h"
#include "util/text.h"

namespace lwm2m::sms {
namespace {

constexpr std::string_view kCommandPrefix = "VLQ:";
constexpr size_t kNonceSize = 12;
// The nonce spells the IMEI and then its first digits again, as hexadecimal.
constexpr size_t kNonceRepeatedDigits = 2 * kNonceSize - kImeiLength;
constexpr char kSeparator = ',';
constexpr char kPadding = '0';

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr unsigned kSextetBits = 6;
constexpr unsigned kSextetMask = 0x3F;
constexpr unsigned kByteBits = 8;
// Three bytes make four characters.
constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupSextets = 4;

int sextet_of(char c) {
  const size_t found = kAlphabet.find(c);
  return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

std::optional<std::array<uint8_t, kNonceSize>> nonce_of(std::string_view imei) {
  if (imei.size() != kImeiLength) return std::nullopt;
  std::array<char, 2 * kNonceSize> digits{};
  std::copy(imei.begin(), imei.end(), digits.begin());
  std::copy_n(imei.begin(), kNonceRepeatedDigits, digits.begin() + kImeiLength);
  std::array<uint8_t, kNonceSize> nonce{};
  if (!util::decode_hex({digits.data(), digits.size()}, nonce)) return std::nullopt;
  return nonce;
}

// "VLQ:" and the kind: the additional data that the tag covers.
std::array<uint8_t, kCommandHeaderLength> header_of(CommandKind kind) {
  std::array<uint8_t, kCommandHeaderLength> header{};
  const std::string_view kind_part = kind_text(kind);
  std::copy(kCommandPrefix.begin(), kCommandPrefix.end(), header.begin());
  std::copy(kind_part.begin(), kind_part.end(), header.begin() + kCommandPrefix.size());
  return header;
}

// The text up to its first NUL, split at the separators; empty when the count is not `count`.
template <size_t N>
std::optional<std::array<std::string_view, N>> split_fields(std::string_view text) {
  std::array<std::string_view, N> fields{};
  size_t start = 0;
  for (size_t i = 0; i + 1 < N; ++i) {
    const size_t end = text.find(kSeparator, start);
    if (end == std::string_view::npos) return std::nullopt;
    fields[i] = text.substr(start, end - start);
    start = end + 1;
  }
  fields[N - 1] = text.substr(start);
  if (fields[N - 1].find(kSeparator) != std::string_view::npos) return std::nullopt;
  return fields;
}

std::string_view text_of(const Plaintext& plaintext) {
  const std::string_view all(plaintext.data(), plaintext.size());
  return all.substr(0, all.find('\0'));
}

bool is_padding(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == kPadding; });
}

// The rules that both kinds share, on the text that the fields leave: its length and padding.
constexpr CommandTexts kF01Texts = {"INCOMING SMS COMPLEX F01...", "DECODED SMS COMPLEX F01...",
                                    "NOT F01 Format Message: len Error",
                                    "NOT F01 Format Message: padding Error"};
constexpr CommandTexts kFa1Texts = {"INCOMING SMS COMPLEX FA1...", "DECODED SMS COMPLEX FA1...",
                                    "NOT FA1 Format Message: len Error",
                                    "NOT FA1 Format Message: padding Error"};

// The fields end where the plaintext has its first NUL, which must not come before its end.
bool check_filling(std::string_view text, std::string_view padding, CommandKind kind) {
  if (text.size() < kPlaintextLength) {
    LWM2M_ERROR("%s", texts_of(kind).len_error);
    return false;
  }
  if (!is_padding(padding)) {
    LWM2M_ERROR("%s", texts_of(kind).padding_error);
    return false;
  }
  return true;
}

}  // namespace

const CommandTexts& texts_of(CommandKind kind) {
  return kind == CommandKind::kF01 ? kF01Texts : kFa1Texts;
}

std::string_view kind_text(CommandKind kind) { return kind == CommandKind::kF01 ? "F01," : "FA1,"; }

bool is_command_sms(std::string_view text, CommandKind kind) {
  return text.size() == kCommandSmsLength && text.starts_with(kCommandPrefix) &&
         text.substr(kCommandPrefix.size()).starts_with(kind_text(kind));
}

int base64_encode(std::span<char> out, util::Bytes data) {
  const size_t needed = (data.size() + kGroupBytes - 1) / kGroupBytes * kGroupSextets;
  if (needed > out.size()) return -1;
  size_t written = 0;
  for (size_t i = 0; i < data.size(); i += kGroupBytes) {
    const size_t count = std::min(kGroupBytes, data.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < kGroupBytes; ++k) {
      group = group << kByteBits | (k < count ? data[i + k] : 0);
    }
    for (size_t k = 0; k < kGroupSextets; ++k) {
      const unsigned sextet = (group >> (kSextetBits * (kGroupSextets - 1 - k))) & kSextetMask;
      out[written++] = k <= count ? kAlphabet[sextet] : kPad;
    }
  }
  return static_cast<int>(written);
}

int base64_decode(util::MutableBytes out, std::string_view text) {
  size_t written = 0;
  uint32_t bits = 0;
  unsigned held = 0;
  for (const char c : text) {
    if (c == kPad) break;
    const int sextet = sextet_of(c);
    if (sextet < 0) continue;
    bits = (bits << kSextetBits) | static_cast<uint32_t>(sextet);
    held += kSextetBits;
    if (held >= kByteBits) {
      held -= kByteBits;
      if (written == out.size()) return -1;
      out[written++] = static_cast<uint8_t>(bits >> held);
    }
  }
  return static_cast<int>(written);
}

std::optional<Sealed> smsEncrypt(const CommandKey& key, std::string_view imei, CommandKind kind,
                                 const Plaintext& plaintext) {
  const auto nonce = nonce_of(imei);
  AesGcm gcm(key);
  if (!nonce || !gcm.ready()) return std::nullopt;
  const auto header = header_of(kind);
  Sealed sealed{};
  const int status = mbedtls_gcm_crypt_and_tag(
      gcm.get(), MBEDTLS_GCM_ENCRYPT, kPlaintextLength, nonce->data(), nonce->size(), header.data(),
      header.size(), reinterpret_cast<const uint8_t*>(plaintext.data()), sealed.data(), kTagLength,
      sealed.data() + kPlaintextLength);
  if (status != 0) return std::nullopt;
  return sealed;
}

std::optional<Plaintext> open_command(const CommandKey& key, std::string_view imei,
                                      CommandKind kind, std::string_view encoded) {
  Sealed sealed{};
  if (encoded.size() != kEncodedLength ||
      base64_decode(sealed, encoded) != static_cast<int>(sealed.size())) {
    LWM2M_ERROR("decodedLength != LEN_DEC_OUT");
    return std::nullopt;
  }
  const auto nonce = nonce_of(imei);
  AesGcm gcm(key);
  const auto header = header_of(kind);
  Plaintext plaintext{};
  auto* plain_bytes = reinterpret_cast<uint8_t*>(plaintext.data());
  if (!nonce || !gcm.ready() ||
      mbedtls_gcm_auth_decrypt(gcm.get(), kPlaintextLength, nonce->data(), nonce->size(),
                               header.data(), header.size(), sealed.data() + kPlaintextLength,
                               kTagLength, sealed.data(), plain_bytes) != 0) {
    LWM2M_ERROR("SMS DECODE Error");
    return std::nullopt;
  }
  // Base64 admits other spellings of the same bytes; only the one that sealing gives is a command.
  const auto again = smsEncrypt(key, imei, kind, plaintext);
  std::array<char, kEncodedLength> reencoded{};
  if (!again || base64_encode(reencoded, *again) != static_cast<int>(kEncodedLength)) {
    LWM2M_ERROR("SMS Encryption for Check Integrity Fail");
    return std::nullopt;
  }
  if (std::string_view(reencoded.data(), reencoded.size()) != encoded) {
    LWM2M_ERROR("SMS Check Integrity Fail");
    return std::nullopt;
  }
  LWM2M_INFO("SMS Check Integrity PASS");
  return plaintext;
}

bool check_f01(const Plaintext& plaintext, std::string_view imei, std::string_view sw_version) {
  const std::string_view text = text_of(plaintext);
  const auto fields = split_fields<3>(text);
  if (!fields) {
    LWM2M_ERROR("NOT F01 Format Message");
    return false;
  }
  const auto& [imei_field, version, padding] = *fields;
  if (imei_field.size() != kImeiLength) {
    LWM2M_ERROR("F01 Message: wrong IMEI len");
    return false;
  }
  if (imei_field != imei) {
    LWM2M_ERROR("F01 Message not managed: IMEI not matched");
    return false;
  }
  if (version == sw_version) {
    LWM2M_ERROR("F01 Message not managed: SWTargetVersion NOT DIFFERENT");
    return false;
  }
  return check_filling(text, padding, CommandKind::kF01);
}

std::optional<fota::update::SmsFotaFields> check_fa1(const Plaintext& plaintext,
                                                     std::string_view sw_version) {
  using fota::update::SmsFotaFields;
  const std::string_view text = text_of(plaintext);
  const auto fields = split_fields<fota::update::kSmsFieldCount>(text);
  if (!fields) {
    LWM2M_ERROR("NOT FA1 Format Message");
    return std::nullopt;
  }
  if ((*fields)[SmsFotaFields::kTargetVersion] == sw_version) {
    LWM2M_ERROR("FA1 message not managed: target sw_version equal to current sw_version");
    return std::nullopt;
  }
  if (!check_filling(text, fields->back(), CommandKind::kFa1)) return std::nullopt;
  SmsFotaFields record;
  for (size_t i = 0; i < fields->size(); ++i) {
    if (!record.set(i, (*fields)[i])) return std::nullopt;
  }
  return record;
}

}  // namespace lwm2m::sms
