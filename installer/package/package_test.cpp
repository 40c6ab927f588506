#include "installer/package/package.h"

#include "installer/package/names.h"
#include "installer/testing/fixture.h"

namespace wzk::testing {
namespace {

using PackageTest = InstallerTest;
using enum ElementType;

const std::vector<SampleElement> kElements = {
    {kPartitionImage, to_bytes("image"), "0:SIXTEEN_LETTER", "apps.bin"},
    {kFsFile, {}, "ERASE_FS", "/old", true},
};

TEST_F(PackageTest, ReadsBothTableVersions) {
  for (const int version : {1, 2}) {
    const Bytes file = make_package(kElements, version);
    Toc toc;
    ASSERT_EQ(readToc(file, toc), 0);
    ASSERT_EQ(toc.elements.size(), 5u);
    const WzkElement* image = findElement(toc, kPartitionImage);
    EXPECT_EQ(text_of(image->data), "image");
    EXPECT_EQ(image->name, "0:SIXTEEN_LETTER");
    EXPECT_EQ(image->path, "apps.bin");
    EXPECT_TRUE(toc.elements[3].is_erase_entry());
    EXPECT_EQ(toc.elements[4].path, "Last Element");
    EXPECT_EQ(findElement(toc, kProgrammer), nullptr);
  }
}

TEST_F(PackageTest, RefusesADamagedTable) {
  const Bytes good = make_package(kElements, 1);
  const size_t table = table_offset(good);
  const size_t image = table + 12 + 2 * 156;
  const size_t erase = image + 156;
  const size_t last = good.size() - 164;
  const auto word = [](uint32_t value) { return Packet().le32(value).bytes(); };
  const struct {
    const char* what;
    size_t offset;
    Bytes replacement;
    bool reseal;
    int code;
  } cases[] = {
      {"closing tag", good.size() - 4, word(0), false, 0x200},
      {"last record", last, word(6), false, 0x300},
      {"table offset", last + 4, word(0xFFFFFFF0), false, 0x400},
      {"header", table, word(0), false, 0x400},
      {"a record's byte", image + 30, {'x'}, false, 0x500},
      {"version", table + 4, word(3), false, 0x600},
      {"the other version", table + 4, word(2), false, 0x800},
      {"count", table + 8, word(0xFFFFFFFF), false, 0x800},
      {"type", image, word(14), true, 0x800},
      {"offset", image + 4, word(0xFFFFFFFE), true, 0x800},
      {"size", image + 8, word(6), true, 0x800},
      {"endless path", image + 28, Bytes(128, 'p'), true, 0x800},
      {"erase size on a file", erase + 12, {'F', 'S', 0}, true, 0x800},
      {"element data, which is not summed", 0, {'x'}, false, 0},
  };
  for (const auto& test : cases) {
    Bytes file = good;
    std::copy(test.replacement.begin(), test.replacement.end(), file.begin() + test.offset);
    if (test.reseal) reseal_package(file);
    Toc toc;
    EXPECT_EQ(readToc(file, toc), test.code) << test.what;
    EXPECT_EQ(toc.elements.empty(), test.code != 0) << test.what;
  }
  for (size_t size = 0; size < 200; ++size) {
    Toc toc;
    const Bytes tail(good.end() - size, good.end());
    EXPECT_NE(readToc(tail, toc), 0) << size;
  }
}

TEST_F(PackageTest, TellsTheKindsOfPackageApart) {
  const struct {
    std::vector<SampleElement> elements;
    bool files_only;
    bool lwm2m_only;
    int bundles;
  } cases[] = {
      {{{kFsFile}, {kNoItem}, {kCustomization}}, true, false, 0},
      {{{kFsFile}}, false, false, 0},
      {{{kLwm2mFile}, {kNoItem}}, false, true, 0},
      {{{kCustomization}, {kLwm2mFile}, {kCustomization}}, false, false, 2},
  };
  for (const auto& test : cases) {
    const Bytes file = make_package(test.elements);
    Toc toc;
    ASSERT_EQ(readToc(file, toc), 0);
    EXPECT_EQ(checkDownloadList(toc), test.files_only);
    EXPECT_EQ(checkTocTypes(toc), test.lwm2m_only);
    EXPECT_EQ(listCustomizationBundles(toc), test.bundles);
    EXPECT_EQ(getCustomizationBundle(toc, test.bundles), nullptr);
  }
}

TEST_F(PackageTest, OnlyTheFileNameGivesModelAndFlavor) {
  const struct {
    const char* path;
    Flavor flavor;
    const char* model;
  } cases[] = {
      {"C:\\v30.1\\RK520C1_WW_30.00.703_RK520-M2M_WZK.exe", Flavor::kM2m, "RK520C1_WW_30"},
      {"/a_RK520-M2M_WZK_V/RK520C1_NV_30.00.701_RK520-M2M-KESTA_WZK_V1", Flavor::kKesta,
       "RK520C1_NV_30"},
      {"old RK520C1_WW_30.00.703_RK520-IOT_WZK.exe", Flavor::kInvalid, "RK520C1_WW_30"},
      {"X_30.0_RK520-M2M.exe", Flavor::kInvalid, "X_30"},
      {"RK520C1_WW_30.00.703_RK520-M2M_WZK_V1/setup", Flavor::kInvalid, ""},
      {"debug\\WZK.exe", Flavor::kM2m, ""},
  };
  for (const auto& test : cases) {
    std::string model;
    EXPECT_EQ(flavorFromExeName(test.path), test.flavor) << test.path;
    EXPECT_EQ(modelFromExeName(test.path, model), *test.model ? 0 : 0x400) << test.path;
    EXPECT_EQ(model, test.model);
  }
}

TEST_F(PackageTest, ParsesVersionsAndNumbers) {
  const auto numbers = [](const char* text) {
    const FirmwareVersion version = parseCgmrVersion(text).value();
    return std::vector{version.maj, version.min, version.sub, version.beta};
  };
  EXPECT_THAT(numbers("M0B 30.02.701-B015"), ElementsAre(30, 2, 1, 15));
  EXPECT_THAT(numbers("30.00.703"), ElementsAre(30, 0, 3, 0));
  EXPECT_THAT(numbers("30.-"), ElementsAre(30, 0, 0, 0));
  EXPECT_FALSE(parseCgmrVersion("31.00.703"));
  EXPECT_EQ(parseNumber("0X1_fF"), 0x1FFu);
  EXPECT_EQ(parseNumber("1f2"), 12u);
}

}  // namespace
}  // namespace wzk::testing
