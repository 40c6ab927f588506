#include "fota/backup/kvax_backup.h"

#include <cstring>
#include <string>

#include "fota/backup/backup_partition.h"
#include "fota/flash/kvax_fota_base.h"
#include "kvax/fs/file.h"
#include "support/module_test.h"
#include "util/crc32_msb.h"

namespace {

using namespace fota::backup;

constexpr const char* kProgram = "/mod/app.bin";

// A program file whose two check values are right.
std::string packed_program(size_t code_size) {
  std::string file(kProgramHeaderSize + code_size, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(file.data());
  for (size_t i = kProgramHeaderSize; i < file.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const uint32_t code =
      util::crc32_msb(program_crc_seed(), {bytes + kProgramHeaderSize, code_size});
  std::memcpy(bytes + kCodeCrcOffset, &code, 4);
  uint8_t header[kProgramHeaderSize];
  std::memcpy(header, bytes, sizeof header);
  const uint32_t own = program_header_crc(header);
  std::memcpy(bytes + kHeaderCrcOffset, &own, 4);
  return file;
}

KVAX_BACKUP_CRC crc_of(const std::string& file) {
  KVAX_BACKUP_CRC crc;
  std::memcpy(&crc.code, file.data() + kCodeCrcOffset, 4);
  std::memcpy(&crc.header, file.data() + kHeaderCrcOffset, 4);
  return crc;
}

class Backup : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvax::fs::make_directories("/m2m"));
    ASSERT_TRUE(kvax::fs::make_directories("/mod"));
    ASSERT_TRUE(kvax::fs::write_file(kBackupEnablePath, std::string_view("1")));
    ASSERT_EQ(kvax_backup_init(&handle_, nullptr, nullptr), 1);
  }
  void TearDown() override { EXPECT_EQ(kvax_backup_deinit(handle_), 1); }

  void store(const std::string& file) {
    ASSERT_TRUE(kvax::fs::write_file(kProgram, std::string_view(file)));
    const KVAX_BACKUP_CRC crc = crc_of(file);
    ASSERT_EQ(kvax_backup_store(handle_, kProgram, &crc, file.size()), 1);
  }

  uint32_t block_size() const {
    uint32_t block = 0, size = 0;
    kvax_fota_base_partition_info_get(KVAX_FOTA_PARTITION_BACKUP, &block, &size);
    return block;
  }

  KVAX_BACKUP_HANDLE handle_ = nullptr;
};

TEST_F(Backup, AStoredProgramChecksAsTheSameAndComesBackWhole) {
  // Over two blocks, the first filled exactly, and one that ends inside its block.
  for (const size_t file_size : {size_t{block_size() - kCopyHeaderSize}, size_t{300'001}}) {
    const std::string file = packed_program(file_size - kProgramHeaderSize);
    store(file);
    const KVAX_BACKUP_CRC crc = crc_of(file);
    uint8_t same = 9;
    EXPECT_EQ(kvax_backup_check(handle_, &crc, file.size(), &same), 1);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(kvax_backup_check(handle_, &crc, file.size() + 1, &same), 1);
    EXPECT_EQ(same, 0);

    ASSERT_TRUE(kvax::fs::write_file(kProgram, std::string_view("damaged")));
    EXPECT_EQ(kvax_backup_restore(handle_, kProgram), 1);
    const auto restored = kvax::fs::read_file(kProgram);
    ASSERT_TRUE(restored);
    EXPECT_EQ(util::as_text(*restored), file);
  }
}

TEST_F(Backup, ADamagedCopyIsNotValid) {
  const std::string file = packed_program(5000);
  store(file);
  uint8_t block[4096];
  ASSERT_TRUE(kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_BACKUP, 0, block, 2048));
  block[kCopyHeaderSize + kProgramHeaderSize + 10] ^= 1;
  ASSERT_TRUE(kvax_fota_base_block_erase(KVAX_FOTA_PARTITION_BACKUP, 0));
  ASSERT_TRUE(kvax_fota_base_partition_data_write(KVAX_FOTA_PARTITION_BACKUP, 0, block, 2048));
  EXPECT_EQ(kvax_backup_check(handle_, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(support::traced("####### CRC Code Calc"));
}

TEST_F(Backup, AnEmptyOrMissingFileIsNotStoredAndBadArgumentsAreRefused) {
  store(packed_program(100));
  ASSERT_TRUE(kvax::fs::write_file(kProgram, std::string_view("")));
  const KVAX_BACKUP_CRC crc{};
  EXPECT_EQ(kvax_backup_store(handle_, kProgram, &crc, 0), -1);
  EXPECT_EQ(kvax_backup_store(handle_, "/mod/none.bin", &crc, 10), 0);
  EXPECT_EQ(kvax_backup_store(handle_, nullptr, &crc, 10), -1);
  EXPECT_EQ(kvax_backup_restore(handle_, nullptr), -1);
  EXPECT_EQ(kvax_backup_check(handle_, nullptr, 0, nullptr), 1) << "the earlier copy stays";
}

TEST_F(Backup, DisablingErasesTheCopyAndIsSeenAtOnce) {
  store(packed_program(100));
  EXPECT_EQ(kvax_backup_enable(handle_, 0), 1);
  uint8_t enabled = 9;
  EXPECT_EQ(kvax_backup_get_enable(handle_, &enabled), 1);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(kvax_backup_check(handle_, nullptr, 0, nullptr), 0);
  EXPECT_EQ(kvax_backup_enable(handle_, 1), 1);
  EXPECT_EQ(kvax_backup_check(handle_, nullptr, 0, nullptr), 0) << "nothing is stored";
  EXPECT_EQ(util::as_text(*kvax::fs::read_file(kBackupEnablePath)), "1");
  EXPECT_EQ(kvax_backup_get_enable(handle_, nullptr), -1);
}

TEST(BackupEnableFile, OtherContentResetsTheServiceToDisabled) {
  ASSERT_TRUE(kvax::fs::make_directories("/m2m"));
  ASSERT_TRUE(kvax::fs::write_file(kBackupEnablePath, std::string_view("2")));
  KVAX_BACKUP_HANDLE handle = nullptr;
  ASSERT_EQ(kvax_backup_init(&handle, nullptr, nullptr), 1);
  uint8_t enabled = 9;
  EXPECT_EQ(kvax_backup_get_enable(handle, &enabled), 1);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(util::as_text(*kvax::fs::read_file(kBackupEnablePath)), "0");
  EXPECT_EQ(kvax_backup_deinit(handle), 1);
  EXPECT_EQ(kvax_backup_deinit(nullptr), 0);
}

}  // namespace
