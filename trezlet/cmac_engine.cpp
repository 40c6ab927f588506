/*
 * Computes AES-CMAC over a message that may arrive in pieces. Updates gather bytes into a block of
 * 16, and a full block that another byte follows is XORed into the chain and encrypted; finish
 * masks the last block with a derived subkey and folds it the same way. Init comes first, then
 * setup with a key, then the updates. A CmacEngine owns the state, and its deleter also gives back
 * the AES context.
 */
#include "cmac_engine.h"

#include "log.h"

namespace trezlet {

using CmacBlock = Secret<kAesBlockSize>;

struct CmacState : HeapObject {
  ContextId aes = 0;
  CmacBlock chain;
  // The newest block is held back, because the last one of a message is treated differently.
  CmacBlock unprocessed;
  size_t unprocessed_size = 0;
};

namespace {

constexpr uint8_t kPolynomial = 0x87;
constexpr uint8_t kPaddingStart = 0x80;

void log_start(const char* function) {
  kvax_qsee_log(LogLevel::kDebug, "[TZA] Function: {%s} TZA_DEBUG Function:{%s}  START\n", function,
                function);
}

// The default argument is evaluated at the call, so the log names the function that called
// failed().
int32_t failed(int32_t code, const char* what, const char* function = __builtin_FUNCTION()) {
  kvax_qsee_log(LogLevel::kError, "[TZA] Function: {%s} %s [%d]", function, what, code);
  return code;
}

void cmac_xor_block(CmacBlock& block, const CmacBlock& other) {
  for (size_t i = 0; i < block.size(); ++i) block[i] ^= other[i];
}

// Doubles in GF(2^128), without a branch on the secret top bit.
void cmac_multiply_by_u(CmacBlock& block) {
  // The shift drops the top bit, so it is read first. -overflow is 0 or -1, a mask that keeps none
  // or all of 0x87: 0x80 followed by fifteen zeros becomes fifteen zeros and 0x87.
  const int overflow = block.front() >> 7;
  for (size_t i = 0; i + 1 < block.size(); ++i) {
    block[i] = static_cast<uint8_t>(block[i] << 1 | block[i + 1] >> 7);
  }
  block.back() = static_cast<uint8_t>(block.back() << 1 ^ (kPolynomial & -overflow));
}

int32_t cmac_aes_encrypt_decrypt(const CmacState& state, CmacBlock& block) {
  const Result result =
      kvax_crypto_aes_ecb_encdec(state.aes, CipherDirection::kEncrypt, block, block);
  return result == Result::kOk ? 0 : failed(kCmacBlockFailed, "SW_ERR_CIPHER_AUTH_FAILED");
}

int32_t fold_unprocessed(CmacState& state) {
  cmac_xor_block(state.chain, state.unprocessed);
  state.unprocessed.fill(0);
  state.unprocessed_size = 0;
  return cmac_aes_encrypt_decrypt(state, state.chain);
}

// The subkey is the encryption of a zero block, doubled once for a full last block and twice for a
// padded one. A tail of 5 bytes gets 0x80 at index 5; the bytes after it are already zero, because
// folding and resetting clear the block.
int32_t fold_last_block(CmacState& state) {
  CmacBlock subkey;
  if (const int32_t error = cmac_aes_encrypt_decrypt(state, subkey)) {
    TZ_LOG_FUNCTION(kError, "call to cmac_generate_subkeys() failed. crypto_result = %d", error);
    return error;
  }
  cmac_multiply_by_u(subkey);
  if (state.unprocessed_size < kAesBlockSize) {
    state.unprocessed[state.unprocessed_size] = kPaddingStart;
    cmac_multiply_by_u(subkey);
  }
  cmac_xor_block(state.unprocessed, subkey);
  const int32_t error = fold_unprocessed(state);
  if (error) TZ_LOG_FUNCTION(kError, "call to cmac_aes_encrypt_decrypt() fail");
  return error;
}

}  // namespace

int32_t sw_cipher_cmac_init(CmacEngine& out) {
  log_start(__func__);
  auto state = make<CmacState>();
  if (!state) return failed(kCmacNoMemory, "Memory allocation error");
  if (kvax_crypto_aes_init(state->aes) != Result::kOk) {
    return failed(kCmacNoMemory, "kvax_crypto_aes_init failed");
  }
  // The engine takes over only once the AES context exists, so a failure above never leads to
  // sw_cipher_cmac_free and its deinit.
  out.reset(state.release());
  return 0;
}

void sw_cipher_cmac_free(CmacState* state) {
  log_start(__func__);
  kvax_crypto_aes_deinit(state->aes);
  delete state;
}

int32_t sw_cipher_cmac_setup(CmacState* state, Bytes key) {
  log_start(__func__);
  if (kvax_crypto_aes_externalkey_import(state->aes, key) != Result::kOk) {
    return failed(kCmacKeyRefused, "kvax_crypto_aes_externalkey_import failed");
  }
  return 0;
}

int32_t sw_cipher_cmac_update(CmacState* state, Bytes data) {
  log_start(__func__);
  if (!state || data.empty()) return failed(kCmacBadInput, "SW_ERR_CIPHER_BAD_INPUT_DATA");
  for (const uint8_t byte : data) {
    // A full block waits until one more byte arrives: 16 bytes cause no fold, the 17th causes the
    // first.
    if (state->unprocessed_size == kAesBlockSize) {
      if (const int32_t error = fold_unprocessed(*state)) return error;
    }
    state->unprocessed[state->unprocessed_size++] = byte;
  }
  return 0;
}

int32_t sw_cipher_cmac_finish(CmacState* state, MutableBytes mac) {
  log_start(__func__);
  if (!state || mac.size() < kCmacSize) {
    return failed(kCmacBadInput, "SW_ERR_CIPHER_BAD_INPUT_DATA");
  }
  const int32_t error = fold_last_block(*state);
  if (!error) copy_bytes(state->chain, mac);
  // Clears the message after success and failure alike, while the key stays in the AES context.
  // The argument check above returns before this and leaves the message as it was.
  sw_cipher_cmac_reset(state);
  return error;
}

void sw_cipher_cmac_reset(CmacState* state) {
  log_start(__func__);
  state->chain.fill(0);
  state->unprocessed.fill(0);
  state->unprocessed_size = 0;
}

int32_t sw_cipher_cmac(Bytes key, Bytes data, MutableBytes mac) {
  log_start(__func__);
  CmacEngine engine;
  if (const int32_t error = sw_cipher_cmac_init(engine)) {
    return failed(error, "sw_cipher_cmac_init");
  }
  if (const int32_t error = sw_cipher_cmac_setup(engine.get(), key)) {
    return failed(error, "sw_cipher_cmac_setup");
  }
  if (const int32_t error = sw_cipher_cmac_update(engine.get(), data)) {
    return failed(error, "sw_cipher_cmac_update");
  }
  if (const int32_t error = sw_cipher_cmac_finish(engine.get(), mac)) {
    return failed(error, "sw_cipher_cmac_finish");
  }
  return 0;
}

}  // namespace trezlet
