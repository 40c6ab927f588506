// Digests, HMAC, CMAC and random bytes, computed in the secure application.
#include <algorithm>

#include "kvax/crypto/context.h"
#include "kvax/trace/trace.h"

// Hashing, message authentication and random numbers are done by sending commands to the secure
// application through Sender; this side checks arguments, lays out requests and copies answers
// out. The streamed families run init, setup, update, final and deinit on one context, whose id
// names it in the commands. Digest and HMAC finals size their response from the type that setup
// recorded in the context, so setup must come first. The one-shot calls need no context and give
// back a pointer, either to the caller's output or to a static buffer that the next such call
// overwrites.
KVAX_TRACE_SOURCE("kvax_crypto_md", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::crypto {
namespace {

constexpr size_t kCmacLength = 16;
// A floor for the response of a one-shot HMAC: a 20-byte MAC still gets 32 bytes of room, though
// only 20 are copied out.
constexpr size_t kHmacLeastRoom = 32;
constexpr size_t kOneShotHeader = 4 * sizeof(uint32_t);
// The command word, the type and the two lengths, 16 bytes in all, stand before the key and the
// input.
constexpr size_t kMacOneShotHeader = 4 * sizeof(uint32_t);
// The command word, a context id or digest type, and the data length: 12 bytes, so 64 bytes of
// data make a request of 76.
constexpr size_t kDataHeader = 3 * sizeof(uint32_t);
// Offset of the random bytes from the start of the response; the word that counts them comes
// earlier, straight after the response header.
constexpr size_t kPrngHeader = 16;
constexpr size_t kDigestResultRoom = 100;
// The longest MAC that a one-shot HMAC gives, of SHA-512.
constexpr size_t kHmacResultRoom = 64;

// Indexes into a context's words. The three families give slot 0 different meanings, so a context
// must stay with the calls of the family that made it.
enum DigestWord { kRecognisedType, kGivenType };
enum HmacWord { kHmacType };
enum CmacWord { kKeyClass };

// Where a one-shot call without an output leaves its result. Shared by all such callers.
uint8_t digest_result[kDigestResultRoom];
// Holds exactly one MAC, which is enough because kvax_crypto_cmac never delivers more than
// kCmacLength bytes.
uint8_t cmac_result[kCmacLength];
uint8_t hmac_result[kHmacResultRoom];

using Deinit = KVAX_RESULT_E (*)(KVAX_CRYPTO_HANDLE);

// The init of the three context families: a cleared record, one command, and on failure nothing
// left behind.
KVAX_RESULT_E init_context(const char* name, TzCmd command, uint32_t algorithm,
                           KVAX_CRYPTO_HANDLE* out, Deinit deinit) {
  // Once this check is passed the caller's handle is cleared, so a later failure leaves a null
  // that the other calls refuse, not a stale pointer.
  if (!out) return KVAX_BAD_ARGUMENT;
  *out = nullptr;
  if (init_crypto_lib() != 0) return KVAX_FAILURE;
  KVAX_CRYPTO_CTX* ctx = new_context(algorithm);
  if (!ctx) {
    KVAX_TRACE_ERROR("Function: %s. Result: [ FAIL ]  Error: Memory allocation error\n", name);
    return KVAX_FAILURE;
  }
  const int32_t result = send_init(name, command, *ctx);
  // The family's own deinit sends its command and frees the record. Its result is dropped, and the
  // caller gets the reason why the init failed.
  if (result != KVAX_SUCCESS) {
    deinit(ctx);
    return static_cast<KVAX_RESULT_E>(result);
  }
  *out = ctx;
  return KVAX_SUCCESS;
}

// The common update of the three families. The callers have already refused a null context or null
// data, and the answer carries a result but no output.
KVAX_RESULT_E send_data(const char* name, TzCmd command, const KVAX_CRYPTO_CTX& ctx,
                        const void* data, uint32_t length) {
  Sender sender(name, command, kDataHeader + length, kResponseHeader);
  sender.request().le32(ctx.id).le32(length).bytes(bytes_of(data, length));
  return static_cast<KVAX_RESULT_E>(sender.send());
}

// Copies a result into the caller's output, or into the shared one when there is none.
uint8_t* deliver(util::Bytes result, void* output, uint8_t* shared) {
  // Sender gives an empty output unless the command succeeded, so after a failure the destination
  // keeps what it held.
  if (result.empty()) return nullptr;
  // One of the two must be non-null. The final calls can pass no shared buffer because they have
  // already refused a null output. The destination needs room for the whole result, as its size is
  // not known here.
  auto* out = output ? static_cast<uint8_t*>(output) : shared;
  std::copy(result.begin(), result.end(), out);
  return out;
}

KVAX_RESULT_E deinit_context(const char* name, TzCmd command, KVAX_CRYPTO_HANDLE ctx) {
  const auto result = static_cast<KVAX_RESULT_E>(send_on_context(name, command, *ctx));
  // The record is freed whatever the secure application answered, so the handle is dead even when
  // a failure is returned and must not be used for a second try.
  free_context(ctx);
  return result;
}

}  // namespace
}  // namespace kvax::crypto

using namespace kvax::crypto;

// ---- Digests

KVAX_RESULT_E kvax_crypto_md_init(KVAX_CRYPTO_HANDLE* ctx) {
  const auto result = init_context("crypto_md_init", TzCmd::kMdInit, KVAX_CRYPTO_ALGO_NONE, ctx,
                                   kvax_crypto_md_deinit);
  // The handle may be read only on success: after a failure it is null, or the caller gave no
  // place for it at all.
  if (result == KVAX_SUCCESS) {
    KVAX_TRACE_LOG("Function: crypto_md_init. Result: [ PASS ]  CTX ID [%d]\n",
                   static_cast<int>((*ctx)->id));
  }
  return result;
}

// Records the digest type on this side and sends it to the secure application. It must run before
// kvax_crypto_md_final, which takes the length of the digest from the record.
KVAX_RESULT_E kvax_crypto_md_setup(KVAX_CRYPTO_HANDLE ctx, uint32_t type) {
  if (!ctx) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_md_setup. Result [ FAIL ] Error: Invalid  NULL parameter \n");
    return KVAX_FAILURE;
  }
  ctx->words[kGivenType] = type;
  // A type without a known digest length is recorded here as 0, yet the command is still sent with
  // the type as given, and the secure application decides.
  ctx->words[kRecognisedType] = digest_length(type) != 0 ? type : 0;
  Sender sender("crypto_md_setup", TzCmd::kMdSetup, 3 * sizeof(uint32_t), kResponseHeader);
  sender.request().le32(ctx->id).le32(type);
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E kvax_crypto_md_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length) {
  if (!ctx || !data) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_md_update. Result: [FAILL]  Error: NULL argument parameter\n");
    return KVAX_BAD_ARGUMENT;
  }
  // An empty piece is refused, unlike in kvax_crypto_hmac_update, so a caller that streams data
  // must skip empty pieces.
  if (length == 0) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_md_update. Result: [FAILL]  Error: Invalid len parameter\n");
    return KVAX_BAD_ARGUMENT;
  }
  return send_data("crypto_md_update", TzCmd::kMdUpdate, *ctx, data, length);
}

