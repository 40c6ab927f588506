// HMAC over any of the digests.
#pragma once

#include "hash_backend.h"

namespace trezlet {

Result kvax_crypto_hmac_init(ContextId& id);
// TzCryptoAlg::kNone keeps the context's hash, and an empty key sets none.
Result kvax_crypto_hmac_setup(ContextId id, TzCryptoAlg algorithm, Bytes key);
Result kvax_crypto_hmac_update(ContextId id, Bytes data);
// Leaves the context ready for another message under the same key.
Result kvax_crypto_hmac_final(ContextId id, MutableBytes mac);
Result kvax_crypto_hmac_deinit(ContextId id);

// The length of the context's MACs, or 0 when it has no hash.
uint32_t hmac_output_size(ContextId id);

// Refuses an empty key or message.
Result kvax_crypto_hmac(TzCryptoAlg algorithm, Bytes key, Bytes data, MutableBytes mac);

}  // namespace trezlet
