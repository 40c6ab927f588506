// A customer program that uses the crypto family, through the dispatcher and its support task.
#include <filesystem>

#include "platform/linux/storage.h"
#include "support/program_test.h"

namespace {

TEST(CryptoProgram, MatchesPublishedValuesAndKeepsToItsOwnHandles) {
  const auto partition = platform::host::partition_file("0:TZ");
  std::filesystem::create_directories(partition.parent_path());
  std::filesystem::copy_file(TZ_IMAGE, partition,
                             std::filesystem::copy_options::overwrite_existing);
  support::Program("crypto_checks").expect_pass();
}

}  // namespace
