/*
 * Tests sealing against the host's secure storage: round trips, altered texts, a planted key and a
 * restart. The fixture puts a new partition image in place for each test, so no sealing key
 * carries over between them. Each test then calls kvax_secure_ms_init itself, because the restart
 * test has to do so once in each of its two processes.
 */
#include "lwm2m/agent/secret_seal.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kvax/secure_ms.h"
#include "lwm2m/common/aes_gcm.h"
#include "platform/linux/storage.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

namespace fs = std::filesystem;

// The explicit length keeps what follows the zero: 5 characters, the zero and 11 more make 17.
// Without it the string would end after "a key".
const std::string kSecret("a key\0with a zero", 17);

util::Bytes bytes_of(const std::string& text) { return util::as_bytes(std::string_view(text)); }
std::string text_of(const Value& value) {
  return std::string(reinterpret_cast<const char*>(value.bytes().data()), value.size());
}

class SecretSealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto partition = platform::host::partition_file("0:TZ");
    fs::create_directories(partition.parent_path());
    // Overwrites what an earlier test stored, its sealing key included.
    fs::copy_file(TZ_IMAGE, partition, fs::copy_options::overwrite_existing);
  }
};

TEST_F(SecretSealTest, ASealedSecretShowsNothingAndUnsealsWhole) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  Value first, second, opened;
  ASSERT_TRUE(seal_secret(bytes_of(kSecret), first));
  // The second call finds the key that the first one made, so the texts differ by their nonces and
  // not by their keys.
  ASSERT_TRUE(seal_secret(bytes_of(kSecret), second));
  EXPECT_EQ(first.size(), kSealNonceSize + kSecret.size() + kSealTagSize);
  EXPECT_EQ(text_of(first).find("a key"), std::string::npos);
  EXPECT_NE(text_of(first), text_of(second)) << "each has a nonce of its own";
  ASSERT_TRUE(unseal_secret(first.bytes(), opened));
  EXPECT_EQ(text_of(opened), kSecret);
  ASSERT_TRUE(unseal_secret(second.bytes(), opened));
  EXPECT_EQ(text_of(opened), kSecret);
}

TEST_F(SecretSealTest, AnAlteredOrShortTextDoesNotUnseal) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  Value sealed, opened;
  ASSERT_TRUE(seal_secret(bytes_of(kSecret), sealed));
  // One place in each part of the 45-byte text: 0 is in the nonce, 12 is the first byte of the
  // ciphertext and 44 the last of the tag.
  for (const size_t at : {size_t{0}, kSealNonceSize, sealed.size() - 1}) {
    // Copied anew each time, so just one bit differs from the good text.
    std::string altered = text_of(sealed);
    altered[at] ^= 0x01;
    EXPECT_FALSE(unseal_secret(bytes_of(altered), opened)) << at;
    EXPECT_EQ(opened.size(), 0u);
  }
  // 27 bytes, one fewer than a nonce and a tag need, are refused by the length check.
  EXPECT_FALSE(unseal_secret(sealed.bytes().first(kSealNonceSize + kSealTagSize - 1), opened));
}

// A sealing key that someone other than the firmware put in its place, before the firmware made
// its own, seals nothing: the firmware makes a key of its own instead.
TEST_F(SecretSealTest, AKeyThatTheFirmwareDidNotMakeIsNotUsed) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  const std::string planted(16, 'k');
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  // The same file and item as the firmware's own key, but opened without KVAX_SECURE_MS_ADMIN,
  // which the firmware's flags include.
  ASSERT_EQ(kvax_secure_ms_open(&handle, KVAX_SECURE_MS_SYSTEM_FILE, 0x4C4D,
                                KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_WRITE),
            1);
  ASSERT_EQ(kvax_secure_ms_write(handle, planted.data(), planted.size()), 1);
  ASSERT_EQ(kvax_secure_ms_close(handle), 1);

  Value sealed;
  ASSERT_TRUE(seal_secret(bytes_of(kSecret), sealed));
  // The cast views the 16 characters as a key, so the planted string has to be exactly that long.
  AesGcm planted_key(*reinterpret_cast<const std::array<uint8_t, 16>*>(planted.data()));
  std::string opened(kSecret.size(), '\0');
  const size_t length = kSecret.size();
  // Decrypts by hand with the planted key; success would mean that the secret had been sealed
  // under it.
  EXPECT_NE(mbedtls_gcm_auth_decrypt(
                planted_key.get(), length, sealed.bytes().data(), kSealNonceSize, nullptr, 0,
                sealed.bytes().data() + kSealNonceSize + length, kSealTagSize,
                sealed.bytes().data() + kSealNonceSize, reinterpret_cast<uint8_t*>(opened.data())),
            0);
  Value back;
  // The firmware's own key must also have been stored, as unsealing fetches it again.
  ASSERT_TRUE(unseal_secret(sealed.bytes(), back));
  EXPECT_EQ(text_of(back), kSecret);
}

TEST_F(SecretSealTest, TheKeyOutlivesARestart) {
  const fs::path kept = platform::host::efs_root() / "kept";
  // In a copy of this process, as one power-on; this one goes on as after a restart.
  ASSERT_FALSE(support::run_until_power_cut(0, [&] {
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    Value sealed;
    ASSERT_TRUE(seal_secret(bytes_of(kSecret), sealed));
    // The temporary stream closes at the end of the statement, so the sealed text is in the file
    // before the copy of the process ends.
    std::ofstream(kept, std::ios::binary) << text_of(sealed);
  }));
  // This process has not opened the storage before, so the key that it finds can only come from
  // what the other one stored.
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  std::ifstream in(kept, std::ios::binary);
  const std::string sealed{std::istreambuf_iterator<char>(in), {}};
  Value opened;
  ASSERT_TRUE(unseal_secret(bytes_of(sealed), opened));
  EXPECT_EQ(text_of(opened), kSecret);
}

}  // namespace
}  // namespace lwm2m::agent
