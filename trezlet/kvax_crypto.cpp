#include "kvax_crypto.h"

#include "log.h"
#include "platform/secure/cipher.h"

namespace trezlet {
namespace {

constexpr size_t kMostRandomBytes = 512;

struct CloseCipher {
  void operator()(CipherHandle* handle) const { qsee_cipher_free_ctx(handle); }
};
using BlobCipher = std::unique_ptr<CipherHandle, CloseCipher>;

// No key is set, which makes the platform use the device's.
BlobCipher prepare_blob_crypt() {
  CipherHandle* handle = nullptr;
  if (qsee_cipher_init(CipherAlg::kAes128, &handle) != kSuccess) {
    TZ_LOG_FUNCTION(kError, "qsee_cipher_init API failed");
    return nullptr;
  }
  BlobCipher cipher(handle);
  constexpr uint8_t kZeroIv[kAesBlockSize] = {};
  if (qsee_cipher_set_parm(handle, CipherParam::kIv, kZeroIv) != kSuccess ||
      qsee_cipher_set_parm(handle, CipherParam::kMode, parameter_bytes(CipherMode::kCbc)) !=
          kSuccess) {
    TZ_LOG_FUNCTION(kError, "qsee_cipher_set_parm API failed");
    return nullptr;
  }
  return cipher;
}

}  // namespace

uint32_t kvax_crypto_prng_get_data(MutableBytes out) {
  if (out.size() > kMostRandomBytes) {
    kvax_qsee_log(LogLevel::kError, "[TZA] %s:prng_data_length to long [%d]", __func__,
                  static_cast<int>(out.size()));
    return 0;
  }
  const auto produced = static_cast<uint32_t>(qsee_prng_getdata(out));
  if (produced == 0) TZ_LOG(kError, "Failed qsee_prng_getdata ");
  return produced;
}

Result secure_blob_encapsulate(Bytes material, MutableBytes blob, uint32_t& blob_size) {
  const auto needed = static_cast<uint32_t>(padded_size(material.size()));
  if (blob.empty()) {
    blob_size = needed;
    return Result::kOk;
  }
  TZ_LOG_FUNCTION(kDebug, " *secure_blob_len = %d sizeof_keyblob = %d",
                  static_cast<int>(blob.size()), needed);
  if (blob.size() < needed) {
    TZ_LOG_FUNCTION(kError, "blob length is too small");
    return Result::kBadArgument;
  }

  const auto padded = HeapBytes::padded(material, needed);
  const BlobCipher cipher = prepare_blob_crypt();
  if (!padded || !cipher) return Result::kFailed;
  if (qsee_cipher_encrypt(cipher.get(), padded.bytes(), blob) != kSuccess) {
    TZ_LOG_FUNCTION(kError, "qsee_cipher_encrypt API failed");
    blob_size = 0;
    return Result::kFailed;
  }
  blob_size = needed;
  return Result::kOk;
}

Result secure_blob_decapsulate(Bytes blob, MutableBytes material, uint32_t& material_size) {
  if (!material.empty()) {
    if (material.size() < blob.size()) {
      TZ_LOG(kError, "blob length is too small");
      return Result::kFailed;
    }
    const BlobCipher cipher = prepare_blob_crypt();
    if (!cipher) return Result::kFailed;
    if (qsee_cipher_decrypt(cipher.get(), blob, material) != kSuccess) {
      TZ_LOG_FUNCTION(kError, "qsee_cipher_decrypt API failed");
      material_size = 0;
      return Result::kFailed;
    }
  }
  material_size = static_cast<uint32_t>(blob.size());
  return Result::kOk;
}

HeapBytes unwrap_blob(Bytes blob) {
  auto material = HeapBytes::zeroed(blob.size());
  uint32_t size = 0;
  if (!material || secure_blob_decapsulate(blob, material.bytes(), size) != Result::kOk) return {};
  return material;
}

}  // namespace trezlet
