#include "kvax_hmac.h"

#include "context.h"
#include "log.h"

namespace trezlet {
namespace {

constexpr char kSourceName[] = "kvax_hmac";

struct HmacContext : TzCryptoCtx {
  HmacContext() { algorithm = TzCryptoAlg::kHmac; }
  static bool is(TzCryptoAlg algorithm) { return algorithm == TzCryptoAlg::kHmac; }

  HashEngine engine;
};

HmacContext* find_hmac(ContextId id) {
  auto* context = kvax_crypto_retrieve_ctx<HmacContext>(id);
  if (!context) TZ_ERROR("Error finding HMAC ctx id [ %d ]", id);
  return context;
}

HashEngine* find_engine(ContextId id) {
  HmacContext* context = find_hmac(id);
  if (!context) return nullptr;
  if (context->engine) return &context->engine;
  TZ_ERROR("Error qsee_hmac_ctx is NULL [ %d ]", id);
  return nullptr;
}

}  // namespace

Result kvax_crypto_hmac_init(ContextId& id) {
  auto context = make<HmacContext>();
  if (!context) return TZ_FAILED("Memory allocation error");
  if (tz_crypto_create_new_kvax_node(std::move(context), id) != Result::kOk) {
    return TZ_FAILED("Failed creating a new node for HMAC ctx ");
  }
  return Result::kOk;
}

Result kvax_crypto_hmac_setup(ContextId id, TzCryptoAlg algorithm, Bytes key) {
  HmacContext* context = find_hmac(id);
  if (!context) return Result::kFailed;

  HashEngine& engine = context->engine;
  if (algorithm != TzCryptoAlg::kNone || !engine) {
    engine.close();
    const HashBackend* backend = hmac_backend(algorithm);
    if (!backend) return TZ_BAD_ARGUMENT("Unknown HMAC info");
    if (!engine.open(*backend, algorithm)) return TZ_FAILED("Failed initalizing crypto engine");
  }
  if (!key.empty() && !engine.set_key(key)) {
    return TZ_FAILED("Failed setting the key to the crypto engine");
  }
  return Result::kOk;
}

Result kvax_crypto_hmac_update(ContextId id, Bytes data) {
  HashEngine* engine = find_engine(id);
  if (!engine) return Result::kFailed;
  return engine->update(data) ? Result::kOk : TZ_FAILED("Update operation on crypto engine failed");
}

Result kvax_crypto_hmac_final(ContextId id, MutableBytes mac) {
  HashEngine* engine = find_engine(id);
  if (!engine) return Result::kFailed;
  return engine->finish(mac) ? Result::kOk : TZ_FAILED("Final operation on crypto engine failed");
}

Result kvax_crypto_hmac_deinit(ContextId id) {
  const HmacContext* context = find_hmac(id);
  return context ? tz_crypto_free_kvax_node(context) : Result::kFailed;
}

uint32_t hmac_output_size(ContextId id) {
  const auto* context = kvax_crypto_retrieve_ctx<HmacContext>(id);
  return context ? context->engine.output_size() : 0;
}

Result kvax_crypto_hmac(TzCryptoAlg algorithm, Bytes key, Bytes data, MutableBytes mac) {
  if (key.empty() || data.empty()) return TZ_FAILED("Invalid parameter");
  const HashBackend* backend = hmac_backend(algorithm);
  if (!backend) return TZ_FAILED("Unknown alg [%d]", static_cast<int>(algorithm));
  if (backend->one_shot(algorithm, key, data, mac) != 0) {
    return TZ_FAILED("HMAC operation on crypto engine failed");
  }
  return Result::kOk;
}

}  // namespace trezlet
