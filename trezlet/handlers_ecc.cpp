#include "handlers.h"
#include "kvax_ecc.h"

namespace trezlet {
namespace {

constexpr uint8_t kPointGiven = 1;

PublicPoint read_point(Exchange& x) {
  const uint32_t flag = x.in.u32();
  const uint32_t size = x.in.u32();
  x.in.require(size <= kCoordinateRoom);
  return {flag, x.in.take(size), x.in.take(size)};
}

}  // namespace

void kvax_crypto_tz_ecc_init_func(Exchange& x) {
  const uint32_t value = x.in.u32();
  x.create([&](ContextId& id) { return kvax_crypto_ecc_init(id, value); });
}

void kvax_crypto_tz_ecc_dp_init_func(Exchange& x) {
  const ContextId id = x.in.u32();
  Reader sizes(x.in.take(kDomainParameters * sizeof(uint32_t)));
  DomainFields fields;
  for (Bytes& field : fields) field = x.in.take(sizes.u32());
  x.answer([&] { return kvax_crypto_ecc_dp_init(id, fields); });
}

void kvax_crypto_tz_ecc_dp_import_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const uint32_t size = x.in.u32();
  const DomainParameter parameter{x.in.u8()};
  const Bytes value = x.in.take(size);
  x.answer([&] { return kvax_crypto_ecc_dp_import(id, parameter, value); });
}

void kvax_crypto_tz_ecc_keypair_generate_func(Exchange& x) {
  const ContextId id = x.in.u32();
  x.answer([&] { return kvax_crypto_ecc_keypair_generate(id); });
}

void kvax_crypto_tz_ecdh_sharedkey_derive_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const bool wanted = x.in.u16() != 0;
  const PublicPoint peer = read_point(x);
  const MutableBytes size_field = x.out.take(sizeof(uint16_t));
  // The size query says 80, but a sender that knows better need only have room for the secret.
  const size_t room = std::clamp(x.out.rest().size(), kEccKeySize, kSharedSecretRoom);
  const MutableBytes blob = x.out.take(wanted ? room : 0);
  x.answer_with_size(size_field, 0, [&](uint32_t& size) {
    return kvax_crypto_ecdh_shared_key_derive(id, peer, blob, size);
  });
}

void kvax_crypto_tz_ecdsa_sign_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const MutableBytes signature = x.out.take(x.in.u32());
  const Bytes hash = x.in.take(x.in.u32());
  x.answer([&] { return kvax_crypto_ecdsa_sign(id, hash, signature); });
}

void kvax_crypto_tz_ecdsa_verify_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const bool has_signer = x.in.u8() == kPointGiven;
  const uint32_t hash_size = x.in.u32();
  const uint32_t signature_size = x.in.u32();
  const Bytes hash = x.in.take(hash_size);
  const Bytes signature = x.in.take(signature_size);
  const auto signer = has_signer ? std::optional(read_point(x)) : std::nullopt;
  x.answer([&] { return kvax_crypto_ecdsa_verify(id, hash, signer, signature); });
}

void kvax_crypto_tz_ecc_public_key_import_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const PublicPoint point = read_point(x);
  x.answer([&] { return kvax_crypto_ecc_public_key_import(id, point); });
}

void kvax_crypto_tz_ecc_private_key_import_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const Bytes key = x.in.take(x.in.u16());
  x.answer([&] { return kvax_crypto_ecc_private_key_import(id, key); });
}

void kvax_crypto_tz_ecc_private_key_export_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const MutableBytes size_field = x.out.take(sizeof(uint16_t));
  const MutableBytes key = x.out.take(x.in.u16());
  x.answer_with_size(size_field, key.size(), [&](uint32_t& size) {
    return kvax_crypto_ecc_private_key_export(id, key, size);
  });
}

void kvax_crypto_tz_ecc_public_key_export_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const uint32_t size = ecc_key_size(id);
  Writer header(x.out.take(2 * sizeof(uint32_t)));
  const MutableBytes point_x = x.out.take(size);
  const MutableBytes point_y = x.out.take(size);
  x.answer([&] {
    uint32_t flag = 0;
    const Result result = kvax_crypto_ecc_public_key_export(id, flag, point_x, point_y);
    header.put_u32(flag);
    header.put_u32(result == Result::kOk ? size : 0);
    return result;
  });
}

void kvax_crypto_tz_ecc_keyblob_import_func(Exchange& x) {
  x.import_blob(kvax_crypto_ecc_keyblob_import);
}

void kvax_crypto_tz_ecc_keyblob_export_func(Exchange& x) {
  const ContextId id = x.in.u32();
  const bool wanted = x.in.u16() != 0;
  const MutableBytes size_field = x.out.take(sizeof(uint16_t));
  const MutableBytes blob = x.out.take(wanted ? kEccBlobSize : 0);
  x.answer_with_size(size_field, 0, [&](uint32_t& size) {
    return kvax_crypto_ecc_keyblob_export(id, blob, size);
  });
}

void kvax_crypto_tz_ecc_free_func(Exchange& x) { x.release(kvax_crypto_ecc_deinit); }

}  // namespace trezlet
