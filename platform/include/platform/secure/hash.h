// The secure environment's hashes: the hardware service (SHA-1, SHA-256 and their HMACs) and the
// common library's software hash. Finishing a message makes the handle ready for the next one.
#pragma once

#include "platform/secure/runtime.h"

#pragma GCC visibility push(default)
namespace platform::secure {

struct HashHandle;

enum class HashAlg : uint32_t { kSha1 = 2, kSha256 = 3 };

int qsee_hash_init(HashAlg algorithm, HashHandle** out);
int qsee_hash_update(HashHandle* handle, Bytes data);
int qsee_hash_final(HashHandle* handle, MutableBytes digest);
void qsee_hash_free_ctx(HashHandle* handle);
int qsee_hash(HashAlg algorithm, Bytes data, MutableBytes digest);

enum class HmacAlg : uint32_t { kSha1 = 1, kSha256 = 2, kInvalid = 0x7FFFFFFF };
enum class HmacParam : uint32_t { kKey = 1 };

// The key is empty until it is set.
int qsee_hmac_init(HmacAlg algorithm, HashHandle** out);
int qsee_hmac_set_parm(HashHandle* handle, HmacParam parameter, Bytes value);
int qsee_hmac_update(HashHandle* handle, Bytes data);
int qsee_hmac_final(HashHandle* handle, MutableBytes mac);
void qsee_hmac_free_ctx(HashHandle* handle);
int qsee_hmac(HmacAlg algorithm, Bytes key, Bytes data, MutableBytes mac);

enum class SwHashAlg : uint32_t {
  kSha1 = 2,
  kSha256 = 3,
  kSha224 = 4,
  kSha384 = 5,
  kSha512 = 6,
  kMd5 = 7,
};

int qsee_SW_Hash_Init(HashHandle** out, SwHashAlg algorithm);
int qsee_SW_Hash_Update(HashHandle* handle, Bytes data);
int qsee_SW_Hash_Final(HashHandle* handle, MutableBytes digest);
void qsee_SW_Hash_Deinit(HashHandle* handle);

}  // namespace platform::secure
#pragma GCC visibility pop
