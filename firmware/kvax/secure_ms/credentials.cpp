#include "kvax/secure_ms/credentials.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "kvax/crypto.h"
#include "kvax/crypto/sender.h"
#include "kvax/fs.h"
#include "kvax/os/heap.h"
#include "kvax/secure_ms.h"
#include "kvax/secure_ms/storage.h"
#include "kvax/secure_ms_crypto.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kq_credentials_manager", KVAX_TRACE_MODULE_LWM2M);

namespace kvax::secure_ms {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kDigestSize = 32;
constexpr uint8_t kSymmetricKey = 0;
constexpr std::string_view kSection = "[kq_vlq_lwm2m_bs]";

struct Key {
  std::string_view name;
  char (Lwm2m_KqVlq_bs_T::*field)[kCredentialSize + 1];
};

constexpr Key kKeys[] = {
    {"dtls_identity=", &Lwm2m_KqVlq_bs_T::dtls_identity},
    {"dtls_psk=", &Lwm2m_KqVlq_bs_T::dtls_psk},
    {"sms_psk=", &Lwm2m_KqVlq_bs_T::sms_psk},
};

// Traces the step that failed, where it failed, and gives its status.
#define FAILED(format, status) (KVAX_TRACE_ERROR(format, static_cast<int>(status)), (status))

// The personalisation key, loaded into the context inside the secure world.
int32_t import_key(int32_t file, uint16_t item, KVAX_CRYPTO_HANDLE aes) {
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  // A system item that the firmware did not make is no key of its.
  const bool opened = file == KVAX_SECURE_MS_SYSTEM_FILE
                          ? kvax::secure_ms::open_own_item(&handle, item, KVAX_SECURE_MS_ADMIN)
                          : kvax_secure_ms_open(&handle, file, item, KVAX_SECURE_MS_ADMIN);
  if (!opened) return FAILED("ms open FAILED. Status (%d)", 0);
  const int32_t imported = kvax_secure_ms_crypto_import(handle, aes, kSymmetricKey);
  const int32_t closed = kvax_secure_ms_close(handle);
  if (imported != 1) return FAILED("ms import FAILED. Status (%d)", imported);
  if (closed != 1) return FAILED("ms close FAILED. Status (%d)", closed);
  return 1;
}

// Up to kPersonalisationSize bytes; the count read goes to `length`.
int32_t read_content(const char* path, uint8_t* content, uint32_t& length) {
  const int32_t descriptor = kvax_fs_open(path, KVAX_O_RDONLY);
  if (descriptor < 0) return FAILED("enc_dec FAILED. Status (%d)", 0);
  KVAX_TRACE_LOG("file open SUCCESS");
  const int32_t count = kvax_fs_read(descriptor, content, kPersonalisationSize);
  if (kvax_fs_close(descriptor) != 0 || count < 0)
    return FAILED("file close FAILED. Status (%d)", 0);
  length = static_cast<uint32_t>(count);
  return 1;
}

}  // namespace

int32_t kvax_kqcred_decrypt_file(const char* path, int32_t file, uint16_t item, uint32_t* length,
                                 uint8_t* output) {
  if (!path || !length || !output) return FAILED("Wrong parameter. Status (%d)", 0);
  KVAX_CRYPTO_HANDLE aes = nullptr;
  if (const int32_t status = kvax_crypto_aes_init(&aes); status != KVAX_SUCCESS) {
    return FAILED("crypto init FAILED. Status (%d)", status);
  }
  Buffer content;
  int32_t status = content.allocate(kPersonalisationSize) ? import_key(file, item, aes) : 0;
  if (status == 1) status = read_content(path, content.data(), *length);
  if (status == 1) {
    const size_t aligned =
        *length < kPersonalisationSize ? (*length + kBlock - 1) / kBlock * kBlock : *length;
    KVAX_CRYPTO_IV iv{};
    status = kvax_crypto_aes_cbc_encdec(aes, KVAX_CRYPTO_DECRYPT, content.data(), output,
                                        static_cast<uint32_t>(aligned), &iv);
    KVAX_TRACE_LOG("enc_dec Status (%d) alignedReadBytes (%d)", static_cast<int>(status),
                   static_cast<int>(aligned));
  }
  crypto::wipe(content.span());
  if (kvax_crypto_aes_deinit(aes) != KVAX_SUCCESS) return FAILED("free FAILED. Status (%d)", 0);
  return status;
}

