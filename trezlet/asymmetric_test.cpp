// RSA and ECC, through the loaded image.
#include <mbedtls/ecp.h>
#include <mbedtls/rsa.h>

#include <set>
#include <tuple>

#include "support/trezlet/fixture.h"

namespace trezlet::testing {
namespace {

using ::testing::IsEmpty;

enum Padding : size_t { kPkcs1, kOaep, kPss, kPssAnySalt, kRaw };
enum Selection : size_t { kPublic, kPrivate };

const std::map<std::string, size_t> kHashNames = {
    {"1", kSha1}, {"224", kSha224}, {"256", kSha256}, {"384", kSha384}, {"512", kSha512}};

class Rsa : public Trezlet {
 protected:
  Response import(size_t padding, const std::string& n, const std::string& p, const std::string& q,
                  const std::string& e, const std::string& d) {
    return call(RSA_EXTERNAL_KEY_IMPORT_ID, {id_, padding, n.size(), p.size(), q.size(), e.size(),
                                             d.size(), text(n + p + q + e + d)});
  }

  // Returns the key's size.
  size_t import(size_t padding, const Vector& v) {
    const auto& key = v.values;
    EXPECT_TRUE(import(padding, key.at("Modulus"), key.at("Prime 1"), key.at("Prime 2"),
                       key.at("Public exponent"), key.at("Exponent"))
                    .ok());
    return v["Modulus"].size();
  }

  // The first cases of each key. They run from 1024 to 1031 bits, and on to 1536 and 2048.
  static std::vector<Vector> sample(const std::string& file, const std::string& last) {
    std::vector<Vector> cases = read_pkcs1_vectors("asymmetric/RSA/" + file, last);
    std::map<Data, int> seen;
    std::erase_if(cases, [&](const Vector& v) { return ++seen[v["Modulus"]] > 3; });
    return cases;
  }

  Data sign(size_t algorithm, const Data& hash, size_t size) {
    return call(RSA_SIGN_ID, {id_, kPrivate, algorithm, hash.size(), hash}, size).output();
  }

  Response verify(size_t algorithm, const Data& hash, const Data& signature,
                  const Data& blob = {}) {
    return call(RSA_VERIFY_ID, {id_, algorithm, hash.size(), blob.size(), blob, hash, signature});
  }

  Data decrypt(size_t selection, const Data& in, size_t room) {
    const Response response = call(RSA_DECRYPT_ID, {id_, selection, room, in}, room + 5);
    return response.output(16, response.word(12));
  }

  Response export_blob(size_t capacity = 1136) {
    return exchange(request(RSA_KEYBLOB_EXPORT_ID, {id_, capacity}),
                    Data(12) + u32(capacity) + Data(capacity + 1));
  }

  static std::string openssl_verify(const Data& n, const Data& e, const Data& hash,
                                    const Data& signature, const std::string& options = "") {
    const Data key = der_public_key(hex("06092a864886f70d0101010500"),
                                    der_sequence(der_integer(n) + der_integer(e)));
    const Data said = openssl(
        "pkeyutl -verify -pubin -inkey key -in hash -sigfile sig -pkeyopt digest:sha256 " + options,
        {{"key", key}, {"hash", hash}, {"sig", signature}});
    return {said.begin(), said.end()};
  }

