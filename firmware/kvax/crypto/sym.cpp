// AES, DES and 3DES. Keys are generated in, imported into or exported as blobs from the secure
// application; the firmware never holds a generated key in the clear.
#include <algorithm>

#include "kvax/crypto/context.h"
#include "kvax/trace/trace.h"

// Turns symmetric encryption and key handling into commands for the secure application, with AES
// and DES sharing helpers that take the command as a parameter. A handle comes from an init, gets
// its key by generation, raw import or blob import, is then used for ECB or CBC, and ends with a
// deinit that frees it. The context here records settings such as the key size, not the key
// itself. CBC calls write an IV back to the caller, so a long message can be passed in pieces by
// reusing the same IV record.
KVAX_TRACE_SOURCE("kvax_crypto_sym", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::crypto {
namespace {

constexpr size_t kIvSize = sizeof(KVAX_CRYPTO_IV::bytes);
// Five words, 20 bytes in all, hold the command, context id, direction, length and IV flag; the
// IV's place follows, and then the input.
constexpr size_t kCipherHeader = 5 * sizeof(uint32_t) + kIvSize;
// The answer puts the IV before the data, so the data starts one IV after the response header.
constexpr size_t kCipherResponseHeader = kResponseHeader + kIvSize;
constexpr size_t kAesBlock = 16;
constexpr size_t kDesBlock = 8;
// Offset of the blob in an export response; the word with its length comes earlier, straight after
// the response header.
constexpr size_t kExportHeader = 16;
constexpr uint32_t kAesKeyLengths[] = {16, 24, 32};
constexpr size_t kDesKeyLength = 8;
constexpr size_t kDes3TwoKeyLength = 16;
constexpr size_t kDes3ThreeKeyLength = 24;

// Indexes into a context's words. Slot 0 is the key size for AES but the kind for DES, so the two
// families' handles are not interchangeable.
enum AesWord { kKeySize };
enum DesWord { kDesKind, kDesKeyParameter };

// Runs one cipher command for either family. Output must hold as many bytes as the input. The
// input is copied into the request before output is written, so both may be the same buffer.
KVAX_RESULT_E crypto_aes_des_encdec(KVAX_CRYPTO_CTX& ctx, TzCmd command, uint32_t direction,
                                    util::Bytes input, void* output, KVAX_CRYPTO_IV* iv) {
  Sender sender("crypto_aes_des_encdec", command, kCipherHeader + input.size(),
                kCipherResponseHeader + input.size());
  util::ByteWriter& request = sender.request();
  request.le32(ctx.id).le32(direction).le32(input.size()).le32(iv ? 1 : 0);
  if (iv) {
    request.bytes(iv->bytes);
  } else {
    // Without an IV its place is filled with zeros, which keeps the input at the same offset, and
    // the flag word tells the two cases apart.
    request.fill(0, kIvSize);
  }
  request.bytes(input);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  // Both outputs are empty after a failure, so neither the caller's buffer nor the IV changes
  // then.
  const util::Bytes data = sender.output(kCipherResponseHeader, input.size());
  std::copy(data.begin(), data.end(), static_cast<uint8_t*>(output));
  const util::Bytes next_iv = sender.output(kResponseHeader, kIvSize);
  // The size check keeps a short answer from replacing only part of the caller's IV.
  if (iv && next_iv.size() == kIvSize) std::copy(next_iv.begin(), next_iv.end(), iv->bytes);
  return result;
}

// Sends a raw key to the secure application. The length is not judged here; the callers fix or
// check it. The request that held the key is wiped when the sender goes out of scope.
KVAX_RESULT_E crypto_aes_des_externalkey_import(const KVAX_CRYPTO_CTX& ctx, TzCmd command,
                                                util::Bytes key) {
  Sender sender("crypto_aes_des_externalkey_import", command, 3 * sizeof(uint32_t) + key.size(),
                kResponseHeader);
  sender.request().le32(ctx.id).le32(key.size()).bytes(key);
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E crypto_aes_des_keyblob_import(const KVAX_CRYPTO_CTX& ctx, TzCmd command,
                                            const void* blob, uint32_t length) {
  Sender sender("crypto_aes_des_keyblob_import", command, 3 * sizeof(uint32_t) + length,
                kResponseHeader);
  sender.request().le32(ctx.id).le32(length).bytes(bytes_of(blob, length));
  return static_cast<KVAX_RESULT_E>(sender.send());
}

// Serves two uses. With a blob, *length is the capacity on entry and the blob's length on return.
// With a null blob it is a size query that sends a capacity of 0 and returns only the length.
KVAX_RESULT_E crypto_aes_des_keyblob_export(const KVAX_CRYPTO_CTX& ctx, TzCmd command, void* blob,
                                            uint32_t* length) {
  if (!length) {
    KVAX_TRACE_ERROR(
        "Function: crypto_aes_des_keyblob_export. Result: [ FAIL ]  Error: NULL pointer for "
        "keyblob length\n");
    return KVAX_FAILURE;
  }
  // The capacity is kept apart because *length is overwritten with the answer before the copy that
  // it has to limit.
  const uint32_t capacity = blob ? *length : 0;
  if (!blob) *length = 0;
  // A size query still needs one byte of room.
  Sender sender("crypto_aes_des_keyblob_export", command, 3 * sizeof(uint32_t),
                kExportHeader + std::max<size_t>(capacity, 1));
  sender.request().le32(ctx.id).le32(capacity);
  // The length word of the response is preset with the capacity before sending, so this has to
  // stay ahead of send().
  util::ByteWriter(sender.response().subspan(kResponseHeader)).le32(capacity);
  const auto result = static_cast<KVAX_RESULT_E>(sender.send());
  if (result != KVAX_SUCCESS) return result;
  *length = sender.reader().le32().value_or(0);
  if (blob) {
    // Never copies more than the caller's room: with a capacity of 100, a reported length of 60
    // copies 60 bytes and one of 120 copies 100.
    const util::Bytes data = sender.output(kExportHeader, std::min(*length, capacity));
    std::copy(data.begin(), data.end(), static_cast<uint8_t*>(blob));
  }
  return result;
}

// The parameter goes out unchecked, and the new key does not come back: the response has room for
// its header alone.
KVAX_RESULT_E generate_key(const char* name, TzCmd command, const KVAX_CRYPTO_CTX& ctx,
                           uint32_t parameter) {
  Sender sender(name, command, 3 * sizeof(uint32_t), kResponseHeader);
  sender.request().le32(ctx.id).le32(parameter);
  return static_cast<KVAX_RESULT_E>(sender.send());
}

KVAX_RESULT_E release(const char* name, TzCmd command, KVAX_CRYPTO_HANDLE ctx) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  const auto result = static_cast<KVAX_RESULT_E>(send_on_context(name, command, *ctx));
  // Freed whether or not the command succeeded, so the handle must not be used again after a
  // failure either.
  free_context(ctx);
  return result;
}

// The argument check in front of the shared cipher command. A null iv is allowed and means that
// none is sent; the length is not checked against the block size.
KVAX_RESULT_E cipher(KVAX_CRYPTO_HANDLE ctx, TzCmd command, uint32_t direction, const void* input,
                     void* output, size_t length, KVAX_CRYPTO_IV* iv) {
  if (!ctx || !input || !output) {
    KVAX_TRACE_ERROR(
        "Function: crypto_aes_des_encdec. Result: [ FAIL ]  Error: NULL argument parameter\n");
    return KVAX_BAD_ARGUMENT;
  }
  return crypto_aes_des_encdec(*ctx, command, direction, bytes_of(input, length), output, iv);
}

KVAX_RESULT_E import_des_key(KVAX_CRYPTO_HANDLE ctx, TzCmd command, const void* key,
                             size_t length) {
  if (!ctx || !key) return KVAX_BAD_ARGUMENT;
  return crypto_aes_des_externalkey_import(*ctx, command, bytes_of(key, length));
}

}  // namespace
}  // namespace kvax::crypto

using namespace kvax::crypto;

// ---- AES

KVAX_RESULT_E kvax_crypto_aes_init(KVAX_CRYPTO_HANDLE* ctx) {
  // The library is started before the argument is looked at, so when that fails the caller's
  // handle is left as it was and not cleared.
  if (const int32_t error = init_crypto_lib()) {
    KVAX_TRACE_ERROR("Function: %s. Result: [ FAIL ]  Error: %d on init_crypto_lib \n",
                     "kvax_crypto_aes_init", static_cast<int>(error));
    return KVAX_FAILURE;
  }
  if (!ctx) {
    KVAX_TRACE_ERROR("Function: %s. Result: [ FAIL ]  Error: NULL argument parameter\n",
                     "kvax_crypto_aes_init");
    return KVAX_BAD_ARGUMENT;
  }
  *ctx = new_context(KVAX_CRYPTO_ALGO_AES);
  if (!*ctx) {
    KVAX_TRACE_ERROR("Function: %s. Result: [ FAIL ]  Error: Memory allocation error\n",
                     "kvax_crypto_aes_init");
    return KVAX_FAILURE;
  }
  const int32_t result = send_init("crypto_aes_init", TzCmd::kAesInit, **ctx);
  // The deinit frees the record, so the handle must be cleared after it or the caller would keep a
  // dangling pointer. The init's own result is still the one returned.
  if (result != KVAX_SUCCESS) {
    kvax_crypto_aes_deinit(*ctx);
    *ctx = nullptr;
  }
  return static_cast<KVAX_RESULT_E>(result);
}

KVAX_RESULT_E kvax_crypto_aes_deinit(KVAX_CRYPTO_HANDLE ctx) {
  return release("crypto_aes_free", TzCmd::kAesFree, ctx);
}

KVAX_RESULT_E kvax_crypto_aes_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_bits) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  // Recorded before the command is sent, so the word holds the size last asked for even if the
  // generation fails.
  ctx->words[kKeySize] = key_bits;
  return generate_key("crypto_aes_generate_key", TzCmd::kAesGenerateKey, *ctx, key_bits);
}

