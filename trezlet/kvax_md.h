// Message digests, MD2 to SHA-512.
#pragma once

#include "hash_backend.h"

namespace trezlet {

Result kvax_crypto_md_init(ContextId& id);
Result kvax_crypto_md_setup(ContextId id, TzCryptoAlg algorithm);
Result kvax_crypto_md_update(ContextId id, Bytes data);
Result kvax_crypto_md_final(ContextId id, MutableBytes digest);
Result kvax_crypto_md_deinit(ContextId id);

// Refuses an empty message.
Result kvax_crypto_md(TzCryptoAlg algorithm, Bytes data, MutableBytes digest);

}  // namespace trezlet