  ContextId id_ = create(RSA_INIT_ID, {kPkcs1, 0});
  const Data hash_ = counting(32);
};

TEST_F(Rsa, SignaturesMatchPublishedVectors) {
  for (const Vector& v : sample("pkcs1v15sign-vectors.txt", "Signature")) {
    const Data hash = digest(kSha1, v["Message to be signed"]);
    EXPECT_EQ(sign(kSha1, hash, import(kPkcs1, v)), v["Signature"]);
    EXPECT_TRUE(verify(kSha1, hash, v["Signature"]).ok());
  }
}

TEST_F(Rsa, DecryptionMatchesPublishedVectors) {
  const std::pair<size_t, const char*> files[] = {{kPkcs1, "pkcs1v15crypt-vectors.txt"},
                                                  {kOaep, "pkcs-1v2-1d2-vec/oaep-vect.txt"}};
  for (const auto& [padding, file] : files) {
    for (const Vector& v : sample(file, "Encryption")) {
      import(padding, v);
      EXPECT_EQ(decrypt(kPrivate, v["Encryption"], v["Message"].size()), v["Message"]) << file;
    }
  }
}

TEST_F(Rsa, VerificationMatchesPublishedVectors) {
  for (const Vector& v : read_vectors("asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp", "Result")) {
    const size_t algorithm = kHashNames.at(v.values.at("SHAAlg").substr(3));
    ASSERT_TRUE(import(kPkcs1, v.values.at("n"), "", "", v.values.at("e"), "").ok());
    EXPECT_EQ(verify(algorithm, digest(algorithm, v["Msg"]), v["S"]).outcome(),
              v.passes() && algorithm != kSha224 ? kDone : kFailed)
        << v.section;
  }
}

// Signed outside, with a salt of the given length and SHA-256 for both hash and mask.
Data pss_signature(const Vector& key, const Data& hash, int salt) {
  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
  const auto number = [&](const char* name) { return key[name]; };
  const Data n = number("Modulus"), e = number("Public exponent"), d = number("Exponent"),
             p = number("Prime 1"), q = number("Prime 2");
  EXPECT_EQ(mbedtls_rsa_import_raw(&rsa, n.data(), n.size(), p.data(), p.size(), q.data(), q.size(),
                                   d.data(), d.size(), e.data(), e.size()),
            0);
  EXPECT_EQ(mbedtls_rsa_complete(&rsa), 0);
  const auto random = [](void*, unsigned char* out, size_t size) {
    std::fill_n(out, size, 0x5A);
    return 0;
  };
  Data signature(n.size());
  EXPECT_EQ(mbedtls_rsa_rsassa_pss_sign_ext(&rsa, random, nullptr, MBEDTLS_MD_SHA256,
                                            static_cast<unsigned>(hash.size()), hash.data(), salt,
                                            signature.data()),
            0);
  mbedtls_rsa_free(&rsa);
  return signature;
}

TEST_F(Rsa, PssVerifiesOnlyTheSaltLengthThatItsPaddingNames) {
  const Vector key = sample("pkcs1v15sign-vectors.txt", "Signature").front();
  for (const int salt : {0, 20, 31, 32, 33, 62}) {
    const Data signature = pss_signature(key, hash_, salt);
    import(kPss, key);
    EXPECT_EQ(verify(kSha256, hash_, signature).outcome(), salt == 32 ? kDone : kFailed) << salt;
    import(kPssAnySalt, key);
    EXPECT_EQ(verify(kSha256, hash_, signature).outcome(), kDone) << salt;
  }
  // Published cases have a salt of 10 bytes, whatever their hash.
  for (const Vector& v : read_vectors("asymmetric/RSA/FIPS_186-2/SigVerPSS_186-3.rsp", "Result")) {
    const size_t algorithm = kHashNames.at(v.values.at("SHAAlg").substr(3));
    if (algorithm == kSha224) continue;
    ASSERT_TRUE(import(kPssAnySalt, v.values.at("n"), "", "", v.values.at("e"), "").ok());
    const Data hash = digest(algorithm, v["Msg"]);
    EXPECT_EQ(verify(algorithm, hash, v["S"]).outcome(), v.passes() ? kDone : kFailed) << v.section;
    ASSERT_TRUE(import(kPss, v.values.at("n"), "", "", v.values.at("e"), "").ok());
    EXPECT_EQ(verify(algorithm, hash, v["S"]).outcome(), kFailed) << v.section;
  }
}

TEST_F(Rsa, AKeyWithoutItsPrimesFindsThemAndSignsAndDecrypts) {
  for (const Vector& v : sample("pkcs1v15sign-vectors.txt", "Signature")) {
    const auto& key = v.values;
    ASSERT_TRUE(
        import(kPkcs1, key.at("Modulus"), "", "", key.at("Public exponent"), key.at("Exponent"))
            .ok());
    const Data hash = digest(kSha1, v["Message to be signed"]);
    EXPECT_EQ(sign(kSha1, hash, v["Modulus"].size()), v["Signature"]);
  }
  const Vector v = sample("pkcs1v15crypt-vectors.txt", "Encryption").front();
  const auto& key = v.values;
  ASSERT_TRUE(
      import(kPkcs1, key.at("Modulus"), "", "", key.at("Public exponent"), key.at("Exponent"))
          .ok());
  EXPECT_EQ(decrypt(kPrivate, v["Encryption"], v["Message"].size()), v["Message"]);
}

TEST_F(Rsa, InputsLongerThanTheKeyAreRefused) {
  const Vector v = sample("pkcs1v15crypt-vectors.txt", "Encryption").front();
  import(kPkcs1, v);
  const Data message = v["Message"], secret = v["Encryption"];
  const size_t room = message.size();
  for (const size_t extra : {1u, 8u}) {
    EXPECT_EQ(call(RSA_DECRYPT_ID, {id_, kPrivate, room, secret + Data(extra)}, room + 5).outcome(),
              kTooShort)
        << extra;
  }
  const Vector signed_case = sample("pkcs1v15sign-vectors.txt", "Signature").front();
  import(kPkcs1, signed_case);
  const Data hash = digest(kSha1, signed_case["Message to be signed"]);
  EXPECT_TRUE(verify(kSha1, hash, signed_case["Signature"]).ok());
  for (const size_t extra : {1u, 8u}) {
    EXPECT_EQ(verify(kSha1, hash, signed_case["Signature"] + Data(extra)).outcome(), kTooShort)
        << extra;
  }
}

TEST_F(Rsa, EncryptsUpToEachPaddingsLimitWithEitherKey) {
  const Vector key = sample("pkcs1v15sign-vectors.txt", "Signature").front();
  for (const auto& [padding, limit] : {std::pair{kPkcs1, 117u}, {kOaep, 86u}, {kRaw, 128u}}) {
    import(padding, key);
    for (const size_t selection : {kPublic, kPrivate}) {
      const Data message = counting(limit);
      const Data secret = call(RSA_ENCRYPT_ID, {id_, selection, limit, message}, 128).output();
      EXPECT_EQ(decrypt(!selection, secret, limit), message);
      EXPECT_EQ(decrypt(!selection, secret, limit - 1), Data{});
    }
    EXPECT_EQ(call(RSA_ENCRYPT_ID, {id_, kPublic, limit + 1, Data(limit + 1)}, 128).outcome(),
              kFailed);
  }
  EXPECT_EQ(call(RSA_ENCRYPT_ID, {id_, kPublic, 1, spare_}, 127).outcome(), kTooShort);
  EXPECT_EQ(call(RSA_DECRYPT_ID, {id_, kPrivate, 128, Data(127)}, 133).outcome(), kTooShort);
}

TEST_F(Rsa, SignsWithPssAndWithoutPaddingOrHashAlgorithm) {
  const Vector key = sample("pkcs1v15sign-vectors.txt", "Signature").front();
  for (const size_t padding : {kPss, kPssAnySalt}) {
    EXPECT_THAT(openssl_verify(key["Modulus"], key["Public exponent"], hash_,
                               sign(kSha256, hash_, import(padding, key)),
                               "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"),
                HasSubstr("Success"));
  }
  for (const auto& [padding, algorithm] :
       {std::pair{kPss, kSha256}, {kRaw, kSha256}, {kPkcs1, kNoHash}}) {
    const Data signature = sign(algorithm, hash_, import(padding, key));
    EXPECT_EQ(verify(algorithm, hash_, signature).outcome(), kDone);
    EXPECT_EQ(verify(algorithm, counting(32, 2), signature).outcome(), kFailed);
    EXPECT_EQ(verify(algorithm, hash_, part(signature, 1)).outcome(), kTooShort);
  }
  EXPECT_EQ(call(RSA_SIGN_ID, {id_, kPrivate, kSha256, 1, hash_}, 128).outcome(), kDone);
  EXPECT_EQ(call(RSA_SIGN_ID, {id_, kPrivate, kSha512, 32, hash_}, 128).outcome(), kTooShort);
  EXPECT_EQ(call(RSA_SIGN_ID, {id_, kPublic, kSha256, 32, hash_}, 128).outcome(), kFailed);
}

TEST_F(Rsa, GeneratedKeySurvivesARestartInItsBlobAndSignsForOpenssl) {
  EXPECT_EQ(call(RSA_GENERATE_KEY_ID, {id_, 128, 65536}).outcome(), kFailed);
  ASSERT_TRUE(call(RSA_GENERATE_KEY_ID, {id_, 128, 65537}).ok());
  const Data size_query = request(RSA_KEYBLOB_EXPORT_ID, {id_, 0});
  EXPECT_EQ(exchange(size_query, Data(12) + u32(1) + spare_).output(12, 4), u32(1136));
  EXPECT_EQ(exchange(size_query, Data(17)).outcome(), kTooShort);
  const Data blob = export_blob().output(16, 1136);

  restart();
  id_ = create(RSA_INIT_ID, {kPkcs1, 0});
  ASSERT_TRUE(call(RSA_KEYBLOB_IMPORT_ID, {id_, blob.size(), blob}).ok());
  const Data signature = sign(kSha256, hash_, 128);
  EXPECT_EQ(call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 0, 0}, 9).output(12, 8), u32(137) + u32(137));
  EXPECT_EQ(call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 100, 137}, 245).outcome(), kFailed);
  const Response exported = call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 140, 137}, 285);
  const Data n = exported.output(20, 137), e = exported.output(160);
  ASSERT_EQ(e, hex("010001") + Data(126) + u32(1) + u32(0));
  EXPECT_THAT(openssl_verify({n.rend() - 128, n.rend()}, hex("010001"), hash_, signature),
              HasSubstr("Success"));

  id_ = create(RSA_INIT_ID, {kPkcs1, 0});
  EXPECT_TRUE(verify(kSha256, hash_, signature, blob).ok());
  EXPECT_EQ(verify(kSha256, hash_, signature).outcome(), kFailed);
  ASSERT_TRUE(call(RSA_PUBLIC_KEY_IMPORT_ID, {id_, 137, 137, n, e}).ok());
  EXPECT_TRUE(verify(kSha256, hash_, signature).ok());
  EXPECT_EQ(sign(kSha256, hash_, 128), Data{});
}

