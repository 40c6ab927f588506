#include "platform/secure/hash.h"

#include <mbedtls/md.h>

#include "environment.h"

namespace platform::secure {

struct HashHandle {
  mbedtls_md_context_t context;
};

namespace {

using HashInfo = const mbedtls_md_info_t*;

HashInfo info_of(SwHashAlg algorithm) {
  switch (algorithm) {
    case SwHashAlg::kSha1:
      return mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    case SwHashAlg::kSha256:
      return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    case SwHashAlg::kSha224:
      return mbedtls_md_info_from_type(MBEDTLS_MD_SHA224);
    case SwHashAlg::kSha384:
      return mbedtls_md_info_from_type(MBEDTLS_MD_SHA384);
    case SwHashAlg::kSha512:
      return mbedtls_md_info_from_type(MBEDTLS_MD_SHA512);
    case SwHashAlg::kMd5:
      return mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
  }
  return nullptr;
}

// The hardware service has two hashes, which it numbers differently for digests and for HMAC.
template <typename Algorithm>
HashInfo hardware_info_of(Algorithm algorithm) {
  if (algorithm == Algorithm::kSha1) return info_of(SwHashAlg::kSha1);
  return algorithm == Algorithm::kSha256 ? info_of(SwHashAlg::kSha256) : nullptr;
}

bool fits(HashInfo info, MutableBytes out) {
  return info && out.size() >= mbedtls_md_get_size(info);
}

void close(HashHandle* handle) {
  if (handle) mbedtls_md_free(&handle->context);
  qsee_free(handle);
}

int start(HashHandle* handle, bool hmac) {
  return hmac ? qsee_hmac_set_parm(handle, HmacParam::kKey, {})
              : mbedtls_md_starts(&handle->context);
}

int open(HashInfo info, bool hmac, HashHandle** out) {
  auto* handle = allocate<HashHandle>();
  if (!handle) return kRefused;
  mbedtls_md_init(&handle->context);
  if (mbedtls_md_setup(&handle->context, info, hmac) != 0 || start(handle, hmac) != 0) {
    close(handle);
    return kRefused;
  }
  *out = handle;
  return kSuccess;
}

}  // namespace

int qsee_hash_init(HashAlg algorithm, HashHandle** out) {
  return open(hardware_info_of(algorithm), false, out);
}

int qsee_hash_update(HashHandle* handle, Bytes data) {
  return mbedtls_md_update(&handle->context, data.data(), data.size());
}

int qsee_hash_final(HashHandle* handle, MutableBytes digest) {
  return status_of(fits(handle->context.md_info, digest) &&
                   mbedtls_md_finish(&handle->context, digest.data()) == 0 &&
                   mbedtls_md_starts(&handle->context) == 0);
}

void qsee_hash_free_ctx(HashHandle* handle) { close(handle); }

int qsee_hash(HashAlg algorithm, Bytes data, MutableBytes digest) {
  const HashInfo info = hardware_info_of(algorithm);
  return fits(info, digest) ? mbedtls_md(info, data.data(), data.size(), digest.data()) : kRefused;
}

int qsee_hmac_init(HmacAlg algorithm, HashHandle** out) {
  return open(hardware_info_of(algorithm), true, out);
}

int qsee_hmac_set_parm(HashHandle* handle, HmacParam parameter, Bytes value) {
  if (parameter != HmacParam::kKey) return kRefused;
  return mbedtls_md_hmac_starts(&handle->context, value.data(), value.size());
}

int qsee_hmac_update(HashHandle* handle, Bytes data) {
  return mbedtls_md_hmac_update(&handle->context, data.data(), data.size());
}

int qsee_hmac_final(HashHandle* handle, MutableBytes mac) {
  return status_of(fits(handle->context.md_info, mac) &&
                   mbedtls_md_hmac_finish(&handle->context, mac.data()) == 0 &&
                   mbedtls_md_hmac_reset(&handle->context) == 0);
}

void qsee_hmac_free_ctx(HashHandle* handle) { close(handle); }

int qsee_hmac(HmacAlg algorithm, Bytes key, Bytes data, MutableBytes mac) {
  const HashInfo info = hardware_info_of(algorithm);
  if (!fits(info, mac)) return kRefused;
  return mbedtls_md_hmac(info, key.data(), key.size(), data.data(), data.size(), mac.data());
}

int qsee_SW_Hash_Init(HashHandle** out, SwHashAlg algorithm) {
  return open(info_of(algorithm), false, out);
}

int qsee_SW_Hash_Update(HashHandle* handle, Bytes data) { return qsee_hash_update(handle, data); }

int qsee_SW_Hash_Final(HashHandle* handle, MutableBytes digest) {
  return qsee_hash_final(handle, digest);
}

void qsee_SW_Hash_Deinit(HashHandle* handle) { close(handle); }

}  // namespace platform::secure