KVAX_RESULT_E kvax_crypto_aes_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  if (!ctx || !blob) return KVAX_BAD_ARGUMENT;
  return crypto_aes_des_keyblob_import(*ctx, TzCmd::kAesKeyblobImport, blob, length);
}

KVAX_RESULT_E kvax_crypto_aes_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length) {
  // Blob may be null, which asks for the size alone, but length is needed in both uses.
  if (!ctx || !length) return KVAX_BAD_ARGUMENT;
  return crypto_aes_des_keyblob_export(*ctx, TzCmd::kAesKeyblobExport, blob, length);
}

KVAX_RESULT_E kvax_crypto_aes_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key,
                                                 uint32_t length) {
  if (!ctx || !key) return KVAX_BAD_ARGUMENT;
  // Only 16, 24 and 32 bytes pass. The length counts bytes, unlike the bits that
  // kvax_crypto_aes_generate_key takes, so a 256-bit key is 32 here.
  if (std::find(std::begin(kAesKeyLengths), std::end(kAesKeyLengths), length) ==
      std::end(kAesKeyLengths)) {
    KVAX_TRACE_ERROR(
        "Function: kvax_crypto_aes_externalkey_import. Result: [ FAIL ]  Error:  wrong key "
        "length[%d], must be: %d or %d or %d] bytes\n",
        static_cast<int>(length), static_cast<int>(kAesKeyLengths[0]),
        static_cast<int>(kAesKeyLengths[1]), static_cast<int>(kAesKeyLengths[2]));
    return KVAX_BAD_ARGUMENT;
  }
  return crypto_aes_des_externalkey_import(*ctx, TzCmd::kAesExternalKeyImport,
                                           bytes_of(key, length));
}