int32_t kvax_kqcred_read_perso(char* text) {
  if (!text) return FAILED("Wrong parameter. Status (%d)", 0);
  Buffer plain;
  if (!plain.allocate(kPersonalisationSize)) return FAILED("decrypt FAILED. Status (%d)", 0);
  uint32_t count = 0;
  int32_t status = kvax_kqcred_decrypt_file(kPersonalisationFile, KVAX_SECURE_MS_SYSTEM_FILE,
                                            kPersonalisationKeyItem, &count, plain.data());
  if (status != 1) {
    crypto::wipe(plain.span());
    return FAILED("decrypt FAILED. Status (%d)", status);
  }
  const size_t aligned =
      count < kPersonalisationSize ? (count + kBlock - 1) / kBlock * kBlock : count;
  const size_t padding = aligned == 0 ? 0 : plain[aligned - 1];
  KVAX_TRACE_DEBUG("padding_bytes_num DECRYPT (%d)", static_cast<int>(padding));
  // The digest and the padding must fit in what was read.
  if (aligned == 0 || padding + kDigestSize > count) {
    crypto::wipe(plain.span());
    return FAILED("digest FAILED. Status (%d)", 0);
  }
  const size_t text_size = aligned - padding - kDigestSize;
  uint8_t digest[kDigestSize];
  KVAX_CRYPTO_HANDLE md = nullptr;
  if (kvax_crypto_md_init(&md) != KVAX_SUCCESS) {
    crypto::wipe(plain.span());
    return FAILED("init FAILED. Status (%d)", 0);
  }
  status = kvax_crypto_md_setup(md, KVAX_CRYPTO_ALGO_SHA256) == KVAX_SUCCESS
               ? 1
               : FAILED("setup FAILED. Status (%d)", 0);
  if (status == 1 && text_size != 0) status = kvax_crypto_md_update(md, plain.data(), text_size);
  if (status == 1) status = kvax_crypto_md_final(md, digest);
  if (kvax_crypto_md_deinit(md) != KVAX_SUCCESS) status = FAILED("free FAILED. Status (%d)", 0);
  if (status == 1 && std::equal(digest, digest + kDigestSize, plain.data() + text_size)) {
    KVAX_TRACE_LOG("digest SUCCESS");
    std::copy_n(plain.data(), text_size, text);
    text[text_size] = '\0';
  } else {
    status = FAILED("digest FAILED. Status (%d)", 0);
  }
  crypto::wipe(plain.span());
  return status;
}

int32_t kq_perso_vlq_lwm2m_keys(Lwm2m_KqVlq_bs_T* credentials) {
  if (!credentials) return FAILED("Wrong parameter. Status (%d)", 0);
  *credentials = {};
  Buffer text;
  if (!text.allocate(kPersonalisationSize + 1))
    return FAILED("file decrypt FAILED. Status (%d)", 0);
  const int32_t status = kvax_kqcred_read_perso(reinterpret_cast<char*>(text.data()));
  if (status != 1) return FAILED("file decrypt FAILED. Status (%d)", status);
  const std::string_view ini(reinterpret_cast<const char*>(text.data()));
  int32_t result = ini.find(kSection) == std::string_view::npos ? 0 : 1;
  for (const Key& key : kKeys) {
    const size_t at = result ? ini.find(key.name) : std::string_view::npos;
    if (at == std::string_view::npos || ini.size() - at - key.name.size() < kCredentialSize) {
      result = 0;
      break;
    }
    std::memcpy(credentials->*key.field, ini.data() + at + key.name.size(), kCredentialSize);
  }
  crypto::wipe(text.span());
  if (!result) KVAX_TRACE_ERROR("Wrong section. Status (%d)", 0);
  return result;
}

#undef FAILED

}  // namespace kvax::secure_ms
