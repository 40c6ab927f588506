#include "handlers.h"
#include "kvax_sym.h"

namespace trezlet {
namespace {

using enum TzCmdId;

// DES uses the first half of the IV field.
constexpr size_t kIvFieldSize = 16;
constexpr uint32_t kIvPresent = 1;

void generate_key(Exchange& x, Result (*operation)(ContextId, uint32_t)) {
  const ContextId id = x.in.u32();
  const uint32_t bits = x.in.u32();
  x.answer([&] { return operation(id, bits); });
}

void run_cipher(Exchange& x, TzCryptoAlg algorithm, CipherMode mode) {
  const bool aes = algorithm == TzCryptoAlg::kAes;
  const size_t block_size = aes ? kAesBlockSize : kDesBlockSize;
  const ContextId id = x.in.u32();
  const CipherDirection direction{x.in.u32()};
  const uint32_t size = x.in.u32();
  const bool has_iv = x.in.u32() == kIvPresent;
  const Bytes iv = x.in.take(kIvFieldSize);
  const Bytes in = x.in.take(mode == CipherMode::kCbc ? size : block_size);
  const MutableBytes next_iv = x.out.take(kIvFieldSize);
  const MutableBytes out = x.out.take(in.size());

  x.answer([&] {
    has_iv ? copy_bytes(iv, next_iv) : wipe(next_iv);
    if (mode == CipherMode::kEcb) {
      return (aes ? kvax_crypto_aes_ecb_encdec : kvax_crypto_des_ecb_encdec)(id, direction, in,
                                                                             out);
    }
    const auto cbc = aes ? kvax_crypto_aes_cbc_encdec : kvax_crypto_des_cbc_encdec;
    return cbc(id, direction, in, out, next_iv.first(has_iv ? block_size : 0));
  });
}

void import_key(Exchange& x, Result (*operation)(ContextId, Bytes),
                std::optional<size_t> fixed_size = std::nullopt) {
  const ContextId id = x.in.u32();
  const uint32_t stated_size = x.in.u32();
  const Bytes key = x.in.take(fixed_size.value_or(stated_size));
  x.answer([&] { return operation(id, key); });
}

}  // namespace

void kvax_crypto_tz_aes_init_func(Exchange& x) { x.create(kvax_crypto_aes_init); }

void kvax_crypto_tz_des_init_func(Exchange& x) {
  const uint32_t value = x.in.u32();
  x.create([&](ContextId& id) { return kvax_crypto_des_init(id, value); });
}

void kvax_crypto_tz_aes_generate_key_func(Exchange& x) {
  generate_key(x, kvax_crypto_aes_generate_key);
}

void kvax_crypto_tz_des_generate_key_func(Exchange& x) {
  generate_key(x, kvax_crypto_des_generate_key);
}

void kvax_crypto_tz_aes_des_enc_dec_func(Exchange& x) {
  switch (x.command()) {
    case AES_CBC_ENCDEC_ID:
      return run_cipher(x, TzCryptoAlg::kAes, CipherMode::kCbc);
    case AES_ECB_ENCDEC_ID:
      return run_cipher(x, TzCryptoAlg::kAes, CipherMode::kEcb);
    case DES_CBC_ENCDEC_ID:
      return run_cipher(x, TzCryptoAlg::kDes, CipherMode::kCbc);
    case DES_ECB_ENCDEC_ID:
      return run_cipher(x, TzCryptoAlg::kDes, CipherMode::kEcb);
    default:
      return x.reply(Status::kWrongHandler, Result::kFailed);
  }
}

void kvax_crypto_tz_aes_des_external_key_import_func(Exchange& x) {
  switch (x.command()) {
    case AES_EXTERNAL_KEY_IMPORT_ID:
      return import_key(x, kvax_crypto_aes_externalkey_import);
    case DES_EXTERNAL_KEY_IMPORT_ID:
      return import_key(x, kvax_crypto_des_externalkey_import, kDesKeySize);
    case DES_3_2_EXTERNAL_KEY_IMPORT_ID:
      return import_key(x, kvax_crypto_des_externalkey_import, 2 * kDesKeySize);
    case DES_3_3_EXTERNAL_KEY_IMPORT_ID:
      return import_key(x, kvax_crypto_des_externalkey_import, 3 * kDesKeySize);
    default:
      return x.reply(Status::kWrongHandler, Result::kFailed);
  }
}

void kvax_crypto_tz_aes_des_keyblob_import_func(Exchange& x) {
  x.import_blob(x.command() == AES_KEYBLOB_IMPORT_ID ? kvax_crypto_aes_keyblob_import
                                                     : kvax_crypto_des_keyblob_import);
}

void kvax_crypto_tz_aes_des_keyblob_export_func(Exchange& x) {
  const auto operation = x.command() == AES_KEYBLOB_EXPORT_ID ? kvax_crypto_aes_keyblob_export
                                                              : kvax_crypto_des_keyblob_export;
  const ContextId id = x.in.u32();
  const MutableBytes size_field = x.out.take(sizeof(uint32_t));
  const MutableBytes blob = x.out.take(x.in.u32());
  x.answer_with_size(size_field, blob.size(),
                     [&](uint32_t& size) { return operation(id, blob, size); });
}

void kvax_crypto_tz_aes_free_func(Exchange& x) { x.release(kvax_crypto_aes_deinit); }

void kvax_crypto_tz_des_free_func(Exchange& x) { x.release(kvax_crypto_des_deinit); }

}  // namespace trezlet
