// Identities and keys that are stored nowhere: they are derived from the IMEI and the factory
// identifier each time. docs/device-credentials.md has the steps, which servers must repeat.
#pragma once

#include "kvax/os/heap.h"
#include "kvax/types.h"

namespace kvax {

inline constexpr size_t kCredentialLength = 32;
inline constexpr size_t kRawCredentialSize = 16;

// Owns what the calls below return.
using Credential = UniquePtr<char>;

}  // namespace kvax

// The buffer takes 15 digits and a terminator.
KVAX_RESULT_E kvax_devcred_get_imei(char* imei);

// Each gives 32 lowercase hexadecimal digits and a terminator on OsHeap, or null.
char* kvax_devcred_for_info();
// The terminal identity that the factory gave, or else the same as for the info family.
char* kvax_devcred_for_lwm2m_ids();
char* kvax_devcred_bs_identity();
char* kvax_devcred_bs_key();
// With a null `imei` it is the module's own. Without `as_text` the result is the 16 raw bytes.
char* kvax_devcred_for_sms(const char* imei, bool as_text);

// The digests have 32 and 16 bytes.
KVAX_RESULT_E kvax_devcred_sha256(const void* data, size_t length, uint8_t* digest);
KVAX_RESULT_E kvax_devcred_md5(const void* data, size_t length, uint8_t* digest);
