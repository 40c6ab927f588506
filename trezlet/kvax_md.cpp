/*
 * Runs message digests on a hash engine, either step by step in a context or in one call. A
 * context is made without a hash; setup opens an engine for one, and update and final then work on
 * that engine through the context's id. Both refuse a context whose engine tests false. The
 * one-call digest needs no context and goes straight to the backend.
 */
#include "kvax_md.h"

#include "context.h"
#include "log.h"

namespace trezlet {
namespace {

constexpr char kSourceName[] = "kvax_md";

struct DigestContext : TzCryptoCtx {
  static bool is(TzCryptoAlg algorithm) { return algorithm <= TzCryptoAlg::kSha512; }

  HashEngine engine;
};

Result set_up(DigestContext* context, TzCryptoAlg algorithm) {
  if (!context) return TZ_BAD_ARGUMENT("NULL argument parameter");
  // Closed before the algorithm is checked, so a failed setup leaves the context with no hash, not
  // with the previous one.
  context->engine.close();
  context->algorithm = TzCryptoAlg::kNone;

  const HashBackend* backend = digest_backend(algorithm);
  if (!backend) return TZ_BAD_ARGUMENT("Unknown MD info");
  if (!context->engine.open(*backend, algorithm)) {
    return TZ_FAILED("Failed initalizing crypto engine");
  }
  // Recorded only once the engine is open, so a failure above leaves kNone.
  context->algorithm = algorithm;
  return Result::kOk;
}

HashEngine* find_engine(ContextId id) {
  auto* context = kvax_crypto_retrieve_ctx<DigestContext>(id);
  // An unknown id and an engine that tests false both give null, so update and final report them
  // alike as a bad argument.
  return context && context->engine ? &context->engine : nullptr;
}

}  // namespace

Result kvax_crypto_md_init(ContextId& id) {
  auto context = make<DigestContext>();
  if (!context) return TZ_FAILED("Memory allocation error");
  if (tz_crypto_create_new_kvax_node(std::move(context), id) != Result::kOk) {
    return TZ_FAILED("Failed creating a new node for MD ctx ");
  }
  return Result::kOk;
}

Result kvax_crypto_md_setup(ContextId id, TzCryptoAlg algorithm) {
  const Result result = set_up(kvax_crypto_retrieve_ctx<DigestContext>(id), algorithm);
  if (result != Result::kOk) TZ_ERROR("Failed MD setup");
  return result;
}

Result kvax_crypto_md_update(ContextId id, Bytes data) {
  HashEngine* engine = find_engine(id);
  if (!engine) return TZ_BAD_ARGUMENT("NULL argument parameter");
  return engine->update(data) ? Result::kOk : TZ_FAILED("Update operation on crypto engine failed");
}

Result kvax_crypto_md_final(ContextId id, MutableBytes digest) {
  HashEngine* engine = find_engine(id);
  if (!engine) return TZ_BAD_ARGUMENT("NULL argument parameter");
  return engine->finish(digest) ? Result::kOk
                                : TZ_FAILED("Final operation on crypto engine failed");
}

Result kvax_crypto_md_deinit(ContextId id) {
  const auto* context = kvax_crypto_retrieve_ctx<DigestContext>(id);
  return context ? tz_crypto_free_kvax_node(context) : TZ_BAD_ARGUMENT("Failed finding CTX id ");
}

Result kvax_crypto_md(TzCryptoAlg algorithm, Bytes data, MutableBytes digest) {
  if (data.empty()) return TZ_FAILED("NULL argument parameter");
  const HashBackend* backend = digest_backend(algorithm);
  // Setup reports an unknown algorithm through TZ_BAD_ARGUMENT, this call through TZ_FAILED.
  if (!backend) return TZ_FAILED("Unknown alg [%d]", static_cast<int>(algorithm));
  if (backend->one_shot(algorithm, {}, data, digest) != 0) {
    return TZ_FAILED("Digest operation on crypto engine failed");
  }
  return Result::kOk;
}

}  // namespace trezlet
