#include "platform/secure/ecc.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>

#include "number.h"

namespace platform::secure {
namespace {

using Group = Scoped<mbedtls_ecp_group, mbedtls_ecp_group_init, mbedtls_ecp_group_free>;
using Point = Scoped<mbedtls_ecp_point, mbedtls_ecp_point_init, mbedtls_ecp_point_free>;

bool load(mbedtls_mpi* out, const EccValue& value) { return read_digits(out, value.digits); }

bool store(const mbedtls_mpi* number, EccValue& out) { return write_digits(number, out.digits); }

bool load(mbedtls_ecp_point* out, const EccValue& x, const EccValue& y) {
  return load(&out->X, x) && load(&out->Y, y) && mbedtls_mpi_lset(&out->Z, 1) == 0;
}

// The group's field `h` is not the cofactor: it marks constants that must not be freed.
bool load(Group& group, const EccDomain& domain) {
  if (domain.named_curve != MBEDTLS_ECP_DP_NONE) {
    return mbedtls_ecp_group_load(group, mbedtls_ecp_group_id(domain.named_curve)) == 0;
  }
  if (!load(&group->P, domain.p) || !load(&group->A, domain.a) || !load(&group->B, domain.b) ||
      !load(&group->G, domain.x, domain.y) || !load(&group->N, domain.n)) {
    return false;
  }
  group->pbits = mbedtls_mpi_bitlen(&group->P);
  group->nbits = mbedtls_mpi_bitlen(&group->N);
  return true;
}

bool is_odd_above_three(const mbedtls_mpi& number) {
  return mbedtls_mpi_get_bit(&number, 0) == 1 && mbedtls_mpi_cmp_int(&number, 3) > 0 &&
         mbedtls_mpi_bitlen(&number) <= MBEDTLS_ECP_MAX_BITS;
}

bool is_plausible(Group& group) {
  return is_odd_above_three(group->P) && is_odd_above_three(group->N) &&
         mbedtls_mpi_cmp_mpi(&group->A, &group->P) < 0 &&
         mbedtls_mpi_cmp_mpi(&group->B, &group->P) < 0 &&
         mbedtls_ecp_check_pubkey(group, &group->G) == 0;
}

// With the same base point on both curves, the same p and b imply the same a.
mbedtls_ecp_group_id find_named_curve(Group& group) {
  for (const auto* id = mbedtls_ecp_grp_id_list(); *id != MBEDTLS_ECP_DP_NONE; ++id) {
    Group named;
    if (mbedtls_ecp_group_load(named, *id) == 0 && mbedtls_mpi_cmp_mpi(&named->P, &group->P) == 0 &&
        mbedtls_mpi_cmp_mpi(&named->B, &group->B) == 0 &&
        mbedtls_mpi_cmp_mpi(&named->N, &group->N) == 0 &&
        mbedtls_ecp_point_cmp(&named->G, &group->G) == 0) {
      return *id;
    }
  }
  return MBEDTLS_ECP_DP_NONE;
}

bool parse(const char* text, EccValue& value) { return *text && parse_hex(text, value.digits); }

}  // namespace

int qsee_SW_GENERIC_ECC_init(EccDomain* domain, const EccDomainTexts& texts, uint32_t cofactor) {
  *domain = {.cofactor = cofactor};
  Group group;
  if (!parse(texts.p, domain->p) || !parse(texts.a, domain->a) || !parse(texts.b, domain->b) ||
      !parse(texts.x, domain->x) || !parse(texts.y, domain->y) || !parse(texts.n, domain->n) ||
      !load(group, *domain) || !is_plausible(group)) {
    return kRefused;
  }
  domain->named_curve = find_named_curve(group);
  return kSuccess;
}

int qsee_SW_GENERIC_ECC_binary_to_bigval(EccValue* value, Bytes bytes, const EccDomain&,
                                         EccValueKind) {
  Mpi number;
  return status_of(mbedtls_mpi_read_binary(number, bytes.data(), bytes.size()) == 0 &&
                   store(number, *value));
}

int qsee_SW_GENERIC_ECC_bigval_to_binary(MutableBytes bytes, const EccValue& value,
                                         const EccDomain&, EccValueKind) {
  Mpi number;
  return status_of(load(number, value) &&
                   mbedtls_mpi_write_binary(number, bytes.data(), bytes.size()) == 0);
}

int qsee_SW_GENERIC_ECC_keypair_generate(EccValue* private_key, EccPoint* public_key,
                                         const EccDomain& domain) {
  Group group;
  Mpi d;
  Point q;
  return status_of(
      load(group, domain) && mbedtls_ecp_gen_keypair(group, d, q, random_bytes, nullptr) == 0 &&
      store(d, *private_key) && store(&q->X, public_key->x) && store(&q->Y, public_key->y));
}

bool qsee_SW_GENERIC_ECC_affine_point_on_curve(const EccPoint& point, const EccDomain& domain) {
  Group group;
  Point q;
  return load(group, domain) && load(q, point.x, point.y) &&
         mbedtls_ecp_check_pubkey(group, q) == 0;
}

int qsee_SW_GENERIC_ECDH_shared_key_derive(EccValue* secret, const EccValue& private_key,
                                           const EccPoint& peer, const EccDomain& domain) {
  Group group;
  Mpi d, z;
  Point q;
  return status_of(load(group, domain) && load(d, private_key) && load(q, peer.x, peer.y) &&
                   mbedtls_ecp_check_pubkey(group, q) == 0 &&
                   mbedtls_ecdh_compute_shared(group, z, q, d, random_bytes, nullptr) == 0 &&
                   store(z, *secret));
}

int qsee_SW_GENERIC_ECDSA_sign(Bytes hash, const EccValue& private_key, EccSignature* signature,
                               const EccDomain& domain) {
  Group group;
  Mpi d, r, s;
  return status_of(
      !hash.empty() && load(group, domain) && load(d, private_key) &&
      mbedtls_ecdsa_sign(group, r, s, d, hash.data(), hash.size(), random_bytes, nullptr) == 0 &&
      store(r, signature->r) && store(s, signature->s));
}

int qsee_SW_GENERIC_ECDSA_verify(Bytes hash, const EccPoint& public_key,
                                 const EccSignature& signature, const EccDomain& domain) {
  Group group;
  Mpi r, s;
  Point q;
  return status_of(!hash.empty() && load(group, domain) && load(q, public_key.x, public_key.y) &&
                   mbedtls_ecp_check_pubkey(group, q) == 0 && load(r, signature.r) &&
                   load(s, signature.s) &&
                   mbedtls_ecdsa_verify(group, hash.data(), hash.size(), q, r, s) == 0);
}

}  // namespace platform::secure
