#include "context.h"
#include "handlers.h"
#include "kvax_crypto.h"
#include "log.h"
#include "secure_ms.h"

namespace trezlet {

void kvax_crypto_tz_prng_get_data_func(Exchange& x) {
  const MutableBytes count_field = x.out.take(sizeof(uint32_t));
  const MutableBytes bytes = x.out.take(x.in.u32());
  if (!x.fits()) return;
  const uint32_t count = kvax_crypto_prng_get_data(bytes);
  store_le(count_field, count);
  x.reply(Status::kOk, count != 0 ? Result::kOk : Result::kFailed);
}

void kvax_crypto_tz_crypto_key_export_func(Exchange& x) {
  const MutableBytes size_field = x.out.take(sizeof(uint32_t));
  const MutableBytes material = x.out.take(x.in.u32());
  const Bytes blob = x.in.take(x.in.u32());
  x.answer_with_size(size_field, material.size(),
                     [&](uint32_t& size) { return kvax_crypto_key_export(blob, material, size); });
}

void kvax_crypto_tz_crypto_get_algo_func(Exchange& x) {
  x.out.put_u32(static_cast<uint32_t>(kvax_crypto_get_algo(x.in.u32())));
  x.reply(Result::kOk);
}

void kvax_crypto_tz_crypto_get_log_func(Exchange& x) {
  x.out.put_u32(kvax_get_log(x.out.take(kLogSize)));
  x.reply(Result::kOk);
}

void kvax_secure_ms_tee_cmd_func(Exchange& x) {
  const MutableBytes program = x.in.take(x.in.u32());
  const MutableBytes capacity_field = x.out.take(sizeof(uint32_t));
  if (!x.fits()) return;
  const MutableBytes output = x.out.rest();
  store_le(capacity_field, static_cast<uint32_t>(output.size()));
  const uint32_t code = secure_ms_run(program, output);
  x.reply(code == 0 ? Status::kProgramDone : Status::kProgramFailed, static_cast<Result>(code));
}

}  // namespace trezlet
