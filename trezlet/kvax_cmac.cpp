#include "kvax_cmac.h"

#include "context.h"
#include "log.h"

namespace trezlet {
namespace {

constexpr char kSourceName[] = "kvax_cmac";

struct CmacContext : TzCryptoCtx {
  CmacContext() { algorithm = TzCryptoAlg::kCmac; }
  static bool is(TzCryptoAlg algorithm) { return algorithm == TzCryptoAlg::kCmac; }

  CmacEngine engine;  // none until a key is set
};

int32_t last_err = 0;

CmacContext* find_cmac(ContextId id) {
  auto* context = kvax_crypto_retrieve_ctx<CmacContext>(id);
  if (!context) TZ_ERROR("Error finding cmac ctx id [ %d ]", id);
  return context;
}

}  // namespace

Result kvax_crypto_cmac_init(ContextId& id) {
  auto context = make<CmacContext>();
  if (!context) return TZ_FAILED("Memory allocation error");
  if (tz_crypto_create_new_kvax_node(std::move(context), id) != Result::kOk) {
    return TZ_FAILED("Failed creating a new node for cmac ctx ");
  }
  return Result::kOk;
}

Result kvax_crypto_cmac_setup(ContextId id, Bytes key) {
  CmacContext* context = find_cmac(id);
  if (!context) return Result::kFailed;
  CmacEngine engine;
  if (const int32_t error = sw_cipher_cmac_init(engine)) {
    return TZ_FAILED("sw_cipher_cmac_init res = %d", error);
  }
  if (const int32_t error = sw_cipher_cmac_setup(engine.get(), key)) {
    return TZ_FAILED("sw_cipher_cmac_setup res = %d", error);
  }
  context->engine = std::move(engine);
  return Result::kOk;
}

Result kvax_crypto_cmac_update(ContextId id, Bytes data) {
  const CmacContext* context = find_cmac(id);
  if (!context) return Result::kFailed;
  const int32_t error = sw_cipher_cmac_update(context->engine.get(), data);
  return error ? TZ_FAILED("Error calling sw_cipher_cmac_update { %d ]", error) : Result::kOk;
}

Result kvax_crypto_cmac_final(ContextId id, MutableBytes mac) {
  const CmacContext* context = find_cmac(id);
  if (!context) return Result::kFailed;
  const int32_t error = sw_cipher_cmac_finish(context->engine.get(), mac);
  return error ? TZ_FAILED("Error calling sw_cipher_cmac_finish [ %d ]", error) : Result::kOk;
}

Result kvax_crypto_cmac_reset(ContextId id) {
  const CmacContext* context = find_cmac(id);
  if (!context) return Result::kFailed;
  if (context->engine) sw_cipher_cmac_reset(context->engine.get());
  return Result::kOk;
}

Result kvax_crypto_cmac_deinit(ContextId id) {
  const auto* context = kvax_crypto_retrieve_ctx<CmacContext>(id);
  return context ? tz_crypto_free_kvax_node(context) : TZ_FAILED("Failed finding CTX id ");
}

Result kvax_crypto_cmac(Bytes key, Bytes data, MutableBytes mac) {
  if (key.empty() || data.empty()) return TZ_FAILED("Invalid parameter");
  if (const int32_t error = sw_cipher_cmac(key, data, mac)) {
    last_err = error;
    return TZ_FAILED("Error sw_cipher_cmac [error: %d ]", error);
  }
  return Result::kOk;
}

int32_t cmac_last_error() { return last_err; }

}  // namespace trezlet