TEST_F(Rsa, KeysAreNeitherTruncatedNorTrusted) {
  for (const Vector& v : sample("pkcs1v15sign-vectors.txt", "Signature")) {
    const size_t size = import(kPkcs1, v);
    const Data blob = export_blob().output(16, 1136);
    EXPECT_EQ(call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 137, 137}, 282).ok(), size <= 129);
    ASSERT_EQ(blob.empty(), size > 129);
    if (blob.empty()) continue;
    EXPECT_TRUE(verify(kSha1, digest(kSha1, v["Message to be signed"]), v["Signature"], blob).ok());
  }

  const auto record = [](size_t count) { return Data(129, 0xFF) + u32(count) + u32(0); };
  const auto import_blob = [&](size_t length, size_t size, size_t count) {
    const Data blob = wrap(join({0, length, 1, record(1), 0, size, record(count), Data(10)}));
    return call(RSA_KEYBLOB_IMPORT_ID, {id_, blob.size(), blob}).outcome();
  };
  // Lengths that fit, but numbers that make no key, and no private exponent.
  EXPECT_EQ(import_blob(128, 128, 32), kFailed);
  EXPECT_EQ(import_blob(4096, 128, 32), kFailed);
  EXPECT_EQ(import_blob(128, 130, 32), kFailed);
  EXPECT_EQ(import_blob(128, 128, 34), kFailed);
  EXPECT_EQ(call(RSA_PUBLIC_KEY_IMPORT_ID, {id_, 137, 137, record(34), record(1)}).outcome(),
            kFailed);
  EXPECT_EQ(import(kPkcs1, "12G4", "", "", "3", "").outcome(), kFailed);
  EXPECT_EQ(import(kPkcs1, std::string(1034, 'F'), "", "", "3", "").outcome(), kFailed);
  EXPECT_EQ(export_blob().outcome(), kFailed);
}

