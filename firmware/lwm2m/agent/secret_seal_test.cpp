#include "lwm2m/agent/secret_seal.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kvax/secure_ms.h"
#include "platform/linux/storage.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

namespace fs = std::filesystem;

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
    fs::copy_file(TZ_IMAGE, partition, fs::copy_options::overwrite_existing);
  }
};

TEST_F(SecretSealTest, ASealedSecretShowsNothingAndUnsealsWhole) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  Value first, second, opened;
  ASSERT_TRUE(seal_secret(bytes_of(kSecret), first));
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
  for (const size_t at : {size_t{0}, kSealNonceSize, sealed.size() - 1}) {
    std::string altered = text_of(sealed);
    altered[at] ^= 0x01;
    EXPECT_FALSE(unseal_secret(bytes_of(altered), opened)) << at;
    EXPECT_EQ(opened.size(), 0u);
  }
  EXPECT_FALSE(unseal_secret(sealed.bytes().first(kSealNonceSize + kSealTagSize - 1), opened));
}

TEST_F(SecretSealTest, TheKeyOutlivesARestart) {
  const fs::path kept = platform::host::efs_root() / "kept";
  // In a copy of this process, as one power-on; this one goes on as after a restart.
  ASSERT_FALSE(support::run_until_power_cut(0, [&] {
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    Value sealed;
    ASSERT_TRUE(seal_secret(bytes_of(kSecret), sealed));
    std::ofstream(kept, std::ios::binary) << text_of(sealed);
  }));
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  std::ifstream in(kept, std::ios::binary);
  const std::string sealed{std::istreambuf_iterator<char>(in), {}};
  Value opened;
  ASSERT_TRUE(unseal_secret(bytes_of(sealed), opened));
  EXPECT_EQ(text_of(opened), kSecret);
}

}  // namespace
}  // namespace lwm2m::agent
