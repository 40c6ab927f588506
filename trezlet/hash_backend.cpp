#include "hash_backend.h"

#include <mbedtls/md.h>

#include "platform/secure/hash.h"

namespace trezlet {
namespace {

struct HashRow {
  TzCryptoAlg algorithm;
  uint32_t output_size;
  mbedtls_md_type_t mbedtls_type;
  const HashBackend* digest;
  const HashBackend* hmac;
};

const HashRow* find_hash(TzCryptoAlg algorithm);

// ---- mbedTLS

struct MdHandle : HeapObject {
  MdHandle() { mbedtls_md_init(&context); }
  ~MdHandle() { mbedtls_md_free(&context); }

  mbedtls_md_context_t context;
};

mbedtls_md_context_t* md(void* handle) { return &static_cast<MdHandle*>(handle)->context; }

const mbedtls_md_info_t* md_info(TzCryptoAlg algorithm) {
  return mbedtls_md_info_from_type(find_hash(algorithm)->mbedtls_type);
}

bool fits(const mbedtls_md_info_t* info, MutableBytes out) {
  return out.size() >= mbedtls_md_get_size(info);
}

template <bool kHmac>
int md_init(void** out, TzCryptoAlg algorithm) {
  auto handle = make<MdHandle>();
  if (!handle) return kRefused;
  auto* context = &handle->context;
  int status = mbedtls_md_setup(context, md_info(algorithm), kHmac);
  if (status == 0) {
    status = kHmac ? mbedtls_md_hmac_starts(context, nullptr, 0) : mbedtls_md_starts(context);
  }
  if (status == 0) *out = handle.release();
  return status;
}

template <auto call>
int md_feed(void* handle, Bytes data) {
  return call(md(handle), data.data(), data.size());
}

template <auto finish, auto restart>
int md_finish(void* handle, MutableBytes out) {
  if (!fits(md(handle)->md_info, out)) return kRefused;
  const int status = finish(md(handle), out.data());
  return status != 0 ? status : restart(md(handle));
}

void md_free(void* handle) { delete static_cast<MdHandle*>(handle); }

int md_one_shot(TzCryptoAlg algorithm, Bytes, Bytes data, MutableBytes out) {
  const auto* info = md_info(algorithm);
  return fits(info, out) ? mbedtls_md(info, data.data(), data.size(), out.data()) : kRefused;
}

int md_hmac_one_shot(TzCryptoAlg algorithm, Bytes key, Bytes data, MutableBytes out) {
  const auto* info = md_info(algorithm);
  if (!fits(info, out)) return kRefused;
  return mbedtls_md_hmac(info, key.data(), key.size(), data.data(), data.size(), out.data());
}

constexpr HashBackend crypto_obj_mbedtls_md_funcs = {
    .init = md_init<false>,
    .update = md_feed<mbedtls_md_update>,
    .finish = md_finish<mbedtls_md_finish, mbedtls_md_starts>,
    .free = md_free,
    .one_shot = md_one_shot,
};

constexpr HashBackend crypto_obj_mbedtls_md_hmac_funcs = {
    .init = md_init<true>,
    .set_key = md_feed<mbedtls_md_hmac_starts>,
    .update = md_feed<mbedtls_md_hmac_update>,
    .finish = md_finish<mbedtls_md_hmac_finish, mbedtls_md_hmac_reset>,
    .free = md_free,
    .one_shot = md_hmac_one_shot,
};

// ---- The platform

// Gives a platform call the backend's untyped handle.
template <auto call, typename... Arguments>
auto on_handle(void* handle, Arguments... arguments) {
  return call(static_cast<HashHandle*>(handle), arguments...);
}

template <int (*open)(TzCryptoAlg, HashHandle**)>
int platform_init(void** out, TzCryptoAlg algorithm) {
  HashHandle* handle = nullptr;
  const int status = open(algorithm, &handle);
  *out = handle;
  return status;
}

HashAlg hardware_algorithm(TzCryptoAlg algorithm) {
  return algorithm == TzCryptoAlg::kSha1 ? HashAlg::kSha1 : HashAlg::kSha256;
}

int open_hardware_hash(TzCryptoAlg algorithm, HashHandle** out) {
  return qsee_hash_init(hardware_algorithm(algorithm), out);
}

int hardware_hash(TzCryptoAlg algorithm, Bytes, Bytes data, MutableBytes out) {
  return qsee_hash(hardware_algorithm(algorithm), data, out);
}

constexpr HashBackend crypto_obj_qsee_hash_funcs = {
    .init = platform_init<open_hardware_hash>,
    .update = on_handle<qsee_hash_update, Bytes>,
    .finish = on_handle<qsee_hash_final, MutableBytes>,
    .free = on_handle<qsee_hash_free_ctx>,
    .one_shot = hardware_hash,
};

HmacAlg kvax_hmac_algo_converter(TzCryptoAlg algorithm) {
  if (algorithm == TzCryptoAlg::kSha1) return HmacAlg::kSha1;
  return algorithm == TzCryptoAlg::kSha256 ? HmacAlg::kSha256 : HmacAlg::kInvalid;
}

int open_hardware_hmac(TzCryptoAlg algorithm, HashHandle** out) {
  return qsee_hmac_init(kvax_hmac_algo_converter(algorithm), out);
}

int set_hardware_key(void* handle, Bytes key) {
  return on_handle<qsee_hmac_set_parm>(handle, HmacParam::kKey, key);
}

int hardware_hmac(TzCryptoAlg algorithm, Bytes key, Bytes data, MutableBytes out) {
  return qsee_hmac(kvax_hmac_algo_converter(algorithm), key, data, out);
}

constexpr HashBackend crypto_obj_qsee_hmac_funcs = {
    .init = platform_init<open_hardware_hmac>,
    .set_key = set_hardware_key,
    .update = on_handle<qsee_hmac_update, Bytes>,
    .finish = on_handle<qsee_hmac_final, MutableBytes>,
    .free = on_handle<qsee_hmac_free_ctx>,
    .one_shot = hardware_hmac,
};

int open_software_hash(TzCryptoAlg algorithm, HashHandle** out) {
  static constexpr std::pair<TzCryptoAlg, SwHashAlg> kNumbers[] = {
      {TzCryptoAlg::kSha1, SwHashAlg::kSha1},     {TzCryptoAlg::kSha224, SwHashAlg::kSha224},
      {TzCryptoAlg::kSha256, SwHashAlg::kSha256}, {TzCryptoAlg::kSha384, SwHashAlg::kSha384},
      {TzCryptoAlg::kSha512, SwHashAlg::kSha512}, {TzCryptoAlg::kMd5, SwHashAlg::kMd5},
  };
  for (const auto& [ours, theirs] : kNumbers) {
    if (ours == algorithm) return qsee_SW_Hash_Init(out, theirs);
  }
  return kRefused;
}

int software_hash(TzCryptoAlg algorithm, Bytes, Bytes data, MutableBytes out) {
  HashHandle* handle = nullptr;
  int status = open_software_hash(algorithm, &handle);
  if (status != kSuccess) return status;
  status = qsee_SW_Hash_Update(handle, data);
  if (status == kSuccess) status = qsee_SW_Hash_Final(handle, out);
  qsee_SW_Hash_Deinit(handle);
  return status;
}

constexpr HashBackend crypto_obj_qsee_uf_sha_funcs = {
    .init = platform_init<open_software_hash>,
    .update = on_handle<qsee_SW_Hash_Update, Bytes>,
    .finish = on_handle<qsee_SW_Hash_Final, MutableBytes>,
    .free = on_handle<qsee_SW_Hash_Deinit>,
    .one_shot = software_hash,
};

// ---- Which algorithm runs where

constexpr auto* kLibrary = &crypto_obj_mbedtls_md_funcs;
constexpr auto* kLibraryHmac = &crypto_obj_mbedtls_md_hmac_funcs;
constexpr auto* kHardware = &crypto_obj_qsee_hash_funcs;
constexpr auto* kHardwareHmac = &crypto_obj_qsee_hmac_funcs;
constexpr auto* kSoftware = &crypto_obj_qsee_uf_sha_funcs;

constexpr HashRow kHashes[] = {
    {TzCryptoAlg::kMd2, 16, MBEDTLS_MD_MD2, kLibrary, kLibraryHmac},
    {TzCryptoAlg::kMd4, 16, MBEDTLS_MD_MD4, kLibrary, kLibraryHmac},
    {TzCryptoAlg::kMd5, 16, MBEDTLS_MD_MD5, kSoftware, kLibraryHmac},
    {TzCryptoAlg::kSha1, 20, MBEDTLS_MD_SHA1, kHardware, kHardwareHmac},
    {TzCryptoAlg::kSha224, 28, MBEDTLS_MD_SHA224, kSoftware, kLibraryHmac},
    {TzCryptoAlg::kSha256, 32, MBEDTLS_MD_SHA256, kHardware, kHardwareHmac},
    {TzCryptoAlg::kSha384, 48, MBEDTLS_MD_SHA384, kSoftware, kLibraryHmac},
    {TzCryptoAlg::kSha512, 64, MBEDTLS_MD_SHA512, kSoftware, kLibraryHmac},
};

const HashRow* find_hash(TzCryptoAlg algorithm) {
  for (const HashRow& row : kHashes) {
    if (row.algorithm == algorithm) return &row;
  }
  return nullptr;
}

}  // namespace

uint32_t kvax_get_hash_output_length(TzCryptoAlg algorithm) {
  const HashRow* row = find_hash(algorithm);
  return row ? row->output_size : 0;
}

const HashBackend* digest_backend(TzCryptoAlg algorithm) {
  const HashRow* row = find_hash(algorithm);
  return row ? row->digest : nullptr;
}

const HashBackend* hmac_backend(TzCryptoAlg algorithm) {
  const HashRow* row = find_hash(algorithm);
  return row ? row->hmac : nullptr;
}

bool HashEngine::open(const HashBackend& backend, TzCryptoAlg algorithm) {
  close();
  if (backend.init(&handle_, algorithm) != 0) return false;
  backend_ = &backend;
  output_size_ = kvax_get_hash_output_length(algorithm);
  return true;
}

void HashEngine::close() {
  if (backend_) backend_->free(handle_);
  backend_ = nullptr;
  output_size_ = 0;
}

}  // namespace trezlet