// Ends the digest and writes it to the caller, who must provide as many bytes as the type given to
// setup calls for. The context stays allocated until kvax_crypto_md_deinit.
KVAX_RESULT_E kvax_crypto_md_final(KVAX_CRYPTO_HANDLE ctx, void* digest) {
  if (!ctx || !digest) {
    KVAX_TRACE_ERROR("Function: kvax_crypto_md_final.Result [ FAIL ] Error: Invalid parameter\n");
    return KVAX_BAD_ARGUMENT;
  }
  // With a type of unknown length this is 0: the response then has room for its header alone, and
  // nothing is written to digest even if the command succeeds.
  const size_t length = digest_length(ctx->words[kGivenType]);
  Sender sender("crypto_md_final", TzCmd::kMdFinal, 2 * sizeof(uint32_t), kResponseHeader + length);
  sender.request().le32(ctx->id);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  deliver(sender.output(), digest, nullptr);
  return result;
}

KVAX_RESULT_E kvax_crypto_md_deinit(KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_md_deinit. Result [ FAIL ]. Error: NULL argument parameter \n");
    return KVAX_BAD_ARGUMENT;
  }
  const auto result = deinit_context("crypto_md_free", TzCmd::kMdDeinit, ctx);
  if (result == KVAX_SUCCESS) KVAX_TRACE_LOG("Function: crypto_md_free. Result [ PASS ].");
  return result;
}