// A blob can be spliced from pieces of others; a piece of another key must not come back as one of
// its public numbers. Each case puts other bytes into one number of a real key's blob.
TEST_F(Rsa, ABlobWhoseNumbersDoNotMakeOneKeyIsRefused) {
  ASSERT_TRUE(call(RSA_GENERATE_KEY_ID, {id_, 64, 65537}).ok());
  const Data blob = export_blob().output(16, 1136);
  const Data record = unwrap(blob);
  // type, length, then a byte count and a 137-byte record for each present number.
  std::vector<size_t> numbers;
  for (size_t at = 8, index = 0; index < 8 && at + 4 <= record.size(); ++index) {
    const size_t count = record[at] | record[at + 1] << 8;
    numbers.push_back(count ? at + 4 : 0);
    at += 4 + (count ? 137 : 0);
  }
  const char* const kNames[] = {"e", "d", "n", "p", "q", "qInv", "dP", "dQ"};
  size_t tried = 0;
  for (size_t index = 0; index < numbers.size(); ++index) {
    if (numbers[index] == 0) continue;
    Data spliced = record;
    for (size_t i = 0; i < 16; ++i) spliced[numbers[index] + i] ^= 0x5A;
    const Data forged = wrap(spliced);
    EXPECT_EQ(call(RSA_KEYBLOB_IMPORT_ID, {id_, forged.size(), forged}).outcome(), kFailed)
        << kNames[index];
    EXPECT_EQ(call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 137, 137}, 282).outcome(), kFailed);
    ++tried;
  }
  EXPECT_GE(tried, 5u);
  ASSERT_TRUE(call(RSA_KEYBLOB_IMPORT_ID, {id_, blob.size(), blob}).ok());
  const Data real_e = call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 137, 137}, 282).output(157, 137);

  // Bytes past a number's digit count are no part of it, and do not come back with it.
  Data padded = record;
  for (size_t i = 0; i < 16; ++i) padded[numbers[0] + 64 + i] ^= 0x5A;
  const Data forged = wrap(padded);
  ASSERT_TRUE(call(RSA_KEYBLOB_IMPORT_ID, {id_, forged.size(), forged}).ok());
  EXPECT_EQ(call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 137, 137}, 282).output(157, 137), real_e);

  // A blob of a public key alone: nothing in it vouches for its numbers.
  const Response exported = call(RSA_PUBLIC_KEY_EXPORT_ID, {id_, 137, 137}, 282);
  const ContextId public_only = create(RSA_INIT_ID, {kPkcs1, 0});
  ASSERT_TRUE(call(RSA_PUBLIC_KEY_IMPORT_ID,
                   {public_only, 137, 137, exported.output(20, 137), exported.output(157, 137)})
                  .ok());
  const Data public_blob = exchange(request(RSA_KEYBLOB_EXPORT_ID, {public_only, 1136}),
                                    Data(12) + u32(1136) + Data(1137))
                               .output(16, 1136);
  EXPECT_EQ(call(RSA_KEYBLOB_IMPORT_ID, {id_, public_blob.size(), public_blob}).outcome(), kFailed);
}

const std::map<std::string, mbedtls_ecp_group_id> kCurves = {
    {"P-192", MBEDTLS_ECP_DP_SECP192R1},
    {"P-224", MBEDTLS_ECP_DP_SECP224R1},
    {"P-256", MBEDTLS_ECP_DP_SECP256R1},
    {"brainpoolP256r1", MBEDTLS_ECP_DP_BP256R1}};

