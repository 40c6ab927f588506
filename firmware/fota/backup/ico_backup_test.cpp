#include <cstring>
#include <string>
#include <vector>

#include "fota/backup/ico_backup_kq_items.h"
#include "fota/factory/ico_layout.h"
#include "fota/flash/kvax_fota_base.h"
#include "kvax/fs/file.h"
#include "support/module_test.h"

namespace {

using namespace fota;

constexpr const char* kPaths[] = {"/SDA/kq_perso_data.ini", "/SDA/TSD/1", "/SDA/TSD/2",
                                  "/SDA/TSD/3"};
constexpr uint32_t kBlockSize = 0x20000;

struct Saved {
  std::string path;
  std::string content;
  bool damaged = false;
};

std::vector<Saved> four_files() {
  std::vector<Saved> files;
  for (const char* path : kPaths) files.push_back({path, "content of " + std::string(path)});
  files[2].content.assign(9000, 'x');  // Past 8191 bytes, where the bit count wraps.
  return files;
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  util::ByteWriter(std::span(out).subspan(at, 4)).le32(value);
}

// Section 7 as the factory writes it, in the block that holds it.
void save(const std::vector<Saved>& files) {
  std::vector<uint8_t> block(kBlockSize, 0xFF);
  size_t at = ico::kSavedFilesDataOffset - ico::kSavedFilesOffset;
  const size_t start = at;
  for (const Saved& file : files) {
    const uint32_t header = 16 + static_cast<uint32_t>(file.path.size()) + 1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.content.data());
    const uint32_t check = backup::kq_item_check_value(bytes, file.content.size());
    put32(block, at, header);
    put32(block, at + 4, static_cast<uint32_t>(file.content.size()));
    put32(block, at + 8, 3);
    put32(block, at + 12, file.damaged ? check ^ 1 : check);
    std::memcpy(&block[at + 16], file.path.c_str(), file.path.size() + 1);
    std::memcpy(&block[at + header], bytes, file.content.size());
    at += header + file.content.size() + 3;
  }
  put32(block, 0, ico::kSavedFilesMagic);
  put32(block, 4, 0x12345678);
  put32(block, 8, static_cast<uint32_t>(files.size()));
  put32(block, 12, static_cast<uint32_t>(at - start));
  put32(block, 16, 0);
  ASSERT_TRUE(
      kvax_fota_base_block_write(KVAX_FOTA_PARTITION_ICO, ico::kSavedFilesOffset, block.data()));
}

std::string content_of(const std::string& path) {
  const auto content = kvax::fs::read_file(path.c_str());
  return content ? std::string(util::as_text(*content)) : "(missing)";
}

class PersonalisationRestore : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kvax::fs::make_directories("/SDA/TSD")); }
};

TEST_F(PersonalisationRestore, MissingOrChangedFilesComeBackAndEqualOnesStay) {
  const auto files = four_files();
  save(files);
  ASSERT_TRUE(kvax::fs::write_file(kPaths[1], std::string_view("changed")));
  EXPECT_EQ(backup::ico_kq_items_restore(), 1);
  for (const Saved& file : files) EXPECT_EQ(content_of(file.path), file.content);
  EXPECT_EQ(backup::ico_kq_items_restore(), 1);
}

TEST_F(PersonalisationRestore, WrongCopiesWriteNothing) {
  auto files = four_files();
  ASSERT_TRUE(kvax::fs::write_file(kPaths[0], std::string_view("mine")));
  const auto refused = [&](const std::vector<Saved>& saved) {
    save(saved);
    EXPECT_EQ(backup::ico_kq_items_restore(), 0);
    EXPECT_EQ(content_of(kPaths[0]), "mine");
    EXPECT_EQ(content_of(kPaths[3]), "(missing)");
  };
  refused({files.begin(), files.begin() + 3});
  std::swap(files[1], files[2]);
  refused(files);
  std::swap(files[1], files[2]);
  files[3].damaged = true;
  refused(files);
}

}  // namespace