KVAX_RESULT_E kvax_crypto_aes_ecb_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output) {
  // Handles exactly one block, so input and output must each have 16 bytes. ECB has no chaining,
  // hence no IV.
  return cipher(ctx, TzCmd::kAesEcb, direction, input, output, kAesBlock, nullptr);
}

KVAX_RESULT_E kvax_crypto_aes_cbc_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output, uint32_t length,
                                         KVAX_CRYPTO_IV* iv) {
  return cipher(ctx, TzCmd::kAesCbc, direction, input, output, length, iv);
}

// ---- DES and 3DES

KVAX_RESULT_E kvax_crypto_des_init(KVAX_CRYPTO_HANDLE* ctx, uint32_t kind) {
  // The new context is held in a local and handed over only after the secure application has
  // accepted it, so the caller sees either a working handle or null.
  if (!ctx) return KVAX_BAD_ARGUMENT;
  *ctx = nullptr;
  if (init_crypto_lib() != 0) return KVAX_FAILURE;
  KVAX_CRYPTO_CTX* made = new_context(KVAX_CRYPTO_ALGO_DES);
  if (!made) return KVAX_FAILURE;
  made->words[kDesKind] = kind;
  // The kind travels as an extra little-endian word with the init command, which the other inits
  // do not need.
  uint8_t fields[sizeof(uint32_t)];
  util::ByteWriter(fields).le32(kind);
  if (send_init("crypto_des_init", TzCmd::kDesInit, *made, fields) != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR(
        "Function: crypto_aes_des_encdec. Result: [FAIL]  Error: cmd_result [%d], kvax_result "
        "[%d]\n",
        0, 0);
    // Nothing else would ever free it.
    kvax_crypto_des_deinit(made);
    return KVAX_FAILURE;
  }
  *ctx = made;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_crypto_des_deinit(KVAX_CRYPTO_HANDLE ctx) {
  return release("crypto_des_free", TzCmd::kDesDeinit, ctx);
}

KVAX_RESULT_E kvax_crypto_des_generate_key(KVAX_CRYPTO_HANDLE ctx, uint32_t key_bits) {
  if (!ctx) return KVAX_BAD_ARGUMENT;
  ctx->words[kDesKeyParameter] = key_bits;
  return generate_key("crypto_des_generate_key", TzCmd::kDesGenerateKey, *ctx, key_bits);
}

// Has no length parameter: exactly 8 bytes are read from key. The two 3DES imports below read 16
// and 24 in the same way, so the caller must choose the call that fits its buffer.
KVAX_RESULT_E kvax_crypto_des_externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key) {
  return import_des_key(ctx, TzCmd::kDesExternalKeyImport, key, kDesKeyLength);
}

