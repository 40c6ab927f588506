// The common library's elliptic-curve service, for any curve y^2 = x^3 + ax + b over a prime field
// of up to 521 bits.
#pragma once

#include <array>

#include "platform/secure/runtime.h"

#pragma GCC visibility push(default)
namespace platform::secure {

struct EccValue {
  std::array<uint32_t, 18> digits;  // least significant first
};

struct EccPoint {
  EccValue x;
  EccValue y;
  uint32_t flag;  // the owner's: the service never looks at it
};

struct EccSignature {
  EccValue r;
  EccValue s;
};

struct EccDomain {
  EccValue p, a, b, x, y, n;
  uint32_t cofactor;
  uint32_t named_curve;  // the service's own: non-zero when it has faster code for this curve
};

// Hexadecimal texts.
struct EccDomainTexts {
  const char *p, *a, *b, *x, *y, *n;
};

// What a converted value stands for. This service stores all kinds alike.
enum class EccValueKind : uint32_t {
  kPublicX = 1,
  kPublicY = 2,
  kPrivate = 6,
  kSignatureR = 8,
  kSignatureS = 9,
};

// Refuses a base point that is not on the curve.
int qsee_SW_GENERIC_ECC_init(EccDomain* domain, const EccDomainTexts& texts, uint32_t cofactor);

// Big-endian bytes, padded on the left. Both conversions fail when the number does not fit.
int qsee_SW_GENERIC_ECC_binary_to_bigval(EccValue* value, Bytes bytes, const EccDomain& domain,
                                         EccValueKind kind);
int qsee_SW_GENERIC_ECC_bigval_to_binary(MutableBytes bytes, const EccValue& value,
                                         const EccDomain& domain, EccValueKind kind);

int qsee_SW_GENERIC_ECC_keypair_generate(EccValue* private_key, EccPoint* public_key,
                                         const EccDomain& domain);
bool qsee_SW_GENERIC_ECC_affine_point_on_curve(const EccPoint& point, const EccDomain& domain);
// Refuses a peer that is not on the curve.
int qsee_SW_GENERIC_ECDH_shared_key_derive(EccValue* secret, const EccValue& private_key,
                                           const EccPoint& peer, const EccDomain& domain);
int qsee_SW_GENERIC_ECDSA_sign(Bytes hash, const EccValue& private_key, EccSignature* signature,
                               const EccDomain& domain);
int qsee_SW_GENERIC_ECDSA_verify(Bytes hash, const EccPoint& public_key,
                                 const EccSignature& signature, const EccDomain& domain);

}  // namespace platform::secure
#pragma GCC visibility pop
