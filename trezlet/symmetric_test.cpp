// Digests, MACs and ciphers, through the loaded image.
#include "support/trezlet/fixture.h"

namespace trezlet::testing {
namespace {

class Symmetric : public Trezlet {
 protected:
  // Feeds the message in growing pieces, which straddle the blocks in every way.
  Data stream(TzCmdId update, TzCmdId final, ContextId id, const Data& message, size_t size) {
    for (size_t at = 0, step = 1; at < message.size(); at += step, step = 2 * step + 1) {
      const Data piece = part(message, at, step);
      EXPECT_TRUE(call(update, {id, piece.size(), piece}).ok());
    }
    return call(final, {id}, size).output();
  }

  void expect_digest(size_t algorithm, const Data& message, const Data& expected) {
    const ContextId id = create(MD_INIT_ID);
    ASSERT_TRUE(call(MD_SETUP_ID, {id, algorithm}).ok());
    ASSERT_EQ(stream(MD_UPDATE_ID, MD_FINAL_ID, id, message, expected.size()), expected);
    ASSERT_EQ(digest(algorithm, message), message.empty() ? Data{} : expected);
    ASSERT_TRUE(call(MD_DEINIT_ID, {id}).ok());
  }

  void expect_cipher(TzCmdId command, ContextId id, const Vector& v) {
    const bool decrypt = v.section == "DECRYPT";
    const Data in = v[decrypt ? "CIPHERTEXT" : "PLAINTEXT"];
    Data out;
    if (v.has("IV")) {
      out = cipher(command, id, decrypt, in, v["IV"]).output(28);
    } else {
      const size_t block = command == AES_ECB_ENCDEC_ID ? 16 : 8;
      for (size_t at = 0; at < in.size(); at += block) {
        out = out + cipher(command, id, decrypt, part(in, at, block)).output(28);
      }
    }
    ASSERT_EQ(out, v[decrypt ? "PLAINTEXT" : "CIPHERTEXT"]) << "COUNT " << v.values.at("COUNT");
  }