// Hashes one buffer in a single command, without a context. Returns digest, or the shared buffer
// when digest is null, and null on failure. A result in the shared buffer must be copied before
// the next call that passes no output.
uint8_t* kvax_crypto_md(uint32_t type, const void* data, uint32_t length, void* digest) {
  if (!data) {
    KVAX_TRACE_ERROR("Function: kvax_crypto_md. Result [ FAIL ] Error: Invalid parameter \n");
    return nullptr;
  }
  const size_t size = digest_length(type);
  // The size is needed to allocate the response, so an unknown type is refused before anything is
  // sent.
  if (size == 0) {
    KVAX_TRACE_ERROR(
        "Function: crypto_md. Result [ FAIL ] Error: Invalid kvax_crypto_md_digest_length, "
        "md_info [%d]  \n",
        static_cast<int>(type));
    return nullptr;
  }
  if (init_crypto_lib() != 0) return nullptr;
  // The layout of an update, with the digest type in the place of the context id.
  Sender sender("crypto_md", TzCmd::kMd, kDataHeader + length, kResponseHeader + size);
  sender.request().le32(type).le32(length).bytes(bytes_of(data, length));
  uint8_t* out = nullptr;
  if (sender.send() == KVAX_SUCCESS) {
    // Cleared first so that a short digest is not followed by the tail of a longer one: 32 bytes
    // written after a 64-byte result would otherwise leave 32 old bytes behind them.
    if (!digest) std::fill(std::begin(digest_result), std::end(digest_result), 0);
    out = deliver(sender.output(), digest, digest_result);
    KVAX_TRACE_LOG("Function: crypto_md. Result [ PASS ].");
  }
  KVAX_TRACE_LOG("Function: kvax_crypto_md.End, result [%s]\n", out ? "NOT_NULL" : "NULL");
  return out;
}

// ---- HMAC

KVAX_RESULT_E kvax_crypto_hmac_init(KVAX_CRYPTO_HANDLE* ctx) {
  const auto result = init_context("crypto_hmac_init", TzCmd::kHmacInit, KVAX_CRYPTO_ALGO_HMAC, ctx,
                                   kvax_crypto_hmac_deinit);
  if (result == KVAX_SUCCESS) {
    KVAX_TRACE_LOG("Function: crypto_sha1_init.Result: [ PASS ]  CTX ID [%d]\n",
                   static_cast<int>((*ctx)->id));
  }
  return result;
}

// Sends the type and the key. The key is optional: with a null one the request carries a key
// length of 0 and no key bytes, whatever key_length says.
KVAX_RESULT_E kvax_crypto_hmac_setup(KVAX_CRYPTO_HANDLE ctx, uint32_t type, const void* key,
                                     uint32_t key_length) {
  if (!ctx) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_hmac_setup. Result: [FAILL]  Error: Invalid parameter  \n");
    return KVAX_BAD_ARGUMENT;
  }
  // A zero type leaves the recorded one in place, so the final still sizes its response by the
  // earlier type, while the request itself carries the zero.
  if (type != 0) {
    ctx->words[kHmacType] = type;
    KVAX_TRACE_LOG("Function: crypto_hmac_setup. changed ctx->md_info = %d  ",
                   static_cast<int>(type));
  }
  // Without a key there is no key length: a length alone would send whatever lay in the buffer.
  const util::Bytes material = key ? bytes_of(key, key_length) : util::Bytes{};
  Sender sender("crypto_hmac_setup", TzCmd::kHmacSetup, 4 * sizeof(uint32_t) + material.size(),
                kResponseHeader);
  sender.request().le32(ctx->id).le32(type).le32(material.size()).bytes(material);
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E kvax_crypto_hmac_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length) {
  // A zero length passes this check and is sent as a request with no data, where the digest and
  // CMAC updates would refuse it.
  if (!ctx || !data) return KVAX_BAD_ARGUMENT;
  return send_data("crypto_hmac_update", TzCmd::kHmacUpdate, *ctx, data, length);
}

KVAX_RESULT_E kvax_crypto_hmac_final(KVAX_CRYPTO_HANDLE ctx, void* mac) {
  if (!ctx || !mac) {
    KVAX_TRACE_ERROR(
        " Function: kvax_crypto_hmac_final. Result [ FAIL ]. Error:  Invalid parameter\n");
    return KVAX_BAD_ARGUMENT;
  }
  // Taken from the type recorded at setup. The caller's buffer must hold that many bytes, since no
  // capacity is passed in.
  const size_t length = digest_length(ctx->words[kHmacType]);
  Sender sender("crypto_hmac_final", TzCmd::kHmacFinal, 2 * sizeof(uint32_t),
                kResponseHeader + length);
  sender.request().le32(ctx->id);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  deliver(sender.output(), mac, nullptr);
  return result;
}

