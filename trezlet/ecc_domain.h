// Whether a curve that a caller supplies makes a group in which a signature tells a key's own point
// from any other.
#pragma once

#include "platform/secure/ecc.h"

namespace trezlet {

// A field of prime size p; a curve without a singular point (4a^3 + 27b^2 is not 0 modulo p); an
// order n that is prime, with n times the base point the point at infinity; and a cofactor h whose
// h * n lies within the bounds that the field's size sets on the count of the curve's points
// (|h * n - (p + 1)| <= 2 * sqrt(p)). The base point being on the curve, and the numbers below p,
// the domain's own set-up has checked.
bool is_sound_domain(const platform::secure::EccDomain& domain);

}  // namespace trezlet