// The texts p, a, b, x, y and n, and the cofactor's word.
std::vector<Data> domain_of(const std::string& curve) {
  mbedtls_ecp_group group;
  mbedtls_ecp_group_init(&group);
  mbedtls_ecp_group_load(&group, kCurves.at(curve));
  mbedtls_mpi minus_three;
  mbedtls_mpi_init(&minus_three);
  mbedtls_mpi_sub_int(&minus_three, &group.P, 3);
  std::vector<Data> fields;
  for (const mbedtls_mpi* number : {&group.P, group.A.p ? &group.A : &minus_three, &group.B,
                                    &group.G.X, &group.G.Y, &group.N}) {
    char digits[80];
    size_t size;
    mbedtls_mpi_write_string(number, 16, digits, sizeof digits, &size);
    fields.push_back(text(digits));
  }
  fields.push_back(u32(1));
  mbedtls_mpi_free(&minus_three);
  mbedtls_ecp_group_free(&group);
  return fields;
}

class Ecc : public Trezlet {
 protected:
  // Starts over with a context that has only this domain.
  Response set_domain(const std::vector<Data>& fields) {
    call(ECC_DEINIT_ID, {id_});
    id_ = create(ECC_INIT_ID, {2});
    Data sizes, values;
    for (const Data& field : fields) {
      sizes = sizes + u32(field.size());
      values = values + field;
    }
    return call(ECC_DP_INIT_ID, {id_, sizes, values});
  }

  static Data point(const Data& x, const Data& y) {
    const size_t size = std::max(x.size(), y.size());
    return join({7, size, Data(size - x.size()), x, Data(size - y.size()), y});
  }

  bool import_private(const Data& key) {
    return call(ECC_PRIVATE_KEY_IMPORT_ID, {id_, u16(key.size()), key}).ok();
  }

  Data agree(const Data& peer) {
    const Response response = call(ECDH_SHAREDKEY_DERIVE_ID, {id_, u16(80), peer}, 82);
    return response.ok() ? unwrap(response.output(14, response.bytes[12])) : Data{};
  }

  Response verify(const Data& hash, const Data& signature, const Data& signer = {}) {
    return call(ECDSA_VERIFY_ID,
                {id_, u8(!signer.empty()), hash.size(), signature.size(), hash, signature, signer});
  }

  ContextId id_ = 0;
  const Data hash_ = counting(32);
  const Vector brainpool_ = read_vectors("asymmetric/ECDH/brainpool.txt", "x_Z").front();
};

TEST_F(Ecc, VerificationOnAKeylessContextMatchesPublishedVectors) {
  for (const Vector& v : read_vectors("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp", "Result")) {
    const std::string curve = v.section.substr(0, 5);
    if (!kCurves.contains(curve)) continue;
    ASSERT_TRUE(set_domain(domain_of(curve)).ok());
    const Data hash = digest(kHashNames.at(v.section.substr(10)), v["Msg"]);
    EXPECT_EQ(verify(hash, v["R"] + v["S"], point(v["Qx"], v["Qy"])).outcome(),
              v.passes() ? kDone : kFailed)
        << v.section;
  }
}

TEST_F(Ecc, PublicKeyValidationMatchesPublishedVectors) {
  for (const Vector& v : read_vectors("asymmetric/ECDSA/FIPS_186-3/PKV.rsp", "Result")) {
    if (!kCurves.contains(v.section)) continue;
    const Data key = point(v["Qx"], v["Qy"]);
    ASSERT_TRUE(set_domain(domain_of(v.section)).ok());
    EXPECT_EQ(call(ECC_PUBLIC_KEY_IMPORT_ID, {id_, key}).ok(), v.passes());
    EXPECT_EQ(call(ECC_PUBLIC_KEY_EXPORT_ID, {id_}, 76).output(12, key.size()),
              v.passes() ? key : Data{});
  }
}

TEST_F(Ecc, AgreementMatchesPublishedVectorsWithoutLeadingZeros) {
  ASSERT_TRUE(set_domain(domain_of("P-256")).ok());
  for (const std::string role : {"init", "resp"}) {
    const auto file = "asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_" + role;
    for (const Vector& v : read_vectors(file + ".fax", "Result")) {
      if (!v.section.starts_with("EC ")) continue;
      ASSERT_TRUE(import_private(v["dsIUT"]));
      const Data secret = agree(point(v["QsCAVSx"], v["QsCAVSy"]));
      Data expected = v["Z"];
      while (expected[0] == 0) expected = part(expected, 1) + spare_;
      // The reasons 1 and 2 put the peer off the curve.
      const char reason = v.values.at("Result")[3];
      EXPECT_EQ(secret == expected, v.passes());
      EXPECT_EQ(secret.empty(), !v.passes() && (reason == '1' || reason == '2'));
    }
  }

  // With the private key 1, the secret is the peer's x: here 5, whose zeros are dropped.
  const Data y = hex("459243b9aa581806fe913bce99817ade11ca503c64d9a3c533415c083248fbcc");
  ASSERT_TRUE(import_private(u8(1)));
  EXPECT_EQ(agree(point(u8(5), y)), u8(5) + Data(15));
}

