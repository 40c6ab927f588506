// The table that turns the protocol's context ids into live contexts. All service objects share it.
#pragma once

#include "bytes.h"
#include "protocol.h"

namespace trezlet {

// Each family derives its context from this, and says with a static `is(TzCryptoAlg)` which
// algorithms are its own.
struct TzCryptoCtx : HeapObject {
  virtual ~TzCryptoCtx() = default;

  ContextId id = 0;
  TzCryptoAlg algorithm = TzCryptoAlg::kNone;
  // Keyed by a stored item that holds key material: its key never leaves in a blob, which could be
  // spliced into another and unwrapped there.
  bool from_key_material = false;
};

// Takes the context into the table and gives it its id. Fails, freeing it, when memory is short.
Result tz_crypto_create_new_kvax_node(std::unique_ptr<TzCryptoCtx> context, ContextId& id);
// Takes the context out of the table and frees it with all that it holds.
Result tz_crypto_free_kvax_node(const TzCryptoCtx* context);

TzCryptoCtx* tz_crypto_find_ctx_by_id(ContextId id);
TzCryptoAlg tz_crypto_find_alg_by_id(ContextId id);
TzCryptoAlg kvax_crypto_get_algo(ContextId id);

// Null also when the id is that of another family's context.
template <typename Context>
Context* kvax_crypto_retrieve_ctx(ContextId id) {
  TzCryptoCtx* context = tz_crypto_find_ctx_by_id(id);
  return context && Context::is(context->algorithm) ? static_cast<Context*>(context) : nullptr;
}

}  // namespace trezlet
