// The programs of SECURE_MS_ID.
#include "support/trezlet/fixture.h"

namespace trezlet::testing {
namespace {

// clang-format off
enum Tag : size_t {
  kMain, kSecondary, kAux, kLength, kIn, kOut, kInOffset, kOutOffset, kSignature, kSeal, kAlloc,
  kAddData, kAddKey, kAddItem, kDigest, kFinal, kCipher, kXor, kRotate, kWrite, kRead, kFree,
  kImport, kFind,
};
// clang-format on

constexpr size_t kKeyMaterial = 0x04;
constexpr size_t kEncrypted = 0x20;

class SecureMs : public Trezlet {
 protected:
  // Slots 0 and 1 have 64 bytes each.
  SecureMs() {
    EXPECT_EQ(run(element(kAlloc, u16(64)), 1), u8(0));
    EXPECT_EQ(run(element(kAlloc, u16(64)), 1), u8(1));
  }

  Data run(const Data& program, size_t room = 0) {
    const Response response = run_program(program, room);
    EXPECT_EQ(response.outcome(), std::pair(1, 0));
    EXPECT_EQ(response.word(12), static_cast<int>(room));
    return part(response.bytes, 16);
  }

  int failure_of(const Data& program, size_t room = 0) {
    const Response response = run_program(program, room);
    EXPECT_EQ(response.status(), 0);
    return response.result();
  }

  void fill(size_t slot, const Data& bytes) { run(out(slot) + element(kAddData, bytes)); }
  Data read(size_t slot, size_t size) { return run(element(kRead, u8(slot)), size); }

  static Data in(size_t slot, size_t offset = 0) {
    return element(kIn, u8(slot)) + element(kInOffset, offset);
  }
  static Data out(size_t slot, size_t offset = 0) {
    return element(kOut, u8(slot)) + element(kOutOffset, offset);
  }
  static Data header(size_t flags, size_t size) { return u32(0x30000) + u16(flags) + u16(size); }
  static Data clear_item(size_t flags, const Data& data) {
    return Data(32) + header(flags, data.size()) + data + Data((16 - data.size() % 16) % 16);
  }

  Data sealed(size_t flags, const Data& data) {
    const Data item = clear_item(flags, data);
    return run(main_ + element(kSeal, item), item.size());
  }

  Data import(ContextId id, size_t kind, const Data& data) {
    return main_ + element(kSecondary, id) + element(kAux, sealed(kEncrypted, data)) +
           element(kImport, kind);
  }

  const Data key_ = counting(16, 200);
  const ContextId aes_ = aes_context(key_);
  const Data main_ = element(kMain, aes_);
};

TEST_F(SecureMs, ItemsAreEncryptedAndSignedAsOpensslWould) {
  const Data data = counting(20);
  const Data body = header(kEncrypted, 20) + openssl_cbc(key_, Data(16), data + Data(12));
  const Data signature =
      openssl_cbc(key_, Data(16), openssl("dgst -sha256 -binary in", {{"in", body}}));
  EXPECT_EQ(sealed(kEncrypted, data), signature + body);
  EXPECT_EQ(run(main_ + element(kSignature, body), 32), signature);
  EXPECT_EQ(part(sealed(0, data), 40), data + Data(12));

  // Through a slot and out again, which wipes the source. The request itself stays encrypted.
  const Data program = main_ + out(0, 3) + element(kAddItem, signature + body);
  const Data sent = request(SECURE_MS_ID, {program.size(), program});
  EXPECT_EQ(exchange(sent, Data(16)).status(), 1);
  EXPECT_EQ(part(sent, 8), program);
  EXPECT_EQ(read(0, 24), Data(3) + data + Data(1));
  EXPECT_EQ(run(main_ + in(0, 3) + element(kWrite, header(kEncrypted, 20)), 72), signature + body);
  EXPECT_EQ(read(0, 64), Data(64));
}

// Slots 2 to 5 have 32 bytes each; slot 2 holds the key.
class KeyMaterial : public SecureMs {
 protected:
  void reset(const Data& load) {
    for (uint8_t slot = 2; slot < 6; ++slot) {
      run_program(element(kFree, u8(slot)));
      EXPECT_EQ(run(element(kAlloc, u16(32)), 1), u8(slot));
    }
    run(main_ + out(2) + load);
  }

