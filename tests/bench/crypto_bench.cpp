// What the way into the secure application costs: SHA-256 and AES-CBC on 16 KiB through the kvax
// API, against mbedTLS called directly in this process.
#include <mbedtls/aes.h>
#include <mbedtls/sha256.h>

#include <filesystem>
#include <vector>

#include "bench/ratio.h"
#include "kvax/crypto.h"
#include "platform/linux/storage.h"
#include "support/module.h"

namespace {

constexpr size_t kMessageSize = 16 * 1024;
// Sixteen bytes, so both AES benchmarks run AES-128, and with the same key.
constexpr uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

const std::vector<uint8_t> message(kMessageSize, 0x5A);

// Puts the secure image into its partition before the body runs. The benchmark library may call a
// function several times while it settles the number of iterations, so an image that is already
// there is kept. None of this falls inside the timed loops.
void in_module_with_secure_image(const std::function<void()>& body) {
  support::run_in_module([&] {
    const auto partition = platform::host::partition_file("0:TZ");
    std::filesystem::create_directories(partition.parent_path());
    std::filesystem::copy_file(TZ_IMAGE, partition, std::filesystem::copy_options::skip_existing);
    body();
  });
}

void sha256_through_kvax(benchmark::State& state) {
  in_module_with_secure_image([&] {
    uint8_t digest[32];
    for (auto _ : state) {
      if (!kvax_crypto_md(KVAX_CRYPTO_ALGO_SHA256, message.data(), message.size(), digest)) {
        return state.SkipWithError("no digest");
      }
      benchmark::DoNotOptimize(digest);
    }
  });
}
BENCHMARK(sha256_through_kvax);

void sha256_in_mbedtls(benchmark::State& state) {
  uint8_t digest[32];
  for (auto _ : state) {
    // The last argument, 0, picks SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(message.data(), message.size(), digest, 0);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(sha256_in_mbedtls);

void aes_cbc_through_kvax(benchmark::State& state) {
  in_module_with_secure_image([&] {
    // One context serves all iterations, so the import of the key is not timed, just as the key
    // setup in aes_cbc_in_mbedtls() is not.
    KVAX_CRYPTO_HANDLE ctx;
    if (kvax_crypto_aes_init(&ctx) != KVAX_SUCCESS ||
        kvax_crypto_aes_externalkey_import(ctx, kKey, sizeof kKey) != KVAX_SUCCESS) {
      return state.SkipWithError("no AES context");
    }
    std::vector<uint8_t> out(kMessageSize);
    for (auto _ : state) {
      // Made anew so that each iteration starts from the same IV, whatever the call does to it.
      KVAX_CRYPTO_IV iv{};
      if (kvax_crypto_aes_cbc_encdec(ctx, KVAX_CRYPTO_ENCRYPT, message.data(), out.data(),
                                     message.size(), &iv) != KVAX_SUCCESS) {
        return state.SkipWithError("no cipher");
      }
      benchmark::DoNotOptimize(out.data());
    }
    kvax_crypto_aes_deinit(ctx);
  });
}
BENCHMARK(aes_cbc_through_kvax);

void aes_cbc_in_mbedtls(benchmark::State& state) {
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  // The length is in bits: 8 * 16 = 128.
  mbedtls_aes_setkey_enc(&aes, kKey, 8 * sizeof kKey);
  std::vector<uint8_t> out(kMessageSize);
  for (auto _ : state) {
    // mbedTLS writes the last ciphertext block back into the IV, so it is reset for each
    // iteration.
    uint8_t iv[16] = {};
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, message.size(), iv, message.data(),
                          out.data());
    benchmark::DoNotOptimize(out.data());
  }
  mbedtls_aes_free(&aes);
}
BENCHMARK(aes_cbc_in_mbedtls);

}  // namespace

// At least 70% of the direct speed: at most 1/0.7 of its time.
int main(int argc, char** argv) {
  // 1 / 0.7 is about 1.43: if mbedTLS takes 100 microseconds, the way through kvax may take about
  // 143.
  return bench::run(
      argc, argv,
      {{"SHA-256 on 16 KiB through kvax", "sha256_through_kvax", "sha256_in_mbedtls", 1 / 0.7},
       {"AES-128-CBC on 16 KiB through kvax", "aes_cbc_through_kvax", "aes_cbc_in_mbedtls",
        1 / 0.7}});
}