TEST_F(Ecc, AgreesOnACurveOfTheCallersOwnSentPieceByPiece) {
  // Another base point makes it a curve that the platform has no code for.
  std::vector<Data> domain = domain_of("brainpoolP256r1");
  const Data peer = point(brainpool_["x_qB"], brainpool_["y_qB"]);
  for (const bool own : {false, true}) {
    if (own) domain[3] = text(brainpool_.values.at("x_qA"));
    if (own) domain[4] = text(brainpool_.values.at("y_qA"));
    id_ = create(ECC_INIT_ID, {2});
    for (size_t i = 0; i < domain.size(); ++i) {
      EXPECT_FALSE(import_private(brainpool_["dA"]));
      ASSERT_TRUE(call(ECC_DP_IMPORT_ID, {id_, domain[i].size(), u8(i), domain[i]}).ok());
    }
    ASSERT_TRUE(import_private(brainpool_["dA"]));
    EXPECT_EQ(agree(peer), brainpool_["x_Z"]);
  }
  EXPECT_EQ(call(ECDH_SHAREDKEY_DERIVE_ID, {id_, u16(0), peer}, 3).output(12, 2), u16(80));
  EXPECT_EQ(call(ECDH_SHAREDKEY_DERIVE_ID, {id_, u16(32), peer}, 34).output(12, 2), u16(32));
  EXPECT_EQ(call(ECC_PRIVATE_KEY_EXPORT_ID, {id_, u16(64)}, 66).output(12, 34),
            u16(32) + brainpool_["dA"]);
  ASSERT_TRUE(call(ECC_KEYPAIR_GENERATE_ID, {id_}).ok());
  EXPECT_TRUE(verify(hash_, call(ECDSA_SIGN_ID, {id_, 64, 32, hash_}, 64).output()).ok());
}

TEST_F(Ecc, GeneratedKeysSurviveARestartInTheirBlobsAndSignForOpenssl) {
  const std::pair<const char*, const char*> curves[] = {
      {"P-256", "06082a8648ce3d030107"}, {"brainpoolP256r1", "06092b2403030208010107"}};
  for (const auto& [curve, object_id] : curves) {
    ASSERT_TRUE(set_domain(domain_of(curve)).ok());
    ASSERT_TRUE(call(ECC_KEYPAIR_GENERATE_ID, {id_}).ok());
    const Data xy = call(ECC_PUBLIC_KEY_EXPORT_ID, {id_}, 72).output(20);
    EXPECT_EQ(call(ECC_KEYBLOB_EXPORT_ID, {id_, u16(0)}, 3).output(12, 2), u16(224));
    const Data blob = call(ECC_KEYBLOB_EXPORT_ID, {id_, u16(1)}, 226).output(14);

    restart();
    ASSERT_TRUE(set_domain(domain_of(curve)).ok());
    const Data too_long = wrap(u32(34) + part(unwrap(blob), 4));
    EXPECT_EQ(call(ECC_KEYBLOB_IMPORT_ID, {id_, 224, too_long}).outcome(), kFailed);
    ASSERT_TRUE(call(ECC_KEYBLOB_IMPORT_ID, {id_, 224, blob}).ok());
    EXPECT_EQ(call(ECDSA_SIGN_ID, {id_, 63, 32, hash_}, 63).outcome(), kFailed);
    const Data rs = call(ECDSA_SIGN_ID, {id_, 64, 32, hash_}, 64).output();
    EXPECT_EQ(verify(hash_, rs).outcome(), kDone);
    EXPECT_EQ(verify(hash_, part(rs, 0, 63)).outcome(), kFailed);

    const Data key = der_public_key(hex("06072a8648ce3d0201") + hex(object_id), u8(4) + xy);
    const Data signature = der_sequence(der_integer(part(rs, 0, 32)) + der_integer(part(rs, 32)));
    EXPECT_EQ(openssl("pkeyutl -verify -pubin -inkey key -in hash -sigfile sig",
                      {{"key", key}, {"hash", hash_}, {"sig", signature}}),
              text("Signature Verified Successfully\n"));
  }
}

// A blob's public point must be the one that its private key makes, or a piece of another key
// spliced into the point would come back from its export.
TEST_F(Ecc, ABlobWhosePointIsNotItsKeysOwnIsRefused) {
  ASSERT_TRUE(set_domain(domain_of("P-256")).ok());
  ASSERT_TRUE(call(ECC_KEYPAIR_GENERATE_ID, {id_}).ok());
  const Data blob = call(ECC_KEYBLOB_EXPORT_ID, {id_, u16(1)}, 226).output(14);
  const Data point_of_blob = call(ECC_PUBLIC_KEY_EXPORT_ID, {id_}, 72).output(20);
  const Data record = unwrap(blob);
  ASSERT_TRUE(call(ECC_KEYPAIR_GENERATE_ID, {id_}).ok());
  const Data other = unwrap(call(ECC_KEYBLOB_EXPORT_ID, {id_, u16(1)}, 226).output(14));

  // Key length, x (72), y (72), flag word, private key (72).
  const auto with = [&](size_t at, const Data& piece) {
    Data forged = record;
    std::copy(piece.begin(), piece.end(), forged.begin() + at);
    return wrap(forged);
  };
  const std::pair<const char*, Data> forgeries[] = {
      {"a piece in x", with(4 + 8, Data(16, 0x5A))},
      {"a piece in y", with(76 + 8, Data(16, 0x5A))},
      {"another key's point", with(4, part(other, 4, 144))},
      {"another key's private key", with(152, part(other, 152, 72))},
      {"a private key of zero", with(152, Data(72))},
      {"a private key above the order", with(152, Data(72, 0xFF))},
  };
  for (const auto& [name, forged] : forgeries) {
    EXPECT_EQ(call(ECC_KEYBLOB_IMPORT_ID, {id_, 224, forged}).outcome(), kFailed) << name;
  }
  ASSERT_TRUE(call(ECC_KEYBLOB_IMPORT_ID, {id_, 224, blob}).ok());
  EXPECT_EQ(call(ECC_PUBLIC_KEY_EXPORT_ID, {id_}, 72).output(20), point_of_blob);
}