// The secure application re-arms the key at each final.
KVAX_RESULT_E kvax_crypto_hmac_reset(KVAX_CRYPTO_HANDLE ctx) {
  return ctx ? KVAX_SUCCESS : KVAX_BAD_ARGUMENT;
}

KVAX_RESULT_E kvax_crypto_hmac_deinit(KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  const auto result = deinit_context("crypto_hmac_free", TzCmd::kHmacDeinit, ctx);
  if (result == KVAX_SUCCESS) KVAX_TRACE_LOG("Function: crypto_hmac_free. Result [ PASS ].");
  return result;
}

// Computes an HMAC in a single command. An empty key or an empty input is refused here, although
// the streamed calls let both through. Returns mac, or the shared buffer when mac is null, and
// null on failure.
uint8_t* kvax_crypto_hmac(uint32_t type, const void* key, uint32_t key_length, const void* input,
                          uint32_t input_length, void* mac) {
  if (!key || key_length == 0 || !input || input_length == 0) {
    KVAX_TRACE_ERROR(" Function: kvax_crypto_hmac. Result [ FAIL ]. Error:  Invalid parameter \n");
    return nullptr;
  }
  if (init_crypto_lib() != 0) return nullptr;
  const size_t length = digest_length(type);
  Sender sender("crypto_hmac", TzCmd::kHmac, kMacOneShotHeader + key_length + input_length,
                kResponseHeader + std::max(kHmacLeastRoom, length));
  // Both lengths come before both byte runs, so the start of the input is found by adding
  // key_length to the end of the fixed fields.
  sender.request()
      .le32(type)
      .le32(key_length)
      .le32(input_length)
      .bytes(bytes_of(key, key_length))
      .bytes(bytes_of(input, input_length));
  uint8_t* out = nullptr;
  // An unknown type is still sent, but its length of 0 makes the call return null even when the
  // secure application reports success.
  if (sender.send() == KVAX_SUCCESS && length != 0) {
    // The response may be larger than the MAC, so the output is cut to length and the padding
    // never reaches the caller.
    out = deliver(sender.output(kResponseHeader, length), mac, hmac_result);
    KVAX_TRACE_LOG("Function: crypto_hmac. Result [ PASS ]\n");
  }
  KVAX_TRACE_LOG("Function: kvax_crypto_hmac.End, result [%s]\n", out ? "NOT_NULL" : "NULL");
  return out;
}

// ---- CMAC

KVAX_RESULT_E kvax_crypto_cmac_init(KVAX_CRYPTO_HANDLE* ctx) {
  return init_context("crypto_cmac_init", TzCmd::kCmacInit, KVAX_CRYPTO_ALGO_CMAC, ctx,
                      kvax_crypto_cmac_deinit);
}

// Accepts the three AES key sizes only and checks them before the context is changed or a command
// is sent.
KVAX_RESULT_E kvax_crypto_cmac_setup(KVAX_CRYPTO_HANDLE ctx, const void* key, uint32_t key_length) {
  constexpr uint32_t kKeyLengths[] = {16, 24, 32};
  if (!ctx || !key) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_cmac_setup. Result: [FAILL]  Error: Invalid parameter  \n");
    return KVAX_BAD_ARGUMENT;
  }
  const auto* found = std::find(std::begin(kKeyLengths), std::end(kKeyLengths), key_length);
  if (found == std::end(kKeyLengths)) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_cmac_setup. Result: [FAILL] Wrong key length parameter [%d]  \n",
        static_cast<int>(key_length));
    return KVAX_BAD_ARGUMENT;
  }
  // Stores 1, 2 or 3 for a key of 16, 24 or 32 bytes. A length of 24 is found at index 1 and gives
  // 2.
  ctx->words[kKeyClass] = static_cast<uint32_t>(found - std::begin(kKeyLengths)) + 1;
  constexpr uint32_t kReserved = 0;
  Sender sender("crypto_cmac_setup", TzCmd::kCmacSetup, 4 * sizeof(uint32_t) + key_length,
                kResponseHeader);
  // The zero word holds a place between the id and the key length, so it has to stay for the later
  // fields to keep their offsets.
  sender.request().le32(ctx->id).le32(kReserved).le32(key_length).bytes(bytes_of(key, key_length));
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E kvax_crypto_cmac_update(KVAX_CRYPTO_HANDLE ctx, const void* data, uint32_t length) {
  if (!ctx || !data) return KVAX_BAD_ARGUMENT;
  if (length == 0) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_cmac_update. Result: [FAILL]  Error: Invalid len parameter\n");
    return KVAX_BAD_ARGUMENT;
  }
  return send_data("crypto_cmac_update", TzCmd::kCmacUpdate, *ctx, data, length);
}

