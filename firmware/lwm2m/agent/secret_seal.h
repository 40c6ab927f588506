// The secrets that the client core keeps in its value files (the keys of the Security object) go
// there sealed: AES-128-GCM under a key that the secure storage holds and makes on first use, so
// that no file shows a key and a file that was altered does not unseal.
//
//   sealed = nonce (12 bytes) | ciphertext | tag (16 bytes)
#pragma once

#include "lwm2m/common/value.h"
#include "util/bytes.h"

namespace lwm2m::agent {

inline constexpr size_t kSealNonceSize = 12;
inline constexpr size_t kSealTagSize = 16;

bool seal_secret(util::Bytes secret, Value& sealed);
// False for a text that this module did not seal, or that was changed since.
bool unseal_secret(util::Bytes sealed, Value& secret);

}  // namespace lwm2m::agent