// A number of a blob's record: 72 bytes, least significant first.
Data blob_value(Data big_endian) {
  std::reverse(big_endian.begin(), big_endian.end());
  big_endian.resize(72);
  return big_endian;
}

// y^2 = x^3 + x + 7 over 1019, whose 1057 points, 7 times 151, (1, 3) makes.
std::vector<Data> small_curve(const char* x, const char* y, const char* n) {
  return {text("3FB"), text("1"), text("7"), text(x), text(y), text(n), u32(1)};
}

// x and y of j * G on y^2 = x^3 + x + 5 over 65519, whose base point (38720, 25184) has the prime
// order 16363: each as the 72 bytes of a blob's record.
Data multiple_on_small_curve(uint32_t j) {
  mbedtls_ecp_group group;
  mbedtls_ecp_point point;
  mbedtls_mpi scalar;
  mbedtls_ecp_group_init(&group);
  mbedtls_ecp_point_init(&point);
  mbedtls_mpi_init(&scalar);
  mbedtls_mpi_lset(&group.P, 65519);
  mbedtls_mpi_lset(&group.A, 1);
  mbedtls_mpi_lset(&group.B, 5);
  mbedtls_ecp_point_read_string(&group.G, 10, "38720", "25184");
  mbedtls_mpi_lset(&group.N, 16363);
  group.pbits = mbedtls_mpi_bitlen(&group.P);
  group.nbits = mbedtls_mpi_bitlen(&group.N);
  mbedtls_mpi_lset(&scalar, j);
  const auto random = [](void*, unsigned char* out, size_t size) {
    std::fill_n(out, size, 0x3C);
    return 0;
  };
  EXPECT_EQ(mbedtls_ecp_mul(&group, &point, &scalar, &group.G, random, nullptr), 0);
  Data xy(2 * 72);
  mbedtls_mpi_write_binary_le(&point.X, xy.data(), 72);
  mbedtls_mpi_write_binary_le(&point.Y, xy.data() + 72, 72);
  mbedtls_mpi_free(&scalar);
  mbedtls_ecp_point_free(&point);
  mbedtls_ecp_group_free(&group);
  return xy;
}

