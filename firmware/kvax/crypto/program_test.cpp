// A customer program that uses the crypto family, through the dispatcher and its support task.
#include <filesystem>

#include "kvax/secure_ms.h"
#include "platform/linux/storage.h"
#include "platform/qmi/at_parser.h"
#include "services/services.h"
#include "support/program_test.h"

namespace {

// Checks the crypto calls from separate programs run through support::Program, after copying the
// secure image over the host's file for its partition. Each test installs the image first, so none
// depends on what an earlier one left there. One test runs the program alone, one stores a key
// beforehand for the program to use, and one sends modem commands while the program is at work.
void install_secure_image() {
  const auto partition = platform::host::partition_file("0:TZ");
  std::filesystem::create_directories(partition.parent_path());
  std::filesystem::copy_file(TZ_IMAGE, partition,
                             std::filesystem::copy_options::overwrite_existing);
}

TEST(CryptoProgram, MatchesPublishedValuesAndKeepsToItsOwnHandles) {
  install_secure_image();
  support::Program("crypto_checks").expect_pass();
}

TEST(CryptoProgram, UsesAStoredKeyInSecureBuffersWithoutSeeingIt) {
  install_secure_image();
  constexpr uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  KVAX_SECURE_MS_HANDLE item;
  ASSERT_EQ(kvax_secure_ms_open(&item, 1, 30,
                                KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_WRITE | KVAX_SECURE_MS_KEY),
            1);
  ASSERT_EQ(kvax_secure_ms_write(item, kKey, sizeof kKey), 1);
  // Closed before the program starts, so that the program has to reach the stored key without the
  // handle used here.
  ASSERT_EQ(kvax_secure_ms_close(item), 1);
  support::Program("secure_slot_checks").expect_pass();
}

// The modem's commands run on the QMI service's thread while the program's run on the support
// task; both reach the one secure application, each with its own contexts.
TEST(CryptoProgram, RunsBesideTheModemsCommands) {
  namespace qmi = platform::qmi;
  install_secure_image();
  qmi_at_parser_service_start();
  ASSERT_TRUE(qmi::wait_for_service(qmi::Service::kAtParser, 10'000));
  const qmi::Client client = qmi::connect(qmi::Service::kAtParser);
  support::Program program("crypto_checks");
  qmi::at_parser::Command::Response first{}, response{};
  ASSERT_EQ(qmi::send_sync<qmi::at_parser::Command>(client, {.command = 12}, first), qmi::Error{});
  // Each round must repeat the first answer's 64 bytes. If the program's contexts disturbed the
  // modem's, the difference would show here, and the program's own checks are judged after the
  // loop.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(qmi::send_sync<qmi::at_parser::Command>(client, {.command = 12}, response),
              qmi::Error{});
    EXPECT_EQ(response.result, 0u);
    EXPECT_TRUE(std::equal(first.data, first.data + 64, response.data));
  }
  program.expect_pass();
  qmi::release(client);
}

}  // namespace