KVAX_RESULT_E kvax_crypto_cmac_final(KVAX_CRYPTO_HANDLE ctx, void* mac) {
  if (!ctx || !mac) return KVAX_BAD_ARGUMENT;
  // A CMAC has a fixed length of 16 bytes, so unlike the other finals this one needs nothing from
  // the context's words, and mac must have room for 16.
  Sender sender("crypto_cmac_final", TzCmd::kCmacFinal, 2 * sizeof(uint32_t),
                kResponseHeader + kCmacLength);
  sender.request().le32(ctx->id);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  deliver(sender.output(), mac, nullptr);
  return result;
}

// Asks the secure application to restart the context, which stays allocated. The HMAC reset, by
// contrast, sends nothing.
KVAX_RESULT_E kvax_crypto_cmac_reset(KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  return static_cast<KVAX_RESULT_E>(send_on_context("crypto_cmac_reset", TzCmd::kCmacReset, *ctx));
}

KVAX_RESULT_E kvax_crypto_cmac_deinit(KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  return deinit_context("crypto_cmac_free", TzCmd::kCmacDeinit, ctx);
}

// Computes a CMAC in a single command. The key length is only checked for zero, not against the
// sizes that setup allows, so other lengths are left for the secure application to judge.
uint8_t* kvax_crypto_cmac(uint32_t variant, const void* key, uint32_t key_length, const void* input,
                          uint32_t input_length, void* mac) {
  constexpr size_t kCmacOneShotResponse = 44;
  if (!key || key_length == 0 || !input || input_length == 0) return nullptr;
  if (init_crypto_lib() != 0) return nullptr;
  Sender sender("crypto_cmac", TzCmd::kCmac, kOneShotHeader + key_length + input_length,
                kCmacOneShotResponse);
  sender.request()
      .le32(variant)
      .le32(key_length)
      .le32(input_length)
      .bytes(bytes_of(key, key_length))
      .bytes(bytes_of(input, input_length));
  uint8_t* out = nullptr;
  if (sender.send() == KVAX_SUCCESS) {
    // The response has a fixed size of 44 bytes, but only the 16 after its header are the MAC and
    // fit the shared buffer.
    out = deliver(sender.output(kResponseHeader, kCmacLength), mac, cmac_result);
    KVAX_TRACE_LOG("Function: crypto_cmac. Result [ PASS ]\n");
  }
  KVAX_TRACE_LOG("Function: kvax_crypto_cmac.End, result [%s]\n", out ? "NOT_NULL" : "NULL");
  return out;
}

// ---- Random bytes

int32_t kvax_crypto_prng_get_data(void* buffer, uint32_t length) {
  // Failures give 0 here, not a result code; a positive value is the number of bytes written.
  if (!buffer) {
    KVAX_TRACE_ERROR(
        " Function: kvax_crypto_prng_get_data . Result: [ FAIL ] .NULL argument error\n");
    return 0;
  }
  if (length == 0) {
    KVAX_TRACE_ERROR(" Function: kvax_crypto_prng_get_data . Result: [ FAIL ] .Zero data length\n");
    return 0;
  }
  if (init_crypto_lib() != 0) return 0;
  Sender sender("crypto_prng_get_data", TzCmd::kPrng, 2 * sizeof(uint32_t), kPrngHeader + length);
  sender.request().le32(length);
  if (sender.send() != KVAX_SUCCESS) return 0;
  // The secure application says how many bytes it gave. A missing word reads as 0 and counts as a
  // failure.
  const uint32_t count = sender.reader().le32().value_or(0);
  // A count above the request is refused because the caller's buffer holds only length bytes. A
  // smaller one is accepted: 20 bytes for a request of 32 returns 20 and leaves the last 12
  // untouched.
  if (count == 0 || count > length) return 0;
  const util::Bytes data = sender.output(kPrngHeader, count);
  std::copy(data.begin(), data.end(), static_cast<uint8_t*>(buffer));
  return static_cast<int32_t>(data.size());
}
