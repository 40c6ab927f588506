// AES-CMAC on contexts, and in one call.
#pragma once

#include "cmac_engine.h"

namespace trezlet {

Result kvax_crypto_cmac_init(ContextId& id);
Result kvax_crypto_cmac_setup(ContextId id, Bytes key);
Result kvax_crypto_cmac_update(ContextId id, Bytes data);
Result kvax_crypto_cmac_final(ContextId id, MutableBytes mac);
Result kvax_crypto_cmac_reset(ContextId id);
Result kvax_crypto_cmac_deinit(ContextId id);

// Refuses an empty key or message.
Result kvax_crypto_cmac(Bytes key, Bytes data, MutableBytes mac);
// The engine's code from the last kvax_crypto_cmac that it failed; 0 if there was none.
int32_t cmac_last_error();

}  // namespace trezlet