  Data export_blob(TzCmdId command, ContextId id) {
    const size_t size = call(command, {id, 0}, 5).word(12);
    return call(command, {id, size}, 4 + size).output(16);
  }
};

TEST_F(Symmetric, DigestsMatchPublishedVectors) {
  const std::pair<size_t, std::string> hashes[] = {{kSha1, "SHA1/SHA1"},
                                                   {kSha224, "SHA2/SHA224"},
                                                   {kSha256, "SHA2/SHA256"},
                                                   {kSha384, "SHA2/SHA384"},
                                                   {kSha512, "SHA2/SHA512"}};
  const auto check_file = [&](size_t algorithm, const std::string& file) {
    SCOPED_TRACE(file);
    for (const Vector& v : read_vectors("hashes/" + file, "MD")) {
      expect_digest(algorithm, v.values.at("Len") == "0" ? Data{} : v["Msg"], v["MD"]);
    }
  };
  check_file(kMd5, "MD5/rfc-1321.txt");
  for (const auto& [algorithm, name] : hashes) {
    check_file(algorithm, name + "ShortMsg.rsp");
    check_file(algorithm, name + "LongMsg.rsp");
  }

  // RFC 1319 and RFC 1320.
  const Data letters = text("abcdefghijklmnopqrstuvwxyz");
  expect_digest(kMd2, {}, hex("8350e5a3e24c153df2275c9f80692773"));
  expect_digest(kMd2, letters, hex("4e8ddff3650292ab5a4108c3aa47940b"));
  expect_digest(kMd4, {}, hex("31d6cfe0d16ae931b73c59d7e0c089c0"));
  expect_digest(kMd4, letters, hex("d79e1c308aa5bbcdeea8ed63df412da9"));
  expect_digest(kMd4, counting(999),
                openssl("dgst -md4 -provider legacy -binary in", {{"in", counting(999)}}));
}

TEST_F(Symmetric, HmacsMatchPublishedVectorsAndFinalKeepsTheKey) {
  const std::pair<size_t, std::string> files[] = {
      {kMd5, "2202-md5"},       {kSha1, "2202-sha1"},     {kSha224, "4231-sha224"},
      {kSha256, "4231-sha256"}, {kSha384, "4231-sha384"}, {kSha512, "4231-sha512"}};
  const ContextId id = create(HMAC_INIT_ID);
  for (const auto& [algorithm, file] : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(call(HMAC_SETUP_ID, {id, algorithm, 0}).ok());
    for (const Vector& v : read_vectors("HMAC/rfc-" + file + ".txt", "MD")) {
      const Data key = v["Key"], message = v["Msg"], mac = v["MD"];
      EXPECT_EQ(call(HMAC_ID, {algorithm, key.size(), message.size(), key, message}, 64)
                    .output(12, mac.size()),
                mac);
      ASSERT_TRUE(call(HMAC_SETUP_ID, {id, kNoHash, key.size(), key}).ok());
      EXPECT_EQ(stream(HMAC_UPDATE_ID, HMAC_FINAL_ID, id, message, mac.size()), mac);
      EXPECT_EQ(stream(HMAC_UPDATE_ID, HMAC_FINAL_ID, id, message, mac.size()), mac);
    }
  }
  EXPECT_EQ(call(HMAC_ID, {kMd4, 3, 4, text("key"), text("data")}, 32).output(12, 16),
            openssl("dgst -md4 -provider legacy -provider default -hmac key -binary in",
                    {{"in", text("data")}}));
}

TEST_F(Symmetric, CmacsMatchPublishedVectorsAndANewKeyFreesTheOldEngine) {
  const size_t blocks = application->heap_blocks();
  const ContextId id = create(CMAC_INIT_ID);
  for (const std::string bits : {"128", "192", "256"}) {
    for (const Vector& v : read_vectors("CMAC/nist-800-38b-aes" + bits + ".txt", "OUTPUT")) {
      const Data key = v["KEY"], message = v["MESSAGE"];
      ASSERT_TRUE(call(CMAC_SETUP_ID, {id, 0, key.size(), key}).ok());
      EXPECT_EQ(stream(CMAC_UPDATE_ID, CMAC_FINAL_ID, id, message, 16), v["OUTPUT"]);
      ASSERT_TRUE(call(CMAC_UPDATE_ID, {id, 21, counting(21)}).ok());
      ASSERT_TRUE(call(CMAC_RESET_ID, {id}).ok());
      EXPECT_EQ(stream(CMAC_UPDATE_ID, CMAC_FINAL_ID, id, message, 16), v["OUTPUT"]);
      EXPECT_EQ(call(CMAC_ID, {0, key.size(), message.size(), key, message}, 32).output(12, 16),
                message.empty() ? Data{} : v["OUTPUT"]);
    }
  }
  ASSERT_TRUE(call(CMAC_DEINIT_ID, {id}).ok());
  EXPECT_EQ(application->heap_blocks(), blocks);
}

TEST_F(Symmetric, ContextsThatAreNotSetUpRefuseWorkButCanBeReleased) {
  const ContextId md = create(MD_INIT_ID), hmac = create(HMAC_INIT_ID), cmac = create(CMAC_INIT_ID);
  EXPECT_EQ(call(MD_SETUP_ID, {md, 9}).outcome(), kBadArgument);
  EXPECT_EQ(call(MD_UPDATE_ID, {md, 1, spare_}).outcome(), kBadArgument);
  EXPECT_EQ(call(HMAC_SETUP_ID, {hmac, kNoHash, 1, spare_}).outcome(), kBadArgument);
  EXPECT_EQ(call(HMAC_FINAL_ID, {hmac}, 64).outcome(), kFailed);
  EXPECT_EQ(call(CMAC_SETUP_ID, {cmac, 0, 20, Data(20)}).outcome(), kFailed);
  EXPECT_EQ(call(CMAC_UPDATE_ID, {cmac, 1, spare_}).outcome(), kFailed);
  EXPECT_EQ(call(CMAC_RESET_ID, {cmac}).outcome(), kDone);
  EXPECT_EQ(call(MD_DEINIT_ID, {md}).outcome(), kDone);
  EXPECT_EQ(call(HMAC_DEINIT_ID, {hmac}).outcome(), kDone);
  EXPECT_EQ(call(CMAC_DEINIT_ID, {cmac}).outcome(), kDone);
  EXPECT_EQ(create(MD_INIT_ID), 1u);
}

TEST_F(Symmetric, OneShotCmacReportsTheEnginesLastError) {
  const auto mac = [&](size_t key, size_t data) {
    return call(CMAC_ID, {0, key, data, Data(key + data)}, 32).outcome();
  };
  EXPECT_EQ(mac(16, 0), std::pair(0, 0));
  EXPECT_EQ(mac(17, 1), std::pair(-25728, 0));
  EXPECT_EQ(mac(16, 0), std::pair(-25728, 0));
}

TEST_F(Symmetric, AesMatchesPublishedVectors) {
  const ContextId id = create(AES_INIT_ID);
  for (const std::string mode : {"ECB", "CBC"}) {
    for (const char* kind : {"GFSbox", "KeySbox", "MMT", "VarKey", "VarTxt"}) {
      for (const char* bits : {"128", "192", "256"}) {
        const std::string file = "ciphers/AES/" + mode + "/" + mode + kind + bits + ".rsp";
        SCOPED_TRACE(file);
        for (const Vector& v : read_vectors(file, "COUNT")) {
          ASSERT_TRUE(call(AES_EXTERNAL_KEY_IMPORT_ID, {id, v["KEY"].size(), v["KEY"]}).ok());
          expect_cipher(mode == "ECB" ? AES_ECB_ENCDEC_ID : AES_CBC_ENCDEC_ID, id, v);
        }
      }
    }
  }
}

TEST_F(Symmetric, DesMatchesPublishedVectors) {
  const ContextId id = create(DES_INIT_ID, {0});
  for (const std::string mode : {"ECB", "CBC"}) {
    for (const std::string kind :
         {"MMT1", "MMT2", "MMT3", "invperm", "permop", "subtab", "varkey", "vartext"}) {
      const std::string file = "ciphers/3DES/" + mode + "/T" + mode + kind + ".rsp";
      const TzCmdId import = kind == "MMT3"   ? DES_3_3_EXTERNAL_KEY_IMPORT_ID
                             : kind == "MMT2" ? DES_3_2_EXTERNAL_KEY_IMPORT_ID
                                              : DES_EXTERNAL_KEY_IMPORT_ID;
      SCOPED_TRACE(file);
      for (const Vector& v : read_vectors(file, "COUNT")) {
        const Data keys = v.has("KEYs") ? v["KEYs"] : v["KEY1"] + v["KEY2"] + v["KEY3"];
        ASSERT_TRUE(call(import, {id, 0, keys}).ok());
        expect_cipher(mode == "ECB" ? DES_ECB_ENCDEC_ID : DES_CBC_ENCDEC_ID, id, v);
      }
    }
  }
}

TEST_F(Symmetric, GeneratedAesKeysOfEverySizeChainAsOpensslDoes) {
  const ContextId id = create(AES_INIT_ID);
  const Data message = counting(160), iv = counting(16, 77);
  for (const size_t size : {16, 24, 32, 16}) {
    ASSERT_TRUE(call(AES_GENERATE_KEY_ID, {id, 8 * size}).ok());
    const Data key = part(unwrap(export_blob(AES_KEYBLOB_EXPORT_ID, id)), 0, size);
    const Response first = cipher(AES_CBC_ENCDEC_ID, id, false, part(message, 0, 48), iv);
    const Response second =
        cipher(AES_CBC_ENCDEC_ID, id, false, part(message, 48), first.output(12, 16));
    EXPECT_NE(key, Data(size));
    EXPECT_EQ(first.output(28) + second.output(28), openssl_cbc(key, iv, message));
    EXPECT_EQ(cipher(AES_CBC_ENCDEC_ID, id, false, message).output(),
              Data(16) + openssl_cbc(key, Data(16), message));
  }
  EXPECT_EQ(call(AES_GENERATE_KEY_ID, {id, 512}).outcome(), kFailed);
  drain_log();
  EXPECT_EQ(cipher(AES_ECB_ENCDEC_ID, id, false, Data(16)).outcome(), kFailed);
  EXPECT_THAT(drain_log(), HasSubstr("Invalid Key [ File kvax_sym Line "));
}

TEST_F(Symmetric, GeneratedDesKeysMatchOpensslAndTheIvIsEchoed) {
  const ContextId id = create(DES_INIT_ID, {0});
  const Data message = counting(40), iv = counting(8, 9);
  for (const size_t size : {24, 8, 16}) {
    ASSERT_TRUE(call(DES_GENERATE_KEY_ID, {id, 8 * size}).ok());
    const Data key = part(unwrap(export_blob(DES_KEYBLOB_EXPORT_ID, id)), 0, size);
    const Response response = cipher(DES_CBC_ENCDEC_ID, id, false, message, iv);
    EXPECT_EQ(response.output(12, 8), iv);
    EXPECT_EQ(response.output(28), openssl("enc -des-ede3-cbc -nopad -in in -iv " + to_hex(iv) +
                                               " -K " + to_hex(part(key + key + key, 0, 24)),
                                           {{"in", message}}));
  }
}

TEST_F(Symmetric, CiphersRefusePartialBlocksAndUnknownDirections) {
  const ContextId id = aes_context(counting(16));
  EXPECT_EQ(cipher(AES_CBC_ENCDEC_ID, id, false, Data(17)).outcome(), kFailed);
  EXPECT_EQ(call(AES_ECB_ENCDEC_ID, {id, 2, 16, 0, Data(32)}, 32).outcome(), kFailed);
  EXPECT_EQ(call(AES_ECB_ENCDEC_ID, {id, 0, 9999, 0, Data(32)}, 32).outcome(), kDone);
  EXPECT_EQ(call(AES_EXTERNAL_KEY_IMPORT_ID, {id, 20, Data(20)}).outcome(), kFailed);
}

TEST_F(Symmetric, BlobsBelongToTheDeviceAndHaveNoLength) {
  const Data key = counting(24), block = counting(16, 99);
  const Data blob = export_blob(AES_KEYBLOB_EXPORT_ID, aes_context(key));
  ASSERT_EQ(blob, wrap(key + Data(8)));
  EXPECT_EQ(call(AES_KEYBLOB_EXPORT_ID, {1, 16}, 20).outcome(), kBadArgument);
  EXPECT_EQ(call(KEY_EXPORT_ID, {16, 32, blob}, 20).outcome(), kFailed);
  EXPECT_EQ(call(KEY_EXPORT_ID, {0, 32, blob}, 5).output(12, 4), u32(32));

  restart();
  const ContextId aes = create(AES_INIT_ID), des = create(DES_INIT_ID, {0});
  ASSERT_TRUE(call(AES_KEYBLOB_IMPORT_ID, {aes, blob.size(), blob}).ok());
  EXPECT_EQ(cipher(AES_ECB_ENCDEC_ID, aes, false, block).output(28),
            openssl_cbc(key + Data(8), Data(16), block));
  // A DES context takes a blob of one DES key only: the first 8 bytes of a longer key would be a
  // piece of it that a search of 56 bits finds.
  EXPECT_EQ(call(DES_KEYBLOB_IMPORT_ID, {des, blob.size(), blob}).outcome(), kFailed);
  for (const size_t size : {16, 24}) {
    ASSERT_TRUE(call(DES_GENERATE_KEY_ID, {des, 8 * size}).ok());
    const Data long_blob = export_blob(DES_KEYBLOB_EXPORT_ID, des);
    EXPECT_EQ(call(DES_KEYBLOB_IMPORT_ID, {des, long_blob.size(), long_blob}).outcome(), kFailed)
        << size;
  }
  const Data des_key = counting(8, 7), des_blob = wrap(des_key + Data(8));
  ASSERT_TRUE(call(DES_KEYBLOB_IMPORT_ID, {des, des_blob.size(), des_blob}).ok());
  EXPECT_EQ(unwrap(export_blob(DES_KEYBLOB_EXPORT_ID, des)), des_key + Data(8));

  restart(DeviceKey{42});
  EXPECT_NE(part(unwrap(blob), 0, 16), part(key, 0, 16));
}

}  // namespace
}  // namespace trezlet::testing
