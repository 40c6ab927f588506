// A freshly started application for each test, and the commands that most tests need.
#pragma once

#include <gmock/gmock.h>

#include "support/trezlet/references.h"

namespace trezlet::testing {

using enum TzCmdId;
using ::testing::HasSubstr;

// Outcomes: status and result.
constexpr std::pair kDone = {0, 1};
constexpr std::pair kFailed = {-1, 0};
constexpr std::pair kBadArgument = {-1, -1};
constexpr std::pair kTooShort = {-7, -1};

enum Algorithm : size_t { kNoHash, kMd2, kMd4, kMd5, kSha1, kSha224, kSha256, kSha384, kSha512 };
constexpr size_t kDigestSizes[] = {0, 16, 16, 16, 20, 28, 32, 48, 64};

class Trezlet : public ::testing::Test, public Client {
 protected:
  // The minimum length of most requests includes one byte of data, even if there is none.
  const Data spare_ = u8(0);

  Data digest(size_t algorithm, const Data& message) {
    return call(MD_ID, {algorithm, message.size(), message, spare_}, kDigestSizes[algorithm])
        .output();
  }

  ContextId aes_context(const Data& key) {
    const ContextId id = create(AES_INIT_ID);
    EXPECT_TRUE(call(AES_EXTERNAL_KEY_IMPORT_ID, {id, key.size(), key}).ok());
    return id;
  }

  // The response has the next IV at 12 and the output at 28.
  Response cipher(TzCmdId command, ContextId id, bool decrypt, const Data& in, Data iv = {}) {
    const bool has_iv = !iv.empty();
    iv.resize(16, 0x55);
    return call(command, {id, decrypt, in.size(), has_iv, iv, in}, 16 + in.size());
  }

  Data unwrap(const Data& blob) {
    return call(KEY_EXPORT_ID, {blob.size(), blob.size(), blob}, 4 + blob.size()).output(16);
  }

  static Data openssl_cbc(const Data& key, const Data& iv, const Data& in) {
    return openssl("enc -aes-" + std::to_string(8 * key.size()) + "-cbc -nopad -in in -K " +
                       to_hex(key) + " -iv " + to_hex(iv),
                   {{"in", in}});
  }

  // A blob as only the device could make it.
  static Data wrap(const Data& material) {
    return openssl_cbc({kDeviceKey.begin(), kDeviceKey.end()}, Data(16), material);
  }

  static Data counting(size_t size, uint8_t first = 1) {
    Data bytes(size);
    for (uint8_t& byte : bytes) byte = first++;
    return bytes;
  }
};

}  // namespace trezlet::testing