// The import signs with the blob's private key d and verifies with its point. On a curve of the
// caller's own whose base point has an order m that divides n but is far below it, that passes
// for a point j * G exactly when j = d modulo m: the outcomes would give up d modulo m, and a few
// such curves all of a block of another blob spliced into d.
TEST_F(Ecc, ImportsOnACurveWithASmallSubgroupTellNothingOfAKey) {
  // n is 16363 times 2^255 - 19, above any key.
  ASSERT_TRUE(set_domain({text("FFEF"), text("1"), text("5"), text("9740"), text("6260"),
                          text("1ff57ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                               "b418f"),
                          u32(1)})
                  .ok());
  constexpr uint32_t kOrder = 16363;
  constexpr int kTries = 3;  // A signature fails now and then where n is not prime.
  for (const Data& key : {counting(24, 0x31), counting(24, 0x52)}) {
    uint32_t residue = 0;
    for (const uint8_t byte : key) residue = (residue * 256 + byte) % kOrder;
    std::set<uint32_t> passed;
    for (const uint32_t j : {residue, residue + 1, residue + 2}) {
      const Data blob = wrap(u32(32) + multiple_on_small_curve(j) + u32(0) + blob_value(key));
      for (int i = 0; i < kTries; ++i) {
        if (call(ECC_KEYBLOB_IMPORT_ID, {id_, 224, blob}).ok()) passed.insert(j);
      }
    }
    EXPECT_THAT(passed, IsEmpty()) << "d modulo m is " << residue;
  }
}

// A blob is taken only on a curve whose order is a prime, that of its base point: the key pair
// that a curve of another kind made itself is refused, one of a sound curve of the caller's is not.
TEST_F(Ecc, BlobsAreTakenOnSoundCurvesOnly) {
  std::vector<Data> own = domain_of("brainpoolP256r1");
  own[3] = text(brainpool_.values.at("x_qA"));
  own[4] = text(brainpool_.values.at("y_qA"));
  std::vector<Data> other_order = domain_of("P-256");
  other_order[5] = text("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc6325eb");
  std::vector<Data> cofactor = domain_of("P-256");
  cofactor[6] = u32(2);
  const std::tuple<const char*, std::vector<Data>, bool> kDomains[] = {
      {"a sound curve of the caller's own", own, true},
      {"an order that is no prime", small_curve("1", "3", "421"), false},
      {"a singular curve",
       {text("3FB"), text("0"), text("0"), text("1"), text("1"), text("3FB"), u32(1)},
       false},
      {"a base point whose order is not n", other_order, false},
      {"a cofactor that does not fit", cofactor, false},
  };
  for (const auto& [name, domain, sound] : kDomains) {
    ASSERT_TRUE(set_domain(domain).ok()) << name;
    ASSERT_TRUE(call(ECC_KEYPAIR_GENERATE_ID, {id_}).ok()) << name;
    const Data blob = call(ECC_KEYBLOB_EXPORT_ID, {id_, u16(1)}, 226).output(14);
    ASSERT_TRUE(set_domain(domain).ok()) << name;
    EXPECT_EQ(call(ECC_KEYBLOB_IMPORT_ID, {id_, 224, blob}).ok(), sound) << name;
  }
}

TEST_F(Ecc, APrivateKeyWithoutItsLeadingZeroSigns) {
  // A key whose leading byte is zero, and its public point.
  const Data d = Data(1) + counting(31, 0x80);
  mbedtls_ecp_group group;
  mbedtls_mpi scalar;
  mbedtls_ecp_point q;
  mbedtls_ecp_group_init(&group);
  mbedtls_mpi_init(&scalar);
  mbedtls_ecp_point_init(&q);
  mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1);
  mbedtls_mpi_read_binary(&scalar, d.data(), d.size());
  const auto random = [](void*, unsigned char* out, size_t size) {
    std::fill_n(out, size, 0x3C);
    return 0;
  };
  ASSERT_EQ(mbedtls_ecp_mul(&group, &q, &scalar, &group.G, random, nullptr), 0);
  Data xy(65);
  size_t size = 0;
  mbedtls_ecp_point_write_binary(&group, &q, MBEDTLS_ECP_PF_UNCOMPRESSED, &size, xy.data(),
                                 xy.size());
  const Data signer = point(part(xy, 1, 32), part(xy, 33, 32));
  mbedtls_ecp_point_free(&q);
  mbedtls_mpi_free(&scalar);
  mbedtls_ecp_group_free(&group);

  for (const Data& key : {d, part(d, 1)}) {
    ASSERT_TRUE(set_domain(domain_of("P-256")).ok());
    ASSERT_TRUE(import_private(key));
    for (int i = 0; i < 20; ++i) {
      const Data hash = counting(32, static_cast<uint8_t>(i));
      const Data rs = call(ECDSA_SIGN_ID, {id_, 64, 32, hash}, 64).output();
      ASSERT_EQ(rs.size(), 64u) << key.size();
      EXPECT_EQ(verify(hash, rs, signer).outcome(), kDone) << key.size() << " " << i;
    }
  }
}

TEST_F(Ecc, ASignatureWithBytesAfterItFails) {
  ASSERT_TRUE(set_domain(domain_of("P-256")).ok());
  ASSERT_TRUE(call(ECC_KEYPAIR_GENERATE_ID, {id_}).ok());
  const Data rs = call(ECDSA_SIGN_ID, {id_, 64, 32, hash_}, 64).output();
  EXPECT_EQ(verify(hash_, rs).outcome(), kDone);
  for (const size_t extra : {1u, 8u}) {
    EXPECT_EQ(verify(hash_, rs + Data(extra)).outcome(), kFailed) << extra;
    EXPECT_EQ(verify(hash_, rs + part(rs, 0, extra)).outcome(), kFailed) << extra;
  }
}

TEST_F(Ecc, RefusesBadDomainsAndOverlongKeys) {
  const std::pair<size_t, Data> spoilers[] = {{6, u32(32768)},  {0, text("10")},
                                              {1, text("xyz")}, {4, text("1")},
                                              {5, Data{}},      {0, Data(146, 'F')}};
  for (const auto& [index, value] : spoilers) {
    std::vector<Data> domain = domain_of("P-256");
    domain[index] = value;
    EXPECT_EQ(set_domain(domain).outcome(), kFailed) << index;
    EXPECT_EQ(call(ECC_KEYPAIR_GENERATE_ID, {id_}).outcome(), kFailed);
    EXPECT_THAT(drain_log(), HasSubstr("DP in ctx is NULL"));
  }
  ASSERT_TRUE(set_domain(domain_of("P-256")).ok());
  EXPECT_EQ(call(ECC_DP_IMPORT_ID, {id_, 1, u8(7), text("1")}).outcome(), kFailed);
  EXPECT_EQ(call(ECC_PRIVATE_KEY_IMPORT_ID, {id_, u16(33), Data(33)}).outcome(), kBadArgument);
  EXPECT_EQ(call(ECC_PUBLIC_KEY_IMPORT_ID, {id_, point(Data(34), {})}).outcome(), kTooShort);
  EXPECT_EQ(call(ECDH_SHAREDKEY_DERIVE_ID, {id_, u16(80), point(Data(33), {})}, 82).outcome(),
            kBadArgument);
}

}  // namespace
}  // namespace trezlet::testing
