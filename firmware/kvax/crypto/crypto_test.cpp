// The crypto families against published vectors and openssl, through the loaded secure
// application as the firmware reaches it.
#include <filesystem>

#include "kvax/crypto.h"
#include "kvax/crypto/channel.h"
#include "kvax/crypto/context.h"
#include "kvax/crypto/sender.h"
#include "platform/linux/storage.h"
#include "support/module_test.h"
#include "support/trezlet/references.h"

namespace {

using namespace trezlet::testing;
using ::testing::HasSubstr;

// The values run from 1 to 8 and index kDigestSizes: kSha256 is 6, and entry 6 is 32. Entry 0
// belongs to no type.
enum Type : uint32_t { kMd2 = 1, kMd4, kMd5, kSha1, kSha224, kSha256, kSha384, kSha512 };
constexpr size_t kDigestSizes[] = {0, 16, 16, 16, 20, 28, 32, 48, 64};
// Fills output buffers before a call, so that a byte written beyond the permitted length shows up
// as a change.
constexpr uint8_t kGuard = 0xA5;

// Keyed by the digits at the end of a hash name in the vector files. Callers cut off the prefix
// themselves, and at() throws for a name not listed here.
const std::map<std::string, uint32_t> kHashNames = {
    {"1", kSha1}, {"224", kSha224}, {"256", kSha256}, {"384", kSha384}, {"512", kSha512}};

// Base fixture: puts the secure application's image in place before each test and offers helpers
// that wrap whole call sequences. It starts nothing itself; contexts belong to the tests.
class Crypto : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto partition = platform::host::partition_file("0:TZ");
    std::filesystem::create_directories(partition.parent_path());
    // Every test copies the image again. Without overwrite_existing, copy_file would report an
    // error as soon as the partition file is already there.
    std::filesystem::copy_file(TZ_IMAGE, partition,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Growing pieces, which straddle the blocks in every way.
  template <typename Update>
  static void feed(const Data& message, Update update) {
    // The pieces start at 0, 1, 4, 11, 26 and 57 with steps of 1, 3, 7, 15, 31 and 63. The
    // position must move by the old step before the step grows, or bytes would be skipped. An
    // empty message makes no update call at all.
    for (size_t at = 0, step = 1; at < message.size(); at += step, step = 2 * step + 1) {
      const Data piece = part(message, at, step);
      ASSERT_EQ(update(piece), KVAX_SUCCESS);
    }
  }

  // A null return becomes empty Data, which equals no real digest, so a comparison by the caller
  // fails. The type indexes kDigestSizes unchecked and must be 8 or less.
  static Data md(uint32_t type, const Data& message) {
    Data out(kDigestSizes[type]);
    if (!kvax_crypto_md(type, message.data(), message.size(), out.data())) return {};
    return out;
  }

  // With an empty message feed does nothing, so the digest comes from init, setup and final alone.
  static Data md_stream(uint32_t type, const Data& message) {
    KVAX_CRYPTO_HANDLE ctx;
    EXPECT_EQ(kvax_crypto_md_init(&ctx), KVAX_SUCCESS);
    EXPECT_EQ(kvax_crypto_md_setup(ctx, type), KVAX_SUCCESS);
    feed(message,
         [&](const Data& piece) { return kvax_crypto_md_update(ctx, piece.data(), piece.size()); });
    Data out(kDigestSizes[type]);
    EXPECT_EQ(kvax_crypto_md_final(ctx, out.data()), KVAX_SUCCESS);
    EXPECT_EQ(kvax_crypto_md_deinit(ctx), KVAX_SUCCESS);
    return out;
  }

  // The caller takes over the context and must end it with kvax_crypto_aes_deinit. The handle is
  // returned even when the key import failed; the test is then already marked as failed.
  static KVAX_CRYPTO_HANDLE aes(const Data& key) {
    KVAX_CRYPTO_HANDLE ctx = nullptr;
    EXPECT_EQ(kvax_crypto_aes_init(&ctx), KVAX_SUCCESS);
    EXPECT_EQ(kvax_crypto_aes_externalkey_import(ctx, key.data(), key.size()), KVAX_SUCCESS);
    return ctx;
  }

  // The bytes must fit the record. An 8-byte DES IV fills the front and the rest stays zero.
  static KVAX_CRYPTO_IV iv_of(const Data& bytes) {
    KVAX_CRYPTO_IV iv{};
    std::copy(bytes.begin(), bytes.end(), iv.bytes);
    return iv;
  }

  // Coordinates are big-endian and share one length, so the shorter one is moved right behind
  // zeros. With 31 bytes of x and 32 of y, the length is 32 and x starts at key.x + 1.
  static KVAX_CRYPTO_ECC_PUBLIC_KEY point(const Data& x, const Data& y) {
    KVAX_CRYPTO_ECC_PUBLIC_KEY key{};
    key.length = std::max(x.size(), y.size());
    // A coordinate that does not fit the record goes only into its length, which is refused.
    if (key.length > sizeof key.x) return key;
    std::copy(x.begin(), x.end(), key.x + key.length - x.size());
    std::copy(y.begin(), y.end(), key.y + key.length - y.size());
    return key;
  }

  // Returns what openssl printed, so callers match its wording. The names in the map are the file
  // names that the command line refers to.
  static std::string openssl_verify(const Data& key, const Data& hash, const Data& signature,
                                    const std::string& options = "") {
    const Data said = openssl("pkeyutl -verify -pubin -inkey key -in hash -sigfile sig " + options,
                              {{"key", key}, {"hash", hash}, {"sig", signature}});
    return {said.begin(), said.end()};
  }

  // Thirty-two bytes that serve as a SHA-256 sized hash, as an AES-256 key and as plaintext, of
  // which a single-block call takes the first 16.
  const Data hash_ = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
};

// Equal only when both are as long and the same in every byte, wherever they differ.
TEST(SameSecret, TellsEqualFromDifferentAnywhere) {
  const Data secret = text("thirty-two bytes of a stored key");
  EXPECT_TRUE(kvax::crypto::same_secret(secret, secret));
  EXPECT_TRUE(kvax::crypto::same_secret({}, {}));
  // The first byte, one in the middle and the last of 32. Only the top bit of one byte changes, so
  // a comparison that stops early or drops high bits would be caught.
  for (const size_t at : {size_t{0}, size_t{15}, secret.size() - 1}) {
    Data other = secret;
    other[at] ^= 0x80;
    EXPECT_FALSE(kvax::crypto::same_secret(secret, other)) << at;
  }
  // A strict prefix, equal in all its 31 bytes, must still differ by its length.
  EXPECT_FALSE(kvax::crypto::same_secret(secret, util::Bytes(secret).first(31)));
  // One zero byte against nothing: a comparison that treated missing bytes as zero would wrongly
  // call these equal.
  EXPECT_FALSE(kvax::crypto::same_secret(Data(1), {}));
}

TEST_F(Crypto, DigestsWholeAndSplitMatchPublishedVectors) {
  const std::pair<uint32_t, std::string> files[] = {
      {kMd5, "MD5/rfc-1321.txt"},           {kSha1, "SHA1/SHA1ShortMsg.rsp"},
      {kSha224, "SHA2/SHA224ShortMsg.rsp"}, {kSha256, "SHA2/SHA256ShortMsg.rsp"},
      {kSha384, "SHA2/SHA384ShortMsg.rsp"}, {kSha512, "SHA2/SHA512ShortMsg.rsp"},
      {kSha256, "SHA2/SHA256LongMsg.rsp"}};
  for (const auto& [type, file] : files) {
    SCOPED_TRACE(file);
    for (const Vector& v : read_vectors("hashes/" + file, "MD")) {
      // These files write a zero-length message as a Msg of one zero byte, so Len has to decide
      // whether the message is empty.
      const Data message = v.values.at("Len") == "0" ? Data{} : v["Msg"];
      ASSERT_EQ(md_stream(type, message), v["MD"]);
      // A one-shot digest needs at least one byte.
      ASSERT_EQ(md(type, message), message.empty() ? Data{} : v["MD"]);
    }
  }
  // MD2 and MD4 have no vector file here, so single known values cover them, with the empty
  // message for MD2 and a split run for MD4.
  const Data letters = text("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(md(kMd2, letters), hex("4e8ddff3650292ab5a4108c3aa47940b"));
  EXPECT_EQ(md_stream(kMd2, {}), hex("8350e5a3e24c153df2275c9f80692773"));
  EXPECT_EQ(md(kMd4, letters), hex("d79e1c308aa5bbcdeea8ed63df412da9"));
  // OpenSSL keeps MD4 in its legacy provider, which has to be named for the command to find it.
  EXPECT_EQ(md_stream(kMd4, letters),
            openssl("dgst -md4 -provider legacy -binary in", {{"in", letters}}));
}

TEST_F(Crypto, HmacsWholeAndSplitMatchPublishedVectors) {
  const std::pair<uint32_t, std::string> files[] = {
      {kMd5, "2202-md5"},       {kSha1, "2202-sha1"},     {kSha224, "4231-sha224"},
      {kSha256, "4231-sha256"}, {kSha384, "4231-sha384"}, {kSha512, "4231-sha512"}};
  // One context serves all digest types and keys; each setup replaces the type and key of the one
  // before.
  KVAX_CRYPTO_HANDLE ctx;
  ASSERT_EQ(kvax_crypto_hmac_init(&ctx), KVAX_SUCCESS);
  for (const auto& [type, file] : files) {
    SCOPED_TRACE(file);
    for (const Vector& v : read_vectors("HMAC/rfc-" + file + ".txt", "MD")) {
      const Data key = v["Key"], message = v["Msg"], mac = v["MD"];
      // The buffer has the full digest length, but a published MAC may be cut short, as one RFC
      // 4231 case is to 16 bytes. Hence only the first mac.size() bytes are compared.
      Data whole(kDigestSizes[type], kGuard);
      // On success the one-shot call returns the output pointer it was given, and null on refusal.
      ASSERT_EQ(kvax_crypto_hmac(type, key.data(), key.size(), message.data(), message.size(),
                                 whole.data()),
                whole.data());
      EXPECT_EQ(part(whole, 0, mac.size()), mac);
      ASSERT_EQ(kvax_crypto_hmac_setup(ctx, type, key.data(), key.size()), KVAX_SUCCESS);
      // The second round has no setup of its own: the reset that ends the first must bring back
      // the keyed starting state, so the same message has to give the same MAC again.
      for (int round = 0; round < 2; ++round) {
        feed(message, [&](const Data& piece) {
          return kvax_crypto_hmac_update(ctx, piece.data(), piece.size());
        });
        Data split(kDigestSizes[type]);
        ASSERT_EQ(kvax_crypto_hmac_final(ctx, split.data()), KVAX_SUCCESS);
        EXPECT_EQ(part(split, 0, mac.size()), mac);
        EXPECT_EQ(kvax_crypto_hmac_reset(ctx), KVAX_SUCCESS);
      }
    }
  }
  // No key means an empty key, whatever length comes with it.
  const Data message = text("what do ya want for nothing?");
  Data keyless(32), empty(32);
  ASSERT_EQ(kvax_crypto_hmac_setup(ctx, kSha256, nullptr, 64), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_hmac_update(ctx, message.data(), message.size()), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_hmac_final(ctx, keyless.data()), KVAX_SUCCESS);
  // The message only supplies a non-null key pointer here; with length 0 none of it is used as
  // key. The setups thus differ in both arguments, null with 64 against non-null with 0, and must
  // agree in the MAC.
  ASSERT_EQ(kvax_crypto_hmac_setup(ctx, kSha256, message.data(), 0), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_hmac_update(ctx, message.data(), message.size()), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_hmac_final(ctx, empty.data()), KVAX_SUCCESS);
  EXPECT_EQ(keyless, empty);
  EXPECT_EQ(kvax_crypto_hmac_deinit(ctx), KVAX_SUCCESS);
}

TEST_F(Crypto, CmacsMatchPublishedVectorsEvenForTheEmptyMessage) {
  KVAX_CRYPTO_HANDLE ctx;
  ASSERT_EQ(kvax_crypto_cmac_init(&ctx), KVAX_SUCCESS);
  for (const std::string bits : {"128", "192", "256"}) {
    for (const Vector& v : read_vectors("CMAC/nist-800-38b-aes" + bits + ".txt", "OUTPUT")) {
      const Data key = v["KEY"], message = v["MESSAGE"];
      // The context is keyed anew for each vector, so keys of 16, 24 and 32 bytes follow one
      // another in the same context.
      ASSERT_EQ(kvax_crypto_cmac_setup(ctx, key.data(), key.size()), KVAX_SUCCESS);
      feed(message, [&](const Data& piece) {
        return kvax_crypto_cmac_update(ctx, piece.data(), piece.size());
      });
      Data mac(16);
      ASSERT_EQ(kvax_crypto_cmac_final(ctx, mac.data()), KVAX_SUCCESS);
      EXPECT_EQ(mac, v["OUTPUT"]);
      // For the empty message only the setup and final path is checked, with no update between
      // them; the one-shot call is left to messages with content.
      if (message.empty()) continue;
      Data whole(16);
      EXPECT_EQ(
          kvax_crypto_cmac(0, key.data(), key.size(), message.data(), message.size(), whole.data()),
          whole.data());
      EXPECT_EQ(whole, v["OUTPUT"]);
    }
  }
  // An update of zero bytes is refused even though a message without any update is accepted. The
  // next call fails because 20 bytes is no AES key length.
  EXPECT_EQ(kvax_crypto_cmac_update(ctx, hash_.data(), 0), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_crypto_cmac_setup(ctx, hash_.data(), 20), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_crypto_cmac_deinit(ctx), KVAX_SUCCESS);
}

TEST_F(Crypto, CiphersMatchPublishedVectors) {
  // The aes flag picks the key import, the cipher calls and the block size for the file.
  struct File {
    std::string path;
    bool aes;
  };
  // Each mode adds 15 AES files and 7 triple-DES files, 44 in all. Names come out as
  // ciphers/AES/ECB/ECBGFSbox128.rsp and ciphers/3DES/CBC/TCBCMMT1.rsp.
  std::vector<File> files;
  for (const std::string mode : {"ECB", "CBC"}) {
    for (const char* kind : {"GFSbox", "KeySbox", "MMT", "VarKey", "VarTxt"}) {
      for (const char* bits : {"128", "192", "256"}) {
        files.push_back({"ciphers/AES/" + mode + "/" + mode + kind + bits + ".rsp", true});
      }
    }
    for (const char* kind : {"MMT1", "MMT2", "MMT3", "invperm", "permop", "subtab", "varkey"}) {
      files.push_back({"ciphers/3DES/" + mode + "/T" + mode + kind + ".rsp", false});
    }
  }
  // Two contexts last through all files. Every vector imports its key over the previous one, so
  // this also exercises replacing a key.
  KVAX_CRYPTO_HANDLE aes, des;
  ASSERT_EQ(kvax_crypto_aes_init(&aes), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_des_init(&des, 0), KVAX_SUCCESS);
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    const bool ecb = file.path.find("/ECB/") != std::string::npos;
    for (const Vector& v : read_vectors(file.path, "COUNT")) {
      // A file holds both directions, told apart by the section a vector stands in; input and
      // expected output swap accordingly.
      const bool decrypt = v.section == "DECRYPT";
      const Data in = v[decrypt ? "CIPHERTEXT" : "PLAINTEXT"];
      const uint32_t direction = decrypt ? KVAX_CRYPTO_DECRYPT : KVAX_CRYPTO_ENCRYPT;
      Data out(in.size());
      if (file.aes) {
        const Data key = v["KEY"];
        ASSERT_EQ(kvax_crypto_aes_externalkey_import(aes, key.data(), key.size()), KVAX_SUCCESS);
      } else {
        // KEYs stands for one 8-byte key used in all three DES steps. It is repeated because the
        // import takes 24 bytes through a bare pointer with no length.
        const Data keys =
            v.has("KEYs") ? v["KEYs"] + v["KEYs"] + v["KEYs"] : v["KEY1"] + v["KEY2"] + v["KEY3"];
        ASSERT_EQ(kvax_crypto_3des_3externalkey_import(des, keys.data()), KVAX_SUCCESS);
      }
      KVAX_CRYPTO_HANDLE ctx = file.aes ? aes : des;
      const size_t block = file.aes ? 16 : 8;
      if (ecb) {
        // The ECB calls take no length and handle one block each: 48 bytes of AES input need three
        // calls, at 0, 16 and 32. The input must be whole blocks, or the last call would read past
        // its end.
        for (size_t at = 0; at < in.size(); at += block) {
          const auto result = file.aes
                                  ? kvax_crypto_aes_ecb_encdec(ctx, direction, &in[at], &out[at])
                                  : kvax_crypto_des_ecb_encdec(ctx, direction, &in[at], &out[at]);
          ASSERT_EQ(result, KVAX_SUCCESS);
        }
      } else {
        // Made afresh for every vector, because the CBC calls write the chaining value back into
        // the record.
        KVAX_CRYPTO_IV iv = iv_of(v["IV"]);
        const auto cbc = file.aes ? kvax_crypto_aes_cbc_encdec : kvax_crypto_des_cbc_encdec;
        ASSERT_EQ(cbc(ctx, direction, in.data(), out.data(), in.size(), &iv), KVAX_SUCCESS);
      }
      ASSERT_EQ(out, v[decrypt ? "PLAINTEXT" : "CIPHERTEXT"]) << "COUNT " << v.values.at("COUNT");
    }
  }
  EXPECT_EQ(kvax_crypto_aes_deinit(aes), KVAX_SUCCESS);
  EXPECT_EQ(kvax_crypto_des_deinit(des), KVAX_SUCCESS);
}

TEST_F(Crypto, CbcCallsChainAsOneRunOfOpensslDoes) {
  Data message(96);
  // Byte i is 3 * i modulo 256, so i = 95 gives 285, stored as 29. No value occurs twice in the 96
  // bytes, so repeated or exchanged blocks cannot go unnoticed.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(3 * i);
  const Data iv_bytes = hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  const struct {
    const char* cipher;
    Data key;
    bool aes;
  } cases[] = {
      {"aes-128-cbc", hex("2b7e151628aed2a6abf7158809cf4f3c"), true},
      {"aes-256-cbc", hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
       true},
      {"des-ede3-cbc", hex("0123456789abcdef23456789abcdef01456789abcdef0123"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    KVAX_CRYPTO_HANDLE ctx;
    if (c.aes) {
      ctx = aes(c.key);
    } else {
      ASSERT_EQ(kvax_crypto_des_init(&ctx, 0), KVAX_SUCCESS);
      ASSERT_EQ(kvax_crypto_3des_3externalkey_import(ctx, c.key.data()), KVAX_SUCCESS);
    }
    const auto cbc = c.aes ? kvax_crypto_aes_cbc_encdec : kvax_crypto_des_cbc_encdec;
    // The IV is one block long: 16 bytes for AES, the first 8 of them for DES.
    const Data iv = part(iv_bytes, 0, c.aes ? 16 : 8);
    // The length is a multiple of both block sizes, and -nopad keeps openssl from adding a padding
    // block, so the result has the same 96 bytes as the input.
    const Data expected = openssl(std::string("enc -") + c.cipher + " -nopad -in in -K " +
                                      to_hex(c.key) + " -iv " + to_hex(iv),
                                  {{"in", message}});
    // Decryption starts from openssl's ciphertext, not from the output of the encryption before
    // it, so an error common to both directions cannot cancel out.
    for (const uint32_t direction : {KVAX_CRYPTO_ENCRYPT, KVAX_CRYPTO_DECRYPT}) {
      const Data& in = direction == KVAX_CRYPTO_ENCRYPT ? message : expected;
      Data out(in.size());
      // Each direction begins with the original IV. The first call must leave the last ciphertext
      // block of its 48 bytes in chain; otherwise the first block of the second call, at offset
      // 48, would come out wrong.
      KVAX_CRYPTO_IV chain = iv_of(iv);
      ASSERT_EQ(cbc(ctx, direction, in.data(), out.data(), 48, &chain), KVAX_SUCCESS);
      ASSERT_EQ(cbc(ctx, direction, &in[48], &out[48], 48, &chain), KVAX_SUCCESS);
      EXPECT_EQ(out, direction == KVAX_CRYPTO_ENCRYPT ? expected : message);
    }
    // Without a record the IV is zero, and there is nothing to carry on from.
    Data out(16);
    ASSERT_EQ(cbc(ctx, KVAX_CRYPTO_ENCRYPT, message.data(), out.data(), 16, nullptr), KVAX_SUCCESS);
    // Data(iv.size()) is all zeros, the IV that openssl is given. Sixteen bytes are one AES block
    // but two DES blocks, so the DES case still chains once within the call.
    EXPECT_EQ(out, part(openssl(std::string("enc -") + c.cipher + " -nopad -in in -K " +
                                    to_hex(c.key) + " -iv " + to_hex(Data(iv.size())),
                                {{"in", part(message, 0, 16)}}),
                        0, 16));
    EXPECT_EQ(c.aes ? kvax_crypto_aes_deinit(ctx) : kvax_crypto_des_deinit(ctx), KVAX_SUCCESS);
  }
}

TEST_F(Crypto, GeneratedAesKeyComesBackFromItsBlob) {
  KVAX_CRYPTO_HANDLE ctx;
  ASSERT_EQ(kvax_crypto_aes_init(&ctx), KVAX_SUCCESS);
  // The size is in bits, while the key imports count bytes.
  ASSERT_EQ(kvax_crypto_aes_generate_key(ctx, 256), KVAX_SUCCESS);
  uint32_t size = 0;
  // With a null buffer the export only reports the size; the second call fills a buffer of that
  // size.
  ASSERT_EQ(kvax_crypto_aes_keyblob_export(ctx, nullptr, &size), KVAX_SUCCESS);
  ASSERT_GT(size, 0u);
  Data blob(size);
  ASSERT_EQ(kvax_crypto_aes_keyblob_export(ctx, blob.data(), &size), KVAX_SUCCESS);
  Data before(16), after(16);
  // The test has no clear copy of the generated key to compare, so the encryption of one fixed
  // block stands for it: the same ciphertext before and after means the same key.
  ASSERT_EQ(kvax_crypto_aes_ecb_encdec(ctx, KVAX_CRYPTO_ENCRYPT, hash_.data(), before.data()),
            KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_aes_deinit(ctx), KVAX_SUCCESS);

  // The context is ended before the library. What follows has only the blob to recover the key
  // from.
  kvax::crypto::deinit_crypto_lib();
  ASSERT_EQ(kvax_crypto_aes_init(&ctx), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_aes_keyblob_import(ctx, blob.data(), blob.size()), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_aes_ecb_encdec(ctx, KVAX_CRYPTO_ENCRYPT, hash_.data(), after.data()),
            KVAX_SUCCESS);
  EXPECT_EQ(after, before);
  EXPECT_EQ(kvax_crypto_aes_deinit(ctx), KVAX_SUCCESS);
}

// Fixture with one RSA context per test. Its padding starts as PKCS#1 v1.5, and each key import
// sets the padding again.
class Rsa : public Crypto {
 protected:
  void SetUp() override {
    // The image must be in place before the context is opened, so the base class goes first.
    Crypto::SetUp();
    ASSERT_EQ(kvax_crypto_rsa_init(&ctx_, KVAX_CRYPTO_RSA_PKCS1_V15, 0), KVAX_SUCCESS);
  }
  // Ends whatever ctx_ holds at that moment. A test that ends the context itself must open a new
  // one, or this would end the same handle twice.
  void TearDown() override { kvax_crypto_rsa_deinit(ctx_); }

  // The first cases of each key.
  static std::vector<Vector> sample(const std::string& file, const std::string& last) {
    std::vector<Vector> cases = read_pkcs1_vectors("asymmetric/RSA/" + file, last);
    std::map<Data, int> seen;
    // The predicate counts as it runs: of five cases under one modulus, the first two stay and
    // three go.
    std::erase_if(cases, [&](const Vector& v) { return ++seen[v["Modulus"]] > 2; });
    return cases;
  }

  // The numbers are passed as the hexadecimal text of the vector file, with lengths in characters,
  // not as decoded bytes. Empty strings for the primes and the private exponent give a public key
  // only.
  KVAX_RESULT_E import(uint32_t padding, const std::string& n, const std::string& p,
                       const std::string& q, const std::string& e, const std::string& d) {
    return kvax_crypto_rsa_externalkey_import(ctx_, n.data(), n.size(), p.data(), p.size(),
                                              q.data(), q.size(), e.data(), e.size(), d.data(),
                                              d.size(), padding);
  }

  void import(uint32_t padding, const Vector& v) {
    const auto& key = v.values;
    // A failed assertion leaves only this helper; the test is marked as failed, but its caller
    // runs on.
    ASSERT_EQ(import(padding, key.at("Modulus"), key.at("Prime 1"), key.at("Prime 2"),
                     key.at("Public exponent"), key.at("Exponent")),
              KVAX_SUCCESS);
  }

  // Into a buffer of exactly the key's size, followed by guard bytes that must stay untouched.
  Data sign(uint32_t type, const Data& hash, size_t key_size) {
    constexpr uint32_t kPrivateKey = 1;
    Data out(key_size + 16, kGuard);
    // A refusal gives empty Data, which fails the caller's comparison or size check.
    if (kvax_crypto_rsa_sign(ctx_, kPrivateKey, type, hash.size(), hash.data(), out.data()) !=
        KVAX_SUCCESS) {
      return {};
    }
    EXPECT_EQ(part(out, key_size), Data(16, kGuard));
    return part(out, 0, key_size);
  }

  KVAX_CRYPTO_HANDLE ctx_ = nullptr;
};

TEST_F(Rsa, SignaturesAndDecryptionMatchPublishedVectors) {
  for (const Vector& v : sample("pkcs1v15sign-vectors.txt", "Signature")) {
    import(KVAX_CRYPTO_RSA_PKCS1_V15, v);
    const Data hash = md(kSha1, v["Message to be signed"]);
    const Data signature = sign(kSha1, hash, v["Modulus"].size());
    // PKCS#1 v1.5 signing uses no randomness, so the signature can be compared byte for byte with
    // the published one.
    EXPECT_EQ(signature, v["Signature"]);
    // A null key of length 0 means the key already in the context.
    EXPECT_EQ(kvax_crypto_rsa_verify(ctx_, nullptr, 0, kSha1, hash.size(), hash.data(),
                                     v["Signature"].data()),
              KVAX_SUCCESS);
  }
  const std::pair<uint32_t, const char*> files[] = {
      {KVAX_CRYPTO_RSA_PKCS1_V15, "pkcs1v15crypt-vectors.txt"},
      {KVAX_CRYPTO_RSA_OAEP, "pkcs-1v2-1d2-vec/oaep-vect.txt"}};
  for (const auto& [padding, file] : files) {
    for (const Vector& v : sample(file, "Encryption")) {
      import(padding, v);
      const Data secret = v["Encryption"], message = v["Message"];
      // The call is told a capacity of message.size(), exactly what the plaintext needs; the 8
      // bytes after it must keep their guard value.
      Data out(message.size() + 8, kGuard);
      uint32_t length = 0;
      // Encryption pads with random bytes, so a ciphertext cannot be reproduced; decrypting the
      // published one is the comparison that works.
      ASSERT_EQ(
          kvax_crypto_rsa_decrypt(ctx_, 1, &length, out.data(), message.size(), secret.data()),
          KVAX_SUCCESS)
          << file;
      EXPECT_EQ(part(out, 0, length), message) << file;
      EXPECT_EQ(part(out, message.size()), Data(8, kGuard));
    }
  }
}

TEST_F(Rsa, VerificationMatchesPublishedVectors) {
  for (const Vector& v : read_vectors("asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp", "Result")) {
    // SHA256 without its first three characters gives 256. The lookup comes before the skip below,
    // so the table needs an entry for SHA-224 as well.
    const uint32_t type = kHashNames.at(v.values.at("SHAAlg").substr(3));
    if (type == kSha224) continue;
    ASSERT_EQ(import(KVAX_CRYPTO_RSA_PKCS1_V15, v.values.at("n"), "", "", v.values.at("e"), ""),
              KVAX_SUCCESS);
    const Data hash = md(type, v["Msg"]);
    // Vectors marked as failing must give KVAX_FAILURE exactly; being turned away as a bad
    // argument would not count.
    EXPECT_EQ(
        kvax_crypto_rsa_verify(ctx_, nullptr, 0, type, hash.size(), hash.data(), v["S"].data()),
        v.passes() ? KVAX_SUCCESS : KVAX_FAILURE)
        << v.section;
  }
}

TEST_F(Rsa, PublicOperationTakesAsMuchAsThePaddingAllows) {
  const Vector key = sample("pkcs1v15sign-vectors.txt", "Signature").front();
  // For a 128-byte modulus, PKCS#1 v1.5 takes 11 bytes of overhead and leaves 117. OAEP with SHA-1
  // takes 2 * 20 + 2 and leaves 86. Without padding all 128 are used.
  const std::pair<uint32_t, size_t> limits[] = {{KVAX_CRYPTO_RSA_PKCS1_V15, 117},
                                                {KVAX_CRYPTO_RSA_OAEP, 86},
                                                {KVAX_CRYPTO_RSA_NO_PADDING, 128}};
  for (const auto& [padding, limit] : limits) {
    import(padding, key);
    Data message(128, 0x42), secret(128 + 8, kGuard), back(128 + 8, kGuard);
    message[0] = 0;  // Below the modulus, for the unpadded case.
    // The call has no length argument: it takes as many bytes as the padding allows, so the
    // message buffer must hold that many whatever the caller means to send.
    ASSERT_EQ(kvax_crypto_rsa_public(ctx_, message.data(), secret.data()), KVAX_SUCCESS);
    EXPECT_EQ(part(secret, 128), Data(8, kGuard));
    uint32_t length = 0;
    ASSERT_EQ(kvax_crypto_rsa_decrypt(ctx_, 1, &length, back.data(), 128, secret.data()),
              KVAX_SUCCESS);
    // Compares length and content at once: a call that took fewer or more bytes than the limit
    // fails here too.
    EXPECT_EQ(part(back, 0, length), part(message, 0, limit));
  }
}

TEST_F(Rsa, GeneratedKeysSurviveARestartInTheirBlobsAndSignForOpenssl) {
  // Sizes are in bytes, so these are 2048-bit and 1024-bit keys. The second generation replaces
  // the first key in the same context.
  for (const uint32_t size : {256u, 128u}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(kvax_crypto_rsa_generate_key(ctx_, size, 65537), KVAX_SUCCESS);
    uint32_t blob_size = 0;
    if (size > 129) {
      // A record holds 129 bytes of a number: a longer key cannot be exported whole.
      EXPECT_EQ(kvax_crypto_rsa_keyblob_export(ctx_, nullptr, &blob_size), KVAX_FAILURE);
      // Only the export is refused; the long key still signs and verifies inside its context.
      const Data signature = sign(kSha256, hash_, size);
      ASSERT_EQ(signature.size(), size);
      EXPECT_EQ(kvax_crypto_rsa_verify(ctx_, nullptr, 0, kSha256, hash_.size(), hash_.data(),
                                       signature.data()),
                KVAX_SUCCESS);
      continue;
    }
    ASSERT_EQ(kvax_crypto_rsa_keyblob_export(ctx_, nullptr, &blob_size), KVAX_SUCCESS);
    Data blob(blob_size);
    ASSERT_EQ(kvax_crypto_rsa_keyblob_export(ctx_, blob.data(), &blob_size), KVAX_SUCCESS);
    ASSERT_EQ(kvax_crypto_rsa_deinit(ctx_), KVAX_SUCCESS);
    kvax::crypto::deinit_crypto_lib();

    // Assigns ctx_ again, which the import needs now and TearDown needs at the end.
    ASSERT_EQ(kvax_crypto_rsa_init(&ctx_, KVAX_CRYPTO_RSA_PKCS1_V15, 0), KVAX_SUCCESS);
    ASSERT_EQ(kvax_crypto_rsa_keyblob_import(ctx_, blob.data(), blob.size()), KVAX_SUCCESS);
    const Data signature = sign(kSha256, hash_, size);
    ASSERT_EQ(signature.size(), size);
    Data n(137), e(137);
    uint32_t n_size = n.size(), e_size = e.size();
    ASSERT_EQ(kvax_crypto_rsa_public_key_export(ctx_, n.data(), &n_size, e.data(), &e_size),
              KVAX_SUCCESS);
    // The reverse iterators run from n[127] down to n[0]. The export puts the least significant
    // byte first, while a DER integer starts with the most significant.
    const Data modulus(n.rend() - size, n.rend());
    const Data key =
        der_public_key(hex("06092a864886f70d0101010500"),
                       der_sequence(der_integer(modulus) + der_integer(hex("010001"))));
    // openssl receives a bare hash, so it has to be told which digest the signature's padding
    // names.
    EXPECT_THAT(openssl_verify(key, hash_, signature, "-pkeyopt digest:sha256"),
                HasSubstr("Success"));
  }
}

class Ecc : public Crypto {
 protected:
  // The firmware gives r and s as 32 bytes each, one after the other; openssl expects a DER
  // sequence of two integers. The second part takes all from byte 32 on, so rs must be cut to 64
  // bytes first.
  static Data der_signature(const Data& rs) {
    return der_sequence(der_integer(part(rs, 0, 32)) + der_integer(part(rs, 32)));
  }
};

TEST_F(Ecc, SignaturesOnBothBuiltInCurvesVerifyWithOpenssl) {
  const std::pair<uint32_t, const char*> curves[] = {
      {KVAX_CRYPTO_ECC_BRAINPOOL_P256R1, "06092b2403030208010107"},
      {KVAX_CRYPTO_ECC_NIST_P256, "06082a8648ce3d030107"}};
  for (const auto& [curve, object_id] : curves) {
    KVAX_CRYPTO_HANDLE ctx;
    ASSERT_EQ(kvax_crypto_ecc_init(&ctx, curve), KVAX_SUCCESS);
    ASSERT_EQ(kvax_crypto_ecc_keypair_generate(ctx), KVAX_SUCCESS);
    KVAX_CRYPTO_ECC_PUBLIC_KEY public_key;
    ASSERT_EQ(kvax_crypto_ecc_public_key_export(ctx, &public_key), KVAX_SUCCESS);
    ASSERT_EQ(public_key.length, 32u);
    // Room that the signature does not fill holds zeros, not whatever lay in the heap; beyond the
    // capacity nothing is touched.
    Data rs(96, kGuard);
    // The capacity is 80: bytes 0 to 63 are the signature, 64 to 79 must be zero, and 80 to 95
    // keep their guard value.
    ASSERT_EQ(kvax_crypto_ecdsa_sign(ctx, hash_.data(), hash_.size(), rs.data(), 80), KVAX_SUCCESS);
    EXPECT_EQ(part(rs, 64, 16), Data(16, 0));
    EXPECT_EQ(part(rs, 80), Data(16, kGuard));
    rs.resize(64);
    // Verified first with the context's own key, then with the exported copy, which shows that the
    // export matches the key that signed.
    EXPECT_EQ(kvax_crypto_ecdsa_verify(ctx, hash_.data(), hash_.size(), nullptr, rs.data(), 64),
              KVAX_SUCCESS);
    EXPECT_EQ(kvax_crypto_ecdsa_verify(ctx, hash_.data(), hash_.size(), &public_key, rs.data(), 64),
              KVAX_SUCCESS);
    const Data xy = Data(public_key.x, public_key.x + 32) + Data(public_key.y, public_key.y + 32);
    // The byte 4 marks an uncompressed point, followed by x and y in full.
    const Data key = der_public_key(hex("06072a8648ce3d0201") + hex(object_id), u8(4) + xy);
    EXPECT_EQ(openssl_verify(key, hash_, der_signature(rs)), "Signature Verified Successfully\n");
    EXPECT_EQ(kvax_crypto_ecc_deinit(ctx), KVAX_SUCCESS);
  }
}

TEST_F(Ecc, VerificationMatchesPublishedVectors) {
  for (const Vector& v : read_vectors("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp", "Result")) {
    if (!v.section.starts_with("P-256")) continue;
    KVAX_CRYPTO_HANDLE ctx;
    ASSERT_EQ(kvax_crypto_ecc_init(&ctx, KVAX_CRYPTO_ECC_NIST_P256), KVAX_SUCCESS);
    // Ten characters cover "P-256,SHA-", so "P-256,SHA-384" gives 384. The hash may be shorter or
    // longer than the curve's 32 bytes.
    const Data hash = md(kHashNames.at(v.section.substr(10)), v["Msg"]);
    const KVAX_CRYPTO_ECC_PUBLIC_KEY key = point(v["Qx"], v["Qy"]);
    const Data rs = v["R"] + v["S"];
    EXPECT_EQ(kvax_crypto_ecdsa_verify(ctx, hash.data(), hash.size(), &key, rs.data(), rs.size()),
              v.passes() ? KVAX_SUCCESS : KVAX_FAILURE)
        << v.section;
    kvax_crypto_ecc_deinit(ctx);
  }
}

TEST_F(Ecc, PublicKeyValidationMatchesPublishedVectors) {
  size_t cases = 0;
  for (const Vector& v : read_vectors("asymmetric/ECDSA/FIPS_186-3/PKV.rsp", "Result")) {
    if (v.section != "P-256") continue;
    ++cases;
    KVAX_CRYPTO_HANDLE ctx;
    ASSERT_EQ(kvax_crypto_ecc_init(&ctx, KVAX_CRYPTO_ECC_NIST_P256), KVAX_SUCCESS);
    const KVAX_CRYPTO_ECC_PUBLIC_KEY key = point(v["Qx"], v["Qy"]);
    // Any error counts as a refusal, since a coordinate too long for the record need not give the
    // same one as a point off the curve.
    EXPECT_EQ(kvax_crypto_ecc_public_key_import(ctx, &key) == KVAX_SUCCESS, v.passes());
    kvax_crypto_ecc_deinit(ctx);
  }
  // Without this the test would pass with nothing checked if no section matched.
  EXPECT_GT(cases, 0u);
}

// The secret comes back as a key blob, which only an AES context opens.
TEST_F(Ecc, AgreedSecretMatchesPublishedVectorAsAnAesKey) {
  // One side of the published exchange: the private key dA is imported and the other side's public
  // point is the peer, so the secret must be x_Z.
  const Vector v = read_vectors("asymmetric/ECDH/brainpool.txt", "x_Z").front();
  KVAX_CRYPTO_HANDLE ctx, key;
  ASSERT_EQ(kvax_crypto_ecc_init(&ctx, KVAX_CRYPTO_ECC_BRAINPOOL_P256R1), KVAX_SUCCESS);
  const Data d = v["dA"];
  ASSERT_EQ(kvax_crypto_ecc_private_key_import(ctx, d.data(), d.size()), KVAX_SUCCESS);
  const KVAX_CRYPTO_ECC_PUBLIC_KEY peer = point(v["x_qB"], v["y_qB"]);
  uint16_t size = 0;
  ASSERT_EQ(kvax_crypto_ecdh_shared_key_derive(ctx, nullptr, &size, &peer), KVAX_SUCCESS);
  Data blob(size);
  ASSERT_EQ(kvax_crypto_ecdh_shared_key_derive(ctx, blob.data(), &size, &peer), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_aes_init(&key), KVAX_SUCCESS);
  ASSERT_EQ(kvax_crypto_aes_keyblob_import(key, blob.data(), size), KVAX_SUCCESS);
  Data out(16);
  ASSERT_EQ(kvax_crypto_aes_ecb_encdec(key, KVAX_CRYPTO_ENCRYPT, hash_.data(), out.data()),
            KVAX_SUCCESS);
  // The secret is never seen in clear. It is checked by encrypting one block with the imported
  // blob and letting openssl do the same with x_Z as the key.
  EXPECT_EQ(out, openssl("enc -aes-256-ecb -nopad -in in -K " + v.values.at("x_Z"),
                         {{"in", part(hash_, 0, 16)}}));

  KVAX_CRYPTO_ECC_PUBLIC_KEY too_long = peer;
  // One byte more than a coordinate on this curve. Both calls that take a peer or public key must
  // refuse it.
  too_long.length = 33;
  EXPECT_EQ(kvax_crypto_ecdh_shared_key_derive(ctx, blob.data(), &size, &too_long),
            KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_crypto_ecc_public_key_import(ctx, &too_long), KVAX_BAD_ARGUMENT);
  kvax_crypto_aes_deinit(key);
  kvax_crypto_ecc_deinit(ctx);
}

TEST_F(Crypto, BadArgumentsSendNothingAndFailuresLeaveNothingBehind) {
  KVAX_CRYPTO_HANDLE ctx = nullptr;
  Data out(64);
  // The application's log goes into the trace after each command, so an unchanged count shows that
  // none of the calls below sent one.
  const size_t traced = support::trace_count("TZ_LOG");
  EXPECT_EQ(kvax_crypto_md_init(nullptr), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_crypto_md_setup(nullptr, kSha256), KVAX_FAILURE);
  EXPECT_EQ(kvax_crypto_md(99, hash_.data(), hash_.size(), out.data()), nullptr);
  // The one-shot HMAC refuses a null key with a length, whereas the streaming setup takes it as an
  // empty key.
  EXPECT_EQ(kvax_crypto_hmac(kSha256, nullptr, 4, hash_.data(), hash_.size(), out.data()), nullptr);
  EXPECT_EQ(kvax_crypto_prng_get_data(out.data(), 0), 0);
  // The handle is still null at this point, and that is what gets refused; the 16-byte key would
  // be valid.
  EXPECT_EQ(kvax_crypto_aes_externalkey_import(ctx, hash_.data(), 16), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_crypto_rsa_public(nullptr, hash_.data(), out.data()), KVAX_FAILURE);
  EXPECT_EQ(kvax_crypto_get_algo(nullptr), 0u);
  EXPECT_EQ(support::trace_count("TZ_LOG"), traced);

  // The secure application refuses these; the firmware gives back nothing of them.
  EXPECT_EQ(kvax_crypto_ecc_init(&ctx, 3), KVAX_FAILURE);
  EXPECT_EQ(ctx, nullptr);
  ctx = aes(hash_);
  EXPECT_EQ(kvax_crypto_get_algo(ctx), uint32_t{KVAX_CRYPTO_ALGO_AES});
  EXPECT_EQ(kvax_crypto_aes_externalkey_import(ctx, hash_.data(), 20), KVAX_BAD_ARGUMENT);
  Data partial(24, kGuard);
  // Seventeen bytes are not whole AES blocks. The refusal must leave all 24 output bytes as they
  // were, including the first block, which could have been encrypted.
  EXPECT_EQ(kvax_crypto_aes_cbc_encdec(ctx, KVAX_CRYPTO_ENCRYPT, hash_.data(), partial.data(), 17,
                                       nullptr),
            KVAX_FAILURE);
  EXPECT_EQ(partial, Data(24, kGuard));
  EXPECT_EQ(kvax_crypto_md(kSha256, hash_.data(), hash_.size(), nullptr) != nullptr, true);
  // The return value is the number of bytes delivered, so 0 is the refusal. The buffer holds only
  // 64 bytes, which the 600 asked for would overrun if they were written.
  EXPECT_EQ(kvax_crypto_prng_get_data(out.data(), 600), 0);
  EXPECT_EQ(kvax_crypto_prng_get_data(out.data(), 64), 64);
  EXPECT_EQ(kvax_crypto_aes_deinit(ctx), KVAX_SUCCESS);
  // An identifier that is gone is no context at all.
  KVAX_CRYPTO_HANDLE stale = aes(hash_);
  // Taken before the deinit, after which the original record must not be read. The copy keeps the
  // identifier and algorithm; its other fields are empty.
  KVAX_CRYPTO_CTX copy = {stale->id, stale->algorithm, {}, {}};
  ASSERT_EQ(kvax_crypto_aes_deinit(stale), KVAX_SUCCESS);
  // The record itself is a valid pointer, so a null check cannot catch this; the failure comes
  // from the identifier.
  EXPECT_EQ(kvax_crypto_aes_ecb_encdec(&copy, KVAX_CRYPTO_ENCRYPT, hash_.data(), out.data()),
            KVAX_FAILURE);
  // Shows that the tag does appear once commands are sent, without which the equal counts above
  // would prove nothing.
  EXPECT_THAT(support::trace(), HasSubstr("TZ_LOG"));
}

}  // namespace