  // The result code, and the output area, of a program.
  std::pair<int, Data> attempt(const Data& program, size_t room = 80) {
    const Response response = run_program(program, room);
    return {response.result(), part(response.bytes, 16)};
  }

  const Data secret_ = counting(32, 90);
};

TEST_F(KeyMaterial, IsUsedButNeitherItNorAnythingMadeFromItComesOut) {
  const Data kept = sealed(kKeyMaterial | kEncrypted, secret_);
  const std::pair<const char*, Data> loads[] = {
      {"blob", element(kAddKey, wrap(secret_))},
      {"plain item", element(kAddItem, sealed(kKeyMaterial, secret_))},
      {"encrypted item", element(kAddItem, kept)}};
  const Data whole = element(kLength, 32), half = element(kLength, 16);
  const Data cipher = element(kSecondary, aes_) + element(kCipher, u8(1));
  // Each makes slot 3 from the key, if it may.
  const std::pair<const char*, Data> derivations[] = {
      {"xor", in(2) + out(3) + element(kXor, 32)},
      {"digest", in(2) + out(3) + whole + element(kDigest, kSha256)},
      {"cipher", in(2) + out(3) + whole + cipher},
      {"copy of an item", main_ + out(3) + element(kAddItem, kept)}};
  const std::pair<const char*, Data> refusals[] = {
      {"read", element(kRead, u8(2))},
      {"find", in(2) + element(kFind, Data{secret_[0], 0})},
      {"part xor", in(2, 1) + out(4) + element(kXor, 1)},
      {"part digest", in(2) + out(4) + half + element(kDigest, kSha256)},
      {"part cipher", in(2) + out(4) + half + cipher},
      {"data over it", out(2, 1) + element(kAddData, Data(31))},
      {"a key over it", out(2, 1) + element(kAddKey, wrap(Data(16)))},
      {"into itself", in(2) + out(2) + element(kXor, 32)},
      {"rotation", out(2) + element(kRotate, 5)},
      {"rotation by nothing", out(2) + element(kRotate, 0)},
      {"plain write", main_ + in(2) + element(kWrite, header(0, 32))},
      {"unencrypted key write", main_ + in(2) + element(kWrite, header(kKeyMaterial, 32))},
      {"part write", main_ + in(2) + element(kWrite, header(kKeyMaterial | kEncrypted, 16))}};

  for (const auto& [loaded, load] : loads) {
    reset(load);
    for (const auto& [name, program] : refusals) {
      const auto [code, output] = attempt(program);
      EXPECT_EQ(code, 2) << loaded << ": " << name;
      EXPECT_EQ(output, Data(80, 0xEE)) << loaded << ": " << name;
    }
    for (const auto& [name, program] : derivations) {
      EXPECT_EQ(attempt(program).first, 0) << loaded << ": " << name;
      EXPECT_EQ(attempt(element(kRead, u8(3))).first, 2) << loaded << ": " << name;
      EXPECT_EQ(attempt(in(3) + out(4) + element(kXor, 32)).first, 0) << loaded << ": " << name;
      EXPECT_EQ(attempt(element(kRead, u8(4))).first, 2) << loaded << ": " << name;
      reset(load);
    }

    // Known bytes XORed into it and a whole write of an encrypted key are fine.
    run(in(0) + out(2) + element(kXor, 32));
    const Data image =
        run(main_ + in(2) + element(kWrite, header(kKeyMaterial | kEncrypted, 32)), 72);
    const Data piece = part(secret_, 0, 4);
    EXPECT_EQ(std::search(image.begin(), image.end(), piece.begin(), piece.end()), image.end())
        << loaded;
    EXPECT_EQ(attempt(element(kRead, u8(2))).first, 2) << loaded;
  }
}

TEST_F(SecureMs, AWriteThatFailsHalfwayLeavesNothingInTheResponse) {
  fill(0, counting(32));
  const Data keyless = element(kMain, create(AES_INIT_ID));
  const Response failed = run_program(keyless + in(0) + element(kWrite, header(0, 32)), 72);
  EXPECT_EQ(part(failed.bytes, 4), join({0, 1121, 72, Data(72)}));
}

TEST_F(SecureMs, CiphersBetweenSlots) {
  const Data data = counting(32), iv = counting(16, 50);
  const Data setup = element(kSecondary, aes_) + element(kLength, 32);
  fill(0, data);
  run(setup + in(0) + out(1, 8) + element(kAux, iv) + element(kCipher, u8(1)));
  EXPECT_EQ(part(read(1, 40), 8), openssl_cbc(key_, iv, data));
  run(setup + in(1, 8) + out(1, 12) + element(kAux, iv) + element(kCipher, u8(0)));
  EXPECT_EQ(part(read(1, 44), 12), data);
  run(setup + in(0) + out(1) + element(kCipher, u8(1)));
  EXPECT_EQ(part(read(1, 32), 16), openssl_cbc(key_, Data(16), part(data, 16)));

  const ContextId des = create(DES_INIT_ID, {0});
  run(import(des, 0, counting(24)));
  run(element(kSecondary, des) + element(kLength, 32) + in(0) + out(1) +
      element(kAux, part(iv, 0, 8)) + element(kCipher, u8(1)));
  EXPECT_EQ(read(1, 32), cipher(DES_CBC_ENCDEC_ID, des, false, data, iv).output(28));
}

TEST_F(SecureMs, ImportsKeysAndFinishesIntoSlots) {
  const Data key = counting(16), data = text("data");
  const ContextId md = create(MD_INIT_ID), hmac = create(HMAC_INIT_ID), aes = create(AES_INIT_ID);
  const ContextId cmac = create(CMAC_INIT_ID);
  call(MD_SETUP_ID, {md, kSha1});
  call(HMAC_SETUP_ID, {hmac, kSha384, 0});
  for (const ContextId id : {hmac, cmac, aes}) run(import(id, 0, key));
  const auto finish = [&](TzCmdId update, ContextId id, size_t size) {
    call(update, {id, 4, data});
    EXPECT_EQ(failure_of(element(kSecondary, id) + out(0, 65 - size) + element(kFinal, u8(0))),
              826);
    run(element(kSecondary, id) + out(0, 64 - size) + element(kFinal, u8(0)));
    return part(read(0, 64), 64 - size);
  };
  EXPECT_EQ(finish(MD_UPDATE_ID, md, 20), digest(kSha1, data));
  EXPECT_EQ(finish(HMAC_UPDATE_ID, hmac, 48),
            call(HMAC_ID, {kSha384, 16, 4, key, data}, 48).output());
  EXPECT_EQ(finish(CMAC_UPDATE_ID, cmac, 16),
            call(CMAC_ID, {0, 16, 4, key, data}, 32).output(12, 16));
  EXPECT_EQ(cipher(AES_ECB_ENCDEC_ID, aes, false, key).output(28), openssl_cbc(key, Data(16), key));
}

TEST_F(SecureMs, ImportsACurveAndItsKeys) {
  // y^2 = x^3 + 2x + 2 modulo 17 has 19 points, among them (5, 1) and (10, 6).
  const auto record = [](size_t x, size_t y, size_t size) {
    return join({u8(x), Data(32), u8(y), Data(34), 77, size});
  };
  const ContextId ecc = create(ECC_INIT_ID, {2});
  const std::pair<size_t, Data> domain[] = {{3, text("11")},   {4, text("2")},  {5, text("2")},
                                            {6, text("0501")}, {9, text("13")}, {10, u32(1)},
                                            {7, text("5")},    {8, text("10")}};
  for (const auto& [kind, value] : domain) run(import(ecc, kind, value));
  run(import(ecc, 2, u8(3)));
  run(import(ecc, 1, record(10, 6, 1)));
  EXPECT_EQ(call(ECC_PRIVATE_KEY_EXPORT_ID, {ecc, u16(1)}, 3).output(), u16(1) + u8(3));
  EXPECT_EQ(call(ECC_PUBLIC_KEY_EXPORT_ID, {ecc}, 10).output(), join({77, 1, u8(10), u8(6)}));
  EXPECT_EQ(failure_of(import(ecc, 1, record(10, 7, 1))), 1537);
  EXPECT_EQ(failure_of(import(ecc, 1, record(10, 6, 34))), 1537);
  EXPECT_EQ(failure_of(import(ecc, 6, text("0502"))), 1537);
  EXPECT_EQ(failure_of(import(ecc, 0, key_)), 5);

  const int not_ecc[] = {1366, 1382, 1398, 1414, 1430, 1444, 1473, 1489, 1505, 1521, 1528};
  for (size_t kind = 1; kind <= std::size(not_ecc); ++kind) {
    EXPECT_EQ(failure_of(import(aes_, kind, key_)), not_ecc[kind - 1]);
  }
}

// Stored key material is a symmetric key and nothing else: as a point, a curve's number or a
// private key on a curve of the caller's, the import's result would tell of its bytes, and a
// context keyed by it gives no blob that could be spliced into another.
TEST_F(SecureMs, KeyMaterialImportsOnlyAsASymmetricKeyThatStaysInside) {
  const auto import_key = [&](ContextId id, size_t kind, const Data& key) {
    return main_ + element(kSecondary, id) + element(kAux, sealed(kEncrypted | kKeyMaterial, key)) +
           element(kImport, kind);
  };
  const ContextId ecc = create(ECC_INIT_ID, {2});
  for (size_t kind = 1; kind <= 10; ++kind) {
    EXPECT_EQ(failure_of(import_key(ecc, kind, key_)), 2) << kind;
  }
  EXPECT_EQ(call(ECC_PRIVATE_KEY_EXPORT_ID, {ecc, u16(16)}, 18).outcome(), kFailed);

  const ContextId aes = create(AES_INIT_ID), des = create(DES_INIT_ID, {0});
  run(import_key(aes, 0, key_));
  run(import_key(des, 0, part(key_, 0, 8)));
  EXPECT_EQ(cipher(AES_ECB_ENCDEC_ID, aes, false, key_).output(28),
            openssl_cbc(key_, Data(16), key_));
  EXPECT_EQ(call(AES_KEYBLOB_EXPORT_ID, {aes, 16}, 20).outcome(), kFailed);
  EXPECT_EQ(call(DES_KEYBLOB_EXPORT_ID, {des, 16}, 20).outcome(), kFailed);
  // A key of the caller's own, in the same context, leaves in its blob again.
  ASSERT_TRUE(call(AES_EXTERNAL_KEY_IMPORT_ID, {aes, 16, key_}).ok());
  EXPECT_TRUE(call(AES_KEYBLOB_EXPORT_ID, {aes, 16}, 20).ok());
}

TEST_F(SecureMs, XorsRotatesAndFinds) {
  fill(0, text("key=1;pin=2;") + u8(0) + text("late"));
  const auto find = [&](std::string_view wanted, size_t from) {
    return run(in(0, from) + element(kFind, text(wanted) + u8(0)), 4);
  };
  EXPECT_EQ(find("=", 0), u32(3));
  EXPECT_EQ(find("=", 4), u32(9));
  EXPECT_EQ(find("late", 0), u32(0));

  fill(1, text("   "));
  run(in(0, 6) + out(1) + element(kXor, 3));
  EXPECT_EQ(read(1, 4), text("PIN") + u8(0));
  run(out(1) + element(kRotate, 65));
  EXPECT_EQ(read(1, 64), text("IN") + Data(61) + text("P"));
  EXPECT_EQ(run(element(kInOffset, 63) + element(kRead, u8(1)), 2), text("P") + u8(kUntouched));
}

TEST_F(SecureMs, SixteenSlotsAreAllThereIs) {
  for (size_t slot = 2; slot < 16; ++slot) EXPECT_EQ(run(element(kAlloc, u16(0)), 1), u8(slot));
  EXPECT_EQ(failure_of(element(kAlloc, u16(1)), 1), 6);
  run(out(7) + element(kRotate, 1) + element(kFree, u8(7)));
  EXPECT_EQ(run(element(kAlloc, u16(65535)), 1), u8(7));
}

TEST_F(SecureMs, MalformedProgramsStopWithTheirChecksCode) {
  const Data one = u8(1), both = in(0) + out(1), item = clear_item(kEncrypted, counting(20));
  const Data aes = element(kSecondary, aes_), md = element(kSecondary, create(MD_INIT_ID));
  const Data des = element(kSecondary, create(DES_INIT_ID, {0})), aux = element(kAux, item);
  const auto length = [](size_t size) { return element(kLength, size); };
  // Looks for a byte whose digest starts with that same byte.
  size_t echo = 0, algorithm = kMd2;
  while (digest(algorithm, u8(echo)).at(0) != echo) {
    if (++echo == 256) echo = 0, ++algorithm;
  }

  const std::pair<int, Data> cases[] = {
      {5, {}},
      {5, both + u16(kRead)},
      {5, u16(kAux) + u16(5) + u32(0)},
      {1643, element(24, one)},
      {1649, element(kAux, Data{})},
      {5, element(kMain, one)},
      {10, element(kMain, 99)},
      {10, element(kSecondary, 0)},
      {5, element(kLength, one)},
      {340, element(kIn, 0)},
      {345, element(kOut, u8(16))},
      {350, element(kIn, u8(2))},
      {411, element(kInOffset, one)},
      {436, element(kOutOffset, one)},
      {464, element(kSignature, one)},
      {5, main_ + element(kSignature, one)},
      {500, element(kSeal, item)},
      {506, main_ + element(kSeal, item)},
      {5, main_ + element(kSeal, part(item, 0, 59))},
      {557, element(kAlloc, 1)},
      {612, element(kAddData, one)},
      {612, out(0, 0xFFFFFFFF) + element(kAddData, u16(0))},
      {642, element(kAddKey, key_)},
      {10, out(0, 64) + element(kAddKey, key_)},
      {10, out(0, 49) + element(kAddKey, key_)},
      {5, out(0, 65) + element(kAddKey, key_)},
      {678, main_ + out(0, 45) + element(kAddItem, item)},
      {10, out(0) + element(kAddItem, item)},
      {10, main_ + out(0) + element(kAddItem, part(item, 0, 60))},
      {724, both + length(65) + element(kDigest, kSha1)},
      {730, in(0) + out(1, 65) + element(kDigest, kSha1)},
      {736, both + element(kDigest, one)},
      {5, in(0) + out(1, 45) + length(1) + element(kDigest, kSha1)},
      {10, both + length(1) + element(kDigest, 9)},
      {750, out(0) + element(kAddData, u8(echo)) + both + length(1) + element(kDigest, algorithm)},
      {802, element(kFinal, one)},
      {818, md + element(kFinal, one)},
      {874, element(kCipher, one)},
      {880, aes + both + length(80) + element(kCipher, one)},
      {886, aes + in(0) + out(1, 49) + length(16) + element(kCipher, one)},
      {892, aes + both + element(kCipher, 1)},
      {932, md + both + element(kCipher, one)},
      {10, aes + both + length(17) + element(kCipher, one)},
      {5, aes + both + element(kAux, Data(15)) + element(kCipher, one)},
      {973, both + element(kXor, 0xFFFFFFFF)},
      {979, in(0) + out(1, 1) + element(kXor, 64)},
      {985, both + element(kXor, one)},
      {1025, element(kRotate, 1)},
      {1031, both + element(kRotate, one)},
      {5, main_ + both + element(kWrite, header(0, 1))},
      {1148, element(kRead, 0)},
      {1154, element(kRead, u8(16))},
      {1160, element(kRead, u8(2))},
      {5, element(kInOffset, 65) + element(kRead, one)},
      {1196, element(kFree, 0)},
      {1202, element(kFree, u8(16))},
      {1208, element(kFree, u8(2))},
      {1251, element(kImport, 0)},
      {1265, aux + element(kImport, 0)},
      {1271, aux + main_ + element(kImport, 0)},
      {1278, aux + main_ + aes + element(kImport, one)},
      {1299, element(kAux, part(item, 0, 60)) + main_ + aes + element(kImport, 0)},
      {1350, aux + main_ + des + element(kImport, 0)},
      {1537, aux + main_ + aes + element(kImport, 0)},
      {5, both + element(kFind, one)},
      {5, in(0, 64) + element(kFind, u8(0))},
      {612, both + element(kFree, one) + element(kAddData, one)},
  };
  for (const auto& [code, program] : cases) {
    EXPECT_EQ(failure_of(program, 31), code) << to_hex(program);
  }
  EXPECT_EQ(failure_of(element(kAlloc, u16(1))), 5);
}

}  // namespace
}  // namespace trezlet::testing
