#include "ecc_domain.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include "platform/secure/runtime.h"

namespace trezlet {
namespace {

using platform::secure::EccDomain;
using platform::secure::EccValue;

// A composite passes one round with a chance of at most 1 in 4.
constexpr int kPrimeRounds = 50;
constexpr int kNoRandom = -1;

template <typename T, void (*Init)(T*), void (*Free)(T*)>
class Scoped {
 public:
  Scoped() { Init(&value_); }
  ~Scoped() { Free(&value_); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  T* get() { return &value_; }
  T* operator->() { return &value_; }

 private:
  T value_;
};

using Number = Scoped<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;
using Group = Scoped<mbedtls_ecp_group, mbedtls_ecp_group_init, mbedtls_ecp_group_free>;
using Point = Scoped<mbedtls_ecp_point, mbedtls_ecp_point_init, mbedtls_ecp_point_free>;

int random_bytes(void*, unsigned char* out, size_t size) {
  return platform::secure::qsee_prng_getdata({out, size}) == size ? 0 : kNoRandom;
}

// The value's digits come least significant first.
bool load(mbedtls_mpi* out, const EccValue& value) {
  std::array<uint8_t, sizeof value.digits> bytes{};
  for (size_t i = 0; i < value.digits.size(); ++i) {
    for (size_t byte = 0; byte < sizeof(uint32_t); ++byte) {
      bytes[i * sizeof(uint32_t) + byte] = static_cast<uint8_t>(value.digits[i] >> (8 * byte));
    }
  }
  // Without the zero digits above it: the primality test draws its witnesses as long as the number.
  return mbedtls_mpi_read_binary_le(out, bytes.data(), bytes.size()) == 0 &&
         mbedtls_mpi_shrink(out, 0) == 0;
}

bool load(Group& group, const EccDomain& domain) {
  if (!load(&group->P, domain.p) || !load(&group->A, domain.a) || !load(&group->B, domain.b) ||
      !load(&group->G.X, domain.x) || !load(&group->G.Y, domain.y) ||
      mbedtls_mpi_lset(&group->G.Z, 1) != 0 || !load(&group->N, domain.n)) {
    return false;
  }
  group->pbits = mbedtls_mpi_bitlen(&group->P);
  group->nbits = mbedtls_mpi_bitlen(&group->N);
  return true;
}

bool is_prime(const mbedtls_mpi& number) {
  return mbedtls_mpi_is_prime_ext(&number, kPrimeRounds, random_bytes, nullptr) == 0;
}

// 4a^3 + 27b^2 modulo p.
bool is_smooth(Group& group) {
  constexpr int kCubeFactor = 4, kSquareFactor = 27;
  Number cube, square, sum;
  const mbedtls_mpi& p = group->P;
  const bool computed = mbedtls_mpi_mul_mpi(cube.get(), &group->A, &group->A) == 0 &&
                        mbedtls_mpi_mod_mpi(cube.get(), cube.get(), &p) == 0 &&
                        mbedtls_mpi_mul_mpi(cube.get(), cube.get(), &group->A) == 0 &&
                        mbedtls_mpi_mul_int(cube.get(), cube.get(), kCubeFactor) == 0 &&
                        mbedtls_mpi_mul_mpi(square.get(), &group->B, &group->B) == 0 &&
                        mbedtls_mpi_mul_int(square.get(), square.get(), kSquareFactor) == 0 &&
                        mbedtls_mpi_add_mpi(sum.get(), cube.get(), square.get()) == 0 &&
                        mbedtls_mpi_mod_mpi(sum.get(), sum.get(), &p) == 0;
  return computed && mbedtls_mpi_cmp_int(sum.get(), 0) != 0;
}

// The multiplication takes the scalar's complement to the order for an even scalar, which is
// right only when the order is the base point's: with an order two above n, the odd n is taken
// as it stands.
bool has_order_n(Group& group) {
  constexpr int kAbove = 2;
  Number n;
  Point product;
  return mbedtls_mpi_copy(n.get(), &group->N) == 0 &&
         mbedtls_mpi_add_int(&group->N, &group->N, kAbove) == 0 &&
         mbedtls_ecp_mul(group.get(), product.get(), n.get(), &group->G, random_bytes, nullptr) ==
             0 &&
         mbedtls_ecp_is_zero(product.get()) == 1;
}

// (h * n - (p + 1))^2 <= 4p.
bool cofactor_fits(Group& group, uint32_t cofactor) {
  constexpr int kBoundFactor = 4;
  Number count, bound;
  return cofactor != 0 && mbedtls_mpi_mul_int(count.get(), &group->N, cofactor) == 0 &&
         mbedtls_mpi_sub_mpi(count.get(), count.get(), &group->P) == 0 &&
         mbedtls_mpi_sub_int(count.get(), count.get(), 1) == 0 &&
         mbedtls_mpi_mul_mpi(count.get(), count.get(), count.get()) == 0 &&
         mbedtls_mpi_mul_int(bound.get(), &group->P, kBoundFactor) == 0 &&
         mbedtls_mpi_cmp_mpi(count.get(), bound.get()) <= 0;
}

}  // namespace

bool is_sound_domain(const EccDomain& domain) {
  Group group;
  if (!load(group, domain) || !cofactor_fits(group, domain.cofactor)) return false;
  // The curves that the service knows are sound; their cofactor is the caller's.
  if (domain.named_curve != MBEDTLS_ECP_DP_NONE) return true;
  return is_prime(group->P) && is_smooth(group) && is_prime(group->N) && has_order_n(group);
}

}  // namespace trezlet
