#include "context.h"
#include "handlers.h"
#include "kvax_cmac.h"
#include "kvax_hmac.h"
#include "kvax_md.h"

namespace trezlet {
namespace {

void update(Exchange& x, Result (*operation)(ContextId, Bytes)) {
  const ContextId id = x.in.u32();
  const Bytes data = x.in.take(x.in.u32());
  x.answer([&] { return operation(id, data); });
}

// The fields that HMAC_ID and CMAC_ID share.
struct MacRequest {
  explicit MacRequest(Exchange& x) : algorithm{x.in.u32()} {
    const uint32_t key_size = x.in.u32();
    const uint32_t data_size = x.in.u32();
    key = x.in.take(key_size);
    data = x.in.take(data_size);
  }

  TzCryptoAlg algorithm;
  Bytes key;
  Bytes data;
};

}  // namespace

void kvax_crypto_tz_md_init_func(Exchange& x) { x.create(kvax_crypto_md_init); }

void kvax_crypto_tz_md_setup_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const TzCryptoAlg algorithm{x.in.u32()};
  x.answer([&] { return kvax_crypto_md_setup(id, algorithm); });
}

void kvax_crypto_tz_md_update_func(Exchange& x) { update(x, kvax_crypto_md_update); }

void kvax_crypto_tz_md_final_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const MutableBytes digest = x.out.take(kvax_get_hash_output_length(tz_crypto_find_alg_by_id(id)));
  x.answer([&] { return kvax_crypto_md_final(id, digest); });
}

void kvax_crypto_tz_md_func(Exchange& x) {
  const TzCryptoAlg algorithm{x.in.u32()};
  const Bytes data = x.in.take(x.in.u32());
  const MutableBytes digest = x.out.take(kvax_get_hash_output_length(algorithm));
  x.answer([&] { return kvax_crypto_md(algorithm, data, digest); });
}

void kvax_crypto_tz_md_free_func(Exchange& x) { x.release(kvax_crypto_md_deinit); }

void kvax_crypto_tz_hmac_init_func(Exchange& x) { x.create(kvax_crypto_hmac_init); }

void kvax_crypto_tz_hmac_setup_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const TzCryptoAlg algorithm{x.in.u32()};
  const Bytes key = x.in.take(x.in.u32());
  x.answer([&] { return kvax_crypto_hmac_setup(id, algorithm, key); });
}

void kvax_crypto_tz_hmac_update_func(Exchange& x) { update(x, kvax_crypto_hmac_update); }

void kvax_crypto_tz_hmac_final_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const MutableBytes mac = x.out.take(hmac_output_size(id));
  x.answer([&] { return kvax_crypto_hmac_final(id, mac); });
}

void kvax_crypto_tz_hmac_func(Exchange& x) {
  const MacRequest request(x);
  const MutableBytes mac = x.out.take(kvax_get_hash_output_length(request.algorithm));
  x.answer([&] { return kvax_crypto_hmac(request.algorithm, request.key, request.data, mac); });
}

// Reserved: a final step already makes the context ready for the next message.
void kvax_crypto_tz_hmac_reset_func(Exchange&) {}

void kvax_crypto_tz_hmac_free_func(Exchange& x) { x.release(kvax_crypto_hmac_deinit); }

void kvax_crypto_tz_cmac_init_func(Exchange& x) { x.create(kvax_crypto_cmac_init); }

void kvax_crypto_tz_cmac_setup_func(Exchange& x) {
  const ContextId id = x.in.u32();
  x.in.u32();  // reserved
  const Bytes key = x.in.take(x.in.u32());
  x.answer([&] { return kvax_crypto_cmac_setup(id, key); });
}

void kvax_crypto_tz_cmac_update_func(Exchange& x) { update(x, kvax_crypto_cmac_update); }

void kvax_crypto_tz_cmac_final_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const MutableBytes mac = x.out.take(kCmacSize);
  x.answer([&] { return kvax_crypto_cmac_final(id, mac); });
}

void kvax_crypto_tz_cmac_func(Exchange& x) {
  const MacRequest request(x);
  const MutableBytes mac = x.out.take(kCmacSize);
  if (!x.fits()) return;
  const Result result = kvax_crypto_cmac(request.key, request.data, mac);
  x.reply(result == Result::kOk ? Status::kOk : Status{cmac_last_error()}, result);
}

void kvax_crypto_tz_cmac_reset_func(Exchange& x) {
  const ContextId id = x.in.u32();
  x.answer([&] { return kvax_crypto_cmac_reset(id); });
}

void kvax_crypto_tz_cmac_free_func(Exchange& x) { x.release(kvax_crypto_cmac_deinit); }

}  // namespace trezlet
