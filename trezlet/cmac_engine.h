// AES-CMAC (RFC 4493) on an AES context of the engine's own, which shows in the context table.
#pragma once

#include "kvax_sym.h"

namespace trezlet {

constexpr size_t kCmacSize = kAesBlockSize;

// The engine's codes; 0 is success. CMAC_ID reports them as its status.
constexpr int32_t kCmacBadInput = -24832;
constexpr int32_t kCmacNoMemory = -24960;
constexpr int32_t kCmacBlockFailed = -25344;
constexpr int32_t kCmacKeyRefused = -25728;

struct CmacState;
void sw_cipher_cmac_free(CmacState* state);

struct FreeCmacState {
  void operator()(CmacState* state) const { sw_cipher_cmac_free(state); }
};
using CmacEngine = std::unique_ptr<CmacState, FreeCmacState>;

int32_t sw_cipher_cmac_init(CmacEngine& out);
int32_t sw_cipher_cmac_setup(CmacState* state, Bytes key);
int32_t sw_cipher_cmac_update(CmacState* state, Bytes data);
// Both leave the engine ready for another message under the same key.
int32_t sw_cipher_cmac_finish(CmacState* state, MutableBytes mac);
void sw_cipher_cmac_reset(CmacState* state);

int32_t sw_cipher_cmac(Bytes key, Bytes data, MutableBytes mac);

}  // namespace trezlet
