// Turns a PSK and the randoms of both hellos into session keys, and computes the proof that a
// Finished carries. calculate_key_block goes from the pre-master secret to the master secret and
// on to the record keys; calculate_verify_data applies the master secret to the transcript's
// digest. Both expand their output with prf, which is built on hmac_sha256.
#define LWM2M_LOG_SOURCE "dtls"

#include "lwm2m/dtls/keys.h"

#include <mbedtls/md.h>

#include <algorithm>
#include <string_view>

#include "lwm2m/common/log.h"
#include "util/scope_exit.h"

// This one header of the library does not declare its linkage.
extern "C" {
#include <mbedtls/constant_time.h>
}

namespace lwm2m::dtls {
namespace {

// The pseudo-random function of TLS 1.2, over a seed in two parts.
bool prf(util::Bytes secret, std::string_view label_text, util::Bytes seed, util::Bytes more_seed,
         util::MutableBytes output) {
  // `chain` is A(i) in RFC 5246, section 5, and each round yields 32 bytes. The master secret of
  // 48 takes two rounds, the second cut to 16; verify data of 12 takes one.
  const util::Bytes label = util::as_bytes(label_text);
  Digest chain, block;
  if (!hmac_sha256(secret, {label, seed, more_seed}, chain)) return false;
  for (util::ByteWriter out(output); out.remaining() > 0;) {
    if (!hmac_sha256(secret, {chain, label, seed, more_seed}, block)) return false;
    // `chain` can be input and output at once, because the MAC is written after the parts have
    // been read.
    if (!hmac_sha256(secret, {chain}, chain)) return false;
    out.bytes(util::Bytes(block).first(std::min(block.size(), out.remaining())));
  }
  return true;
}

}  // namespace

void Transcript::restart() {
  mbedtls_sha256_init(&hash_);
  mbedtls_sha256_starts_ret(&hash_, /*is224=*/0);
}

void Transcript::add(util::Bytes message) {
  mbedtls_sha256_update_ret(&hash_, message.data(), message.size());
}

// Finishing ends a hash, so a copy is finished and the running one can take further messages. A
// server needs this, as it computes two Finished values.
Digest Transcript::digest() const {
  mbedtls_sha256_context copy;
  mbedtls_sha256_clone(&copy, &hash_);
  Digest result;
  mbedtls_sha256_finish_ret(&copy, result.data());
  return result;
}

bool hmac_sha256(util::Bytes key, std::initializer_list<util::Bytes> parts, Digest& mac) {
  mbedtls_md_context_t context;
  mbedtls_md_init(&context);
  const util::ScopeExit release([&] { mbedtls_md_free(&context); });
  const auto add = [&](util::Bytes part) {
    return mbedtls_md_hmac_update(&context, part.data(), part.size()) == 0;
  };
  return mbedtls_md_setup(&context, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
         mbedtls_md_hmac_starts(&context, key.data(), key.size()) == 0 &&
         std::ranges::all_of(parts, add) && mbedtls_md_hmac_finish(&context, mac.data()) == 0;
}

bool calculate_key_block(util::Bytes psk, const Random& client, const Random& server,
                         SessionKeys& keys) {
  if (psk.size() > kMaxPskLength) {
    LWM2M_ERROR("the psk was too long, for the pre master secret\n");
    return false;
  }
  Secret<2 * (sizeof(uint16_t) + kMaxPskLength)> pre_master;
  util::ByteWriter secret(pre_master);
  // The layout of RFC 4279, section 2, with zeros as long as the PSK: a key of 16 bytes gives 2 +
  // 16 + 2 + 16 = 36.
  secret.be(psk.size(), 2).fill(0, psk.size()).be(psk.size(), 2).bytes(psk);

  Secret<2 * sizeof(WriteKeys)> block;
  // The randoms change places between the two calls, as the standard has it.
  if (!secret.ok() || !prf(secret.written(), "master secret", client, server, keys.master_secret) ||
      !prf(keys.master_secret, "key expansion", server, client, block)) {
    return false;
  }
  util::ByteReader in(block);
  // Both keys precede both IVs, unlike in SessionKeys, so each field is copied by itself. Their 16
  // + 16 + 4 + 4 bytes use up the block exactly.
  const util::MutableBytes fields[] = {keys.client.key, keys.server.key, keys.client.iv,
                                       keys.server.iv};
  for (const util::MutableBytes field : fields) {
    std::ranges::copy(*in.take(field.size()), field.begin());
  }
  return true;
}

bool calculate_verify_data(const SessionKeys& keys, Role sender, const Transcript& transcript,
                           VerifyData& data) {
  // The label makes the two sides' values differ.
  const char* label = sender == Role::kClient ? "client finished" : "server finished";
  return prf(keys.master_secret, label, transcript.digest(), {}, data);
}

bool equal_secrets(util::Bytes a, util::Bytes b) {
  // The sizes must match first, since the comparison reads a.size() bytes from both.
  return a.size() == b.size() && mbedtls_ct_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lwm2m::dtls
