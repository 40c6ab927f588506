// Elliptic-curve keys, ECDH and ECDSA on a curve that the caller supplies. A context needs its
// domain before it can have keys.
#pragma once

#include "bytes.h"
#include "protocol.h"

namespace trezlet {

// The most that a key, a peer's coordinate or a shared secret takes.
constexpr size_t kEccKeySize = 32;
constexpr size_t kCoordinateRoom = 33;
constexpr size_t kEccBlobSize = 224;
constexpr size_t kSharedSecretRoom = 80;

// All but the cofactor, which is a little-endian word, are hexadecimal texts.
enum class DomainParameter : uint8_t { kP, kA, kB, kX, kY, kN, kCofactor };
constexpr size_t kDomainParameters = 7;
using DomainFields = std::array<Bytes, kDomainParameters>;

// A public key. The coordinates are big-endian and equally long; the flag word is only carried.
struct PublicPoint {
  uint32_t flag = 0;
  Bytes x, y;
};

// The point in a 76-byte point record, the form in which a stored item holds one.
std::optional<PublicPoint> parse_point_record(Bytes record);

Result kvax_crypto_ecc_init(ContextId& id, uint32_t value);
Result kvax_crypto_ecc_deinit(ContextId id);

Result kvax_crypto_ecc_dp_init(ContextId id, const DomainFields& fields);
// Builds the domain once all seven parameters have come.
Result kvax_crypto_ecc_dp_import(ContextId id, DomainParameter parameter, Bytes value);

Result kvax_crypto_ecc_keypair_generate(ContextId id);
Result kvax_crypto_ecc_public_key_import(ContextId id, const PublicPoint& point);
Result kvax_crypto_ecc_private_key_import(ContextId id, Bytes key);
Result kvax_crypto_ecc_keyblob_import(ContextId id, Bytes blob);

// The length of a coordinate, a private key and half a signature: that of the last key to come.
uint32_t ecc_key_size(ContextId id);

// `x` and `y` are ecc_key_size() long.
Result kvax_crypto_ecc_public_key_export(ContextId id, uint32_t& flag, MutableBytes x,
                                         MutableBytes y);
Result kvax_crypto_ecc_private_key_export(ContextId id, MutableBytes key, uint32_t& size);

// An empty blob buffer asks only for the size. The secret is wrapped without its leading zeros.
Result kvax_crypto_ecc_keyblob_export(ContextId id, MutableBytes blob, uint32_t& size);
Result kvax_crypto_ecdh_shared_key_derive(ContextId id, const PublicPoint& peer, MutableBytes blob,
                                          uint32_t& size);

// A signature is r, then s.
Result kvax_crypto_ecdsa_sign(ContextId id, Bytes hash, MutableBytes signature);
Result kvax_crypto_ecdsa_verify(ContextId id, Bytes hash, const std::optional<PublicPoint>& signer,
                                Bytes signature);

}  // namespace trezlet
