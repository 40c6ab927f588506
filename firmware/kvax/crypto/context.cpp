/*
 * Makes and frees context records, carries the two simplest request shapes, and answers two
 * questions about a context. Requests go through a Sender, whose send() gives 1 on success. The
 * identifier from a successful init is kept in the record and is what later requests send to name
 * the context.
 */
#include "kvax/crypto/context.h"

#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_crypto", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::crypto {
namespace {

constexpr size_t kDigestLengths[] = {0, 16, 16, 16, 20, 28, 32, 48, 64};
constexpr size_t kInitResponse = 16;
constexpr size_t kGetAlgoRequest = 8;

}  // namespace

// Type 6 gives 32; type 0 and anything from 9 up give 0, so no type reads past the table.
size_t digest_length(uint32_t type) {
  return type < std::size(kDigestLengths) ? kDigestLengths[type] : 0;
}

KVAX_CRYPTO_CTX* new_context(uint32_t algorithm) {
  auto* ctx = try_make_unique<KVAX_CRYPTO_CTX>().release();
  if (ctx) ctx->algorithm = algorithm;
  return ctx;
}

void free_context(KVAX_CRYPTO_CTX* ctx) { UniquePtr<KVAX_CRYPTO_CTX>{ctx}; }

int32_t send_init(const char* name, TzCmd command, KVAX_CRYPTO_CTX& ctx, util::Bytes fields) {
  Sender sender(name, command, sizeof(uint32_t) + fields.size(), kInitResponse);
  sender.request().bytes(fields);
  const int32_t result = sender.send();
  // The 16-byte response is the header and a 4-byte identifier. On failure ctx.id keeps its value.
  if (result == 1) ctx.id = sender.reader().le32().value_or(0);
  return result;
}

int32_t send_on_context(const char* name, TzCmd command, const KVAX_CRYPTO_CTX& ctx) {
  Sender sender(name, command, 2 * sizeof(uint32_t), kResponseHeader);
  sender.request().le32(ctx.id);
  return sender.send();
}

}  // namespace kvax::crypto

using namespace kvax::crypto;

uint32_t kvax_crypto_get_algo(KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) {
    KVAX_TRACE_ERROR("Function: kvax_crypto_get_algo. Result: [FAIL]  Error: NULL Ctx\n");
    return 0;
  }
  if (init_crypto_lib() != 0) return 0;
  Sender sender("crypto_get_algo", TzCmd::kGetAlgo, kGetAlgoRequest, kInitResponse);
  if (!sender.allocated()) {
    KVAX_TRACE_ERROR(
        "Function: crypto_crypto_get_algo. Result: [ FAIL ]  Error: Memory allocation error\n");
    return 0;
  }
  sender.request().le32(ctx->id);
  if (sender.send() != 1) {
    // Both failures return 0 and differ only in the trace: either the transport's error, or the
    // status and result that came back.
    if (sender.transport_error() != 0) {
      KVAX_TRACE_ERROR(
          "Function: crypto_crypto_get_algo. Result: [ FAIL ]  Error:  send_cmd_to_tz error res "
          "[%d] \n",
          static_cast<int>(sender.transport_error()));
    } else {
      KVAX_TRACE_ERROR(
          "Function: crypto_crypto_get_algo. Result: [ FAIL ]  Error: error resp: cmd res [%d] "
          "kvax_res [%d]\n",
          static_cast<int>(sender.status()), static_cast<int>(sender.answer()));
    }
    return 0;
  }
  return sender.reader().le32().value_or(0);
}

// Returns 4 even when a pointer is null and nothing is written.
int32_t kvax_crypto_ctx_serialize(KVAX_CRYPTO_HANDLE ctx, void* out) {
  constexpr int32_t kSerialisedSize = sizeof(uint32_t);
  if (ctx && out) util::ByteWriter({static_cast<uint8_t*>(out), kSerialisedSize}).le32(ctx->id);
  return kSerialisedSize;
}
