#include "handlers.h"
#include "hash_backend.h"
#include "kvax_rsa.h"

namespace trezlet {
namespace {

KeySelection read_selection(Exchange& x) {
  return x.in.u32() == 0 ? KeySelection::kPublic : KeySelection::kPrivate;
}

// The hash that starts at the next field. Its algorithm, if it names one, says how long it is.
Bytes peek_hash(Exchange& x, TzCryptoAlg algorithm, uint32_t stated_size) {
  auto ahead = x.in;
  const Bytes hash = ahead.take(
      algorithm == TzCryptoAlg::kNone ? stated_size : kvax_get_hash_output_length(algorithm));
  x.in.require(ahead.ok());
  return hash;
}

}  // namespace

void kvax_crypto_tz_rsa_init_func(Exchange& x) {
  const PaddingType padding{x.in.u32()};
  const uint32_t value = x.in.u32();
  x.create([&](ContextId& id) { return kvax_crypto_rsa_init(id, padding, value); });
}

void kvax_crypto_tz_rsa_generate_key_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const uint32_t size = x.in.u32();
  const uint32_t exponent = x.in.u32();
  x.answer([&] { return kvax_crypto_rsa_generate_key(id, size, exponent); });
}

// Reserved: the firmware does the public and private operations by encrypting and decrypting.
void kvax_crypto_tz_rsa_public_func(Exchange&) {}
void kvax_crypto_tz_rsa_private_func(Exchange&) {}

void kvax_crypto_tz_rsa_encrypt_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const KeySelection selection = read_selection(x);
  const Bytes in = x.in.take(x.in.u32());
  const MutableBytes out = x.out.take(rsa_key_size(id));
  x.answer([&] { return kvax_crypto_rsa_encrypt(id, selection, in, out); });
}

void kvax_crypto_tz_rsa_decrypt_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const KeySelection selection = read_selection(x);
  const uint32_t capacity = x.in.u32();
  const Bytes in = x.in.take(rsa_key_size(id));
  // A ciphertext is as long as the key: more is not one.
  x.in.require(x.in.rest().empty());
  const MutableBytes size_field = x.out.take(sizeof(uint32_t));
  const MutableBytes out = x.out.take(capacity);
  x.answer_with_size(size_field, capacity, [&](uint32_t& size) {
    return kvax_crypto_rsa_decrypt(id, selection, in, out, size);
  });
}

void kvax_crypto_tz_rsa_sign_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const KeySelection selection = read_selection(x);
  const TzCryptoAlg algorithm{x.in.u32()};
  const Bytes hash = peek_hash(x, algorithm, x.in.u32());
  const MutableBytes signature = x.out.take(rsa_key_size(id));
  x.answer([&] { return kvax_crypto_rsa_sign(id, selection, algorithm, hash, signature); });
}

void kvax_crypto_tz_rsa_verify_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const TzCryptoAlg algorithm{x.in.u32()};
  const uint32_t hash_size = x.in.u32();
  const Bytes blob = x.in.take(x.in.u32());
  const Bytes hash = peek_hash(x, algorithm, hash_size);
  x.in.take(hash_size);
  if (!x.fits()) return;

  // How long the signature must be is known only once the blob has been opened.
  const Result result = kvax_crypto_rsa_verify(id, blob, algorithm, hash, x.in.rest());
  result == Result::kBadArgument ? x.refuse() : x.reply(result);
}

void kvax_crypto_tz_rsa_external_key_import_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const PaddingType padding{x.in.u32()};
  Reader sizes(x.in.take(5 * sizeof(uint32_t)));
  RsaKeyTexts texts;
  for (Bytes* text : {&texts.n, &texts.p, &texts.q, &texts.e, &texts.d}) {
    *text = x.in.take(sizes.u32());
  }
  x.answer([&] { return kvax_crypto_rsa_externalkey_import(id, texts, padding); });
}

void kvax_crypto_tz_rsa_public_key_import_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const uint32_t modulus_size = x.in.u32();
  const uint32_t exponent_size = x.in.u32();
  const Bytes modulus = x.in.take(modulus_size);
  const Bytes exponent = x.in.take(exponent_size);
  x.answer([&] { return kvax_crypto_rsa_public_key_import(id, modulus, exponent); });
}

void kvax_crypto_tz_rsa_public_key_export_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const uint32_t modulus_capacity = x.in.u32();
  const uint32_t exponent_capacity = x.in.u32();
  const bool wanted = modulus_capacity != 0 && exponent_capacity != 0;
  Writer sizes(x.out.take(2 * sizeof(uint32_t)));
  const MutableBytes modulus = x.out.take(wanted ? modulus_capacity : 0);
  const MutableBytes exponent = x.out.take(wanted ? exponent_capacity : 0);
  x.answer([&] {
    uint32_t size = 0;
    const Result result = kvax_crypto_rsa_public_key_export(id, modulus, exponent, size);
    sizes.put_u32(size);
    sizes.put_u32(size);
    return result;
  });
}

void kvax_crypto_tz_rsa_keyblob_export_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const bool wanted = x.in.u32() != 0;
  // The sender presets this field of the response.
  const MutableBytes size_field = x.out.take(sizeof(uint32_t));
  const uint32_t capacity = load_le(size_field);
  const MutableBytes blob = x.out.take(wanted ? capacity : 0);
  if (!x.has_blob(capacity)) return;
  x.answer_with_size(size_field, capacity, [&](uint32_t& size) {
    return kvax_crypto_rsa_keyblob_export(id, blob, size);
  });
}

void kvax_crypto_tz_rsa_keyblob_import_func(Exchange& x) {
  x.import_blob(kvax_crypto_rsa_keyblob_import);
}

void kvax_crypto_tz_rsa_free_func(Exchange& x) { x.release(kvax_crypto_rsa_deinit); }

}  // namespace trezlet
