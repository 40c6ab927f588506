#include <fstream>
#include <vector>

#include "fota/factory/early_read.h"
#include "fota/factory/factory_record.h"
#include "fota/factory/saved_files.h"
#include "fota/factory/uart_gpio.h"
#include "platform/flash.h"
#include "platform/linux/storage.h"
#include "simulator/factory_record.h"
#include "support/module_test.h"

namespace fota {
namespace {

using simulator::write_factory_record;
using support::control;

void patch(const char* partition, uint32_t offset, std::string_view bytes) {
  const std::filesystem::path file = platform::host::partition_file(partition);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::app).close();
  std::fstream(file).seekp(offset) << bytes;
}

IcoResult get(unsigned item, size_t size) {
  std::vector<uint8_t> buffer(size);
  return ico_item_get(item, buffer.data(), size);
}

TEST(FactoryRecord, ABlankOneReadsAsOldAndHasNoVariant) {
  EXPECT_EQ(ico::item<2>(ICO_ITEM_MAGIC), (std::array<uint8_t, 2>{0xFF, 0xFF}));
  EXPECT_EQ(ico::record_version(), -1);
  EXPECT_EQ(get(ICO_ITEM_SCRAMBLED_IMEI, 32), ICO_NO_SUCH_ITEM);
  EXPECT_EQ(ico_hw_variant_read(), 0xFF);
  EXPECT_EQ(ico_hw_variant_get(ICO_VARIANT_BOARD), 15);
  EXPECT_FALSE(ico::count_customisation_elements());
}

TEST(FactoryRecord, ItemsDependOnTheVersionAndNeedTheirExactSize) {
  write_factory_record({.version = 3, .hardware_variant = 0x21});
  EXPECT_EQ(get(12, 32), ICO_OK);
  EXPECT_EQ(get(9, 2), ICO_OK);
  EXPECT_EQ(get(11, 8), ICO_NO_SUCH_ITEM);
  EXPECT_EQ(get(13, 8), ICO_NO_SUCH_ITEM);
  EXPECT_EQ(get(6, 16), ICO_FAILED);
  EXPECT_EQ(ico_hw_variant_read(), 0xFF) << "the factory identifier is all zeros";

  size_t size = 0;
  void* buffer = ico_item_alloc(6, &size);
  EXPECT_EQ(ico_item_get(6, buffer, size), ICO_OK);
  EXPECT_EQ(ico_item_free(buffer), ICO_OK);
}

TEST(FactoryRecord, TheVariantOutlastsFailedReadsAndChoosesTheUartLines) {
  write_factory_record({.factory_id = {1}, .hardware_variant = 0xA1});
  control("fault flash-read 1 5");
  EXPECT_EQ(ico_hw_variant_get(ICO_VARIANT_BOARD), 1);
  EXPECT_EQ(ico_hw_variant_get(ICO_VARIANT_BIT_RATE), 2);
  EXPECT_EQ(ico_hw_variant_get(2), 255);

  UartGpio gpio;
  ASSERT_EQ(uart_gpio_open(platform::kFirstUartDevice, &gpio), 0);
  EXPECT_STREQ(gpio.lines[UartGpio::kRx].name, "uart1_rx");
  EXPECT_EQ(gpio.lines[UartGpio::kCts].name, nullptr);
}

TEST(FactoryRecord, OtherBoardsKeepTheUartsFlowLines) {
  write_factory_record({.factory_id = {1}, .hardware_variant = 0x03});
  UartGpio gpio;
  ASSERT_EQ(uart_gpio_open(platform::kFirstUartDevice, &gpio), 0);
  EXPECT_EQ(gpio.lines[UartGpio::kRfr].pin, 3);
}

TEST(IcoLayout, CountsLeadingSlotsWhileEverySectionIsValid) {
  const std::pair<uint32_t, std::string> damages[] = {{0, "x"},         {2, "\x80"},
                                                      {992, "x"},       {1001, "\5"},
                                                      {1002, "\2"},     {1028, "\xFF\xFF\xFF\xFF"},
                                                      {0x40006, "\x0C"}};
  for (const auto& [offset, bytes] : damages) {
    write_factory_record({});
    EXPECT_EQ(ico::count_customisation_elements(), 0U);
    for (const uint32_t slot : {0U, 1U, 3U})
      patch("0:ICO", 1032 + 30720 * slot, "\xEF\xBE\xC5\xC5");
    EXPECT_EQ(ico::count_customisation_elements(), 2U);
    patch("0:ICO", offset, bytes);
    EXPECT_FALSE(ico::count_customisation_elements()) << offset;
  }
}

TEST(IcoLayout, SavedFilesStayWithinTheirSection) {
  const auto parse = [](uint32_t header_size, uint32_t content_size, std::string_view path) {
    static std::array<uint8_t, 26> entry;
    util::ByteWriter(entry)
        .le32(header_size)
        .le32(content_size)
        .le32(2)
        .le32(7)
        .text(path)
        .text("data");
    util::ByteReader entries(entry);
    return ico::parse_saved_file(entries);
  };
  const std::string_view path("a/b\0", 4);
  const auto file = parse(20, 4, path);
  ASSERT_TRUE(file);
  EXPECT_STREQ(file->path, "a/b");
  EXPECT_EQ(util::as_text(file->content), "data");
  EXPECT_FALSE(parse(20, 4, "a/bc"));
  EXPECT_FALSE(parse(15, 4, path));
  EXPECT_FALSE(parse(20, UINT32_MAX, path));
}

// The factory's copy is taken from the files as they are, and puts back any that is later lost,
// damaged or grown; a damaged copy writes nothing.
TEST(SavedFiles, PutBackLostOrDamagedPersonalisationFiles) {
  namespace fs = std::filesystem;
  const fs::path sda = platform::host::efs_root() / "SDA";
  const std::pair<fs::path, std::string> files[] = {
      {sda / "kq_perso_data.ini", "[lwm2m]\nidentity=module\n"},
      {sda / "TSD" / "1", std::string("blob\0\xFF", 6)},
      {sda / "TSD" / "2", std::string(32, '\x5A')},
      {sda / "TSD" / "3", "key"},
  };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  write_factory_record({});
  fs::create_directories(sda / "TSD");
  for (const auto& [path, content] : files) std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(ico_kq_items_restore(), 0) << "there is no copy yet";
  ASSERT_TRUE(simulator::save_personalisation_files());
  EXPECT_EQ(ico_kq_items_restore(), 1);

  fs::remove(files[1].first);
  std::ofstream(files[0].first, std::ios::binary) << "[lwm2m]\nidentity=mallory\n";
  std::ofstream(files[3].first, std::ios::app) << "more";
  EXPECT_EQ(ico_kq_items_restore(), 1);
  for (const auto& [path, content] : files) EXPECT_EQ(read(path), content) << path;

  // The first entry's data begin after its 16 bytes of fields and its path.
  constexpr uint32_t kFirstData = ico::kSavedFilesDataOffset + 16 + 23;
  patch("0:ICO", kFirstData, "X");
  fs::remove(files[3].first);
  EXPECT_EQ(ico_kq_items_restore(), 0);
  EXPECT_FALSE(fs::exists(files[3].first));

  EXPECT_FALSE(simulator::save_personalisation_files()) << "one file is missing";
  EXPECT_EQ(ico::saved_file_check_value(util::as_bytes("123456789")), 0xCBF43926u);
}

TEST(StateRecord, IsAcceptedOnlyWithItsMagicAndComplement) {
  EXPECT_EQ(fota_stat_record_read(), nullptr);
  patch("0:T_FOTA_STAT", 244, "higi");
  EXPECT_EQ(fota_stat_record_read(), nullptr);
  patch("0:T_FOTA_STAT", 0, "\x10\xFF\xEF");
  control("fault flash-read 1 9");
  ASSERT_NE(fota_stat_record_read(), nullptr);
  EXPECT_EQ(fota_stat_record_read()->front(), 0x10);
}

// A cut while block 0 is rewritten leaves the shadow in block 1 as the one whole record.
TEST(StateRecord, TheShadowServesWhileBlockZeroIsTorn) {
  constexpr uint32_t kShadow = platform::flash::kBlockSize;
  patch("0:T_FOTA_STAT", 0, "\x10\xFF");  // Torn: no complement, no magic.
  patch("0:T_FOTA_STAT", kShadow, "\x20\xFF\xDF");
  patch("0:T_FOTA_STAT", kShadow + 244, "higi");
  ASSERT_NE(fota_stat_record_read(), nullptr);
  EXPECT_EQ(fota_stat_record_read()->front(), 0x20);
}

}  // namespace
}  // namespace fota
