#include "context.h"

#include "log.h"

namespace trezlet {
namespace {

constexpr char kSourceName[] = "kvax_crypto";

struct TzCryptoNode : HeapObject {
  std::unique_ptr<TzCryptoNode> next;
  std::unique_ptr<TzCryptoCtx> context;
};

// Newest first, so the head holds the highest id in use.
struct ContextList {
  // Runs when the image is unloaded, so that no key outlives it.
  ~ContextList() {
    while (head) tz_crypto_free_kvax_node(head->context.get());
  }

  std::unique_ptr<TzCryptoNode> head;
} tz_crypto_ctx_list;

}  // namespace

Result tz_crypto_create_new_kvax_node(std::unique_ptr<TzCryptoCtx> context, ContextId& id) {
  auto& head = tz_crypto_ctx_list.head;
  auto node = make<TzCryptoNode>();
  if (!node) return Result::kFailed;
  id = context->id = head ? head->context->id + 1 : 1;
  node->context = std::move(context);
  node->next = std::move(head);
  head = std::move(node);
  return Result::kOk;
}

Result tz_crypto_free_kvax_node(const TzCryptoCtx* context) {
  for (auto* link = &tz_crypto_ctx_list.head; *link; link = &(*link)->next) {
    if ((*link)->context.get() != context) continue;
    // The list is whole again before the context goes, because it may release another.
    const auto node = std::move(*link);
    *link = std::move(node->next);
    return Result::kOk;
  }
  return TZ_FAILED("Failed tz_crypto_free_kvax_node");
}

TzCryptoCtx* tz_crypto_find_ctx_by_id(ContextId id) {
  for (auto* node = tz_crypto_ctx_list.head.get(); node; node = node->next.get()) {
    if (node->context->id != id) continue;
    TZ_LOG(kDebug, "found required id [%d]", id);
    return node->context.get();
  }
  return nullptr;
}

TzCryptoAlg tz_crypto_find_alg_by_id(ContextId id) {
  const TzCryptoCtx* context = tz_crypto_find_ctx_by_id(id);
  return context ? context->algorithm : TzCryptoAlg::kNone;
}

TzCryptoAlg kvax_crypto_get_algo(ContextId id) {
  if (const TzCryptoCtx* context = tz_crypto_find_ctx_by_id(id)) return context->algorithm;
  TZ_ERROR("Error finding GEN ctx id [ %d ]", id);
  return TzCryptoAlg::kNone;
}

}  // namespace trezlet