KVAX_RESULT_E kvax_crypto_3des_2externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key) {
  return import_des_key(ctx, TzCmd::kDes3TwoKeyImport, key, kDes3TwoKeyLength);
}

KVAX_RESULT_E kvax_crypto_3des_3externalkey_import(KVAX_CRYPTO_HANDLE ctx, const void* key) {
  return import_des_key(ctx, TzCmd::kDes3ThreeKeyImport, key, kDes3ThreeKeyLength);
}

KVAX_RESULT_E kvax_crypto_des_keyblob_import(KVAX_CRYPTO_HANDLE ctx, const void* blob,
                                             uint32_t length) {
  if (!ctx || !blob) return KVAX_BAD_ARGUMENT;
  return crypto_aes_des_keyblob_import(*ctx, TzCmd::kDesKeyblobImport, blob, length);
}

KVAX_RESULT_E kvax_crypto_des_keyblob_export(KVAX_CRYPTO_HANDLE ctx, void* blob, uint32_t* length) {
  if (!ctx || !length) return KVAX_BAD_ARGUMENT;
  return crypto_aes_des_keyblob_export(*ctx, TzCmd::kDesKeyblobExport, blob, length);
}

KVAX_RESULT_E kvax_crypto_des_ecb_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output) {
  // One block of 8 bytes per call, in and out.
  return cipher(ctx, TzCmd::kDesEcb, direction, input, output, kDesBlock, nullptr);
}

// The secure application gives the IV back as it came, so the chaining value is taken here:
// the last ciphertext block, which is the input's when decrypting and the output's otherwise.
KVAX_RESULT_E kvax_crypto_des_cbc_encdec(KVAX_CRYPTO_HANDLE ctx, uint32_t direction,
                                         const void* input, void* output, uint32_t length,
                                         KVAX_CRYPTO_IV* iv) {
  uint8_t last[kDesBlock] = {};
  // With less than one block there is no last block to take, and reading at length - 8 would start
  // before the buffer.
  const bool chains = iv && input && length >= kDesBlock;
  // When decrypting, the block is saved before the cipher runs, because an output in the same
  // buffer would overwrite the ciphertext. For 24 bytes it is bytes 16 to 23.
  if (chains && direction == KVAX_CRYPTO_DECRYPT) {
    std::copy_n(static_cast<const uint8_t*>(input) + length - kDesBlock, kDesBlock, last);
  }
  const auto result = cipher(ctx, TzCmd::kDesCbc, direction, input, output, length, iv);
  if (result != KVAX_SUCCESS || !chains) return result;
  // When encrypting, the ciphertext exists only after the command, so the block is read from the
  // output.
  if (direction != KVAX_CRYPTO_DECRYPT) {
    std::copy_n(static_cast<const uint8_t*>(output) + length - kDesBlock, kDesBlock, last);
  }
  // Replaces the first 8 bytes of the IV, after the shared cipher code has copied the returned one
  // in. The next call with this iv then continues the chain.
  std::copy_n(last, kDesBlock, iv->bytes);
  return result;
}
