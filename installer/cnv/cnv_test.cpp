#include "installer/cnv/cnv.h"

#include "installer/cnv/defaults.h"
#include "installer/testing/fixture.h"

namespace wzk::testing {
namespace {

using CnvTest = InstallerTest;

constexpr char kFdn[] = "/nv/item_files/modem/sms/enable_fdn_control";
constexpr char kFeatures[] = "/nv/item_files/modem/uim/mmgsdi/features_status_list";

TEST_F(CnvTest, CrcHasItsCheckValueAndChains) {
  EXPECT_EQ(cnvCrc16(0, bytes_of("123456789")), 0xD64E);
  EXPECT_EQ(cnvCrc16(cnvCrc16(0, bytes_of("1234")), bytes_of("56789")), 0xD64E);
}

TEST_F(CnvTest, CheckTellsWhatIsWrong) {
  const Bytes good = make_cnv({{1, {1, 2, 3}}, {2, Bytes(0xFFFF, 9)}}, {{"/a", {4}}});
  const auto changed = [&](size_t offset) {
    Bytes copy = good;
    copy[offset] ^= 0x40;
    return copy;
  };
  EXPECT_EQ(cnv_buffer_check(good), 0);
  EXPECT_EQ(cnv_buffer_check({}), -1);
  EXPECT_EQ(cnv_buffer_check(changed(0)), -2);
  EXPECT_EQ(cnv_buffer_check(changed(12)), -4);
  EXPECT_EQ(cnv_buffer_check(slice(good, 0, good.size() - 6)), -5);
  EXPECT_EQ(cnv_buffer_check(make_cnv({}, {{std::string(255, 'p'), {1}}})), 0);
  EXPECT_EQ(cnv_buffer_check(make_cnv({}, {{std::string(256, 'p'), {1}}})), -5);
}

TEST_F(CnvTest, NoTruncatedFilePassesForAWholeOne) {
  const Bytes good = make_cnv({{550, {1, 2, 3}}}, {{kFdn, {4}}});
  for (size_t size = 0; size < good.size(); ++size) {
    const Bytes cut(good.begin(), good.begin() + size);
    EXPECT_NE(cnv_buffer_check(cut), 0) << size;
    EXPECT_NE(extractDefCnv(cut, {{550}}, {}, "out"), 0) << size;
  }
  EXPECT_FALSE(pc_file_exists("out"));
}

TEST_F(CnvTest, DumpShowsAndListsWhatHoldsData) {
  const Bytes cnv = make_cnv({{1, {}}, {550, {0xAB}}}, {{"/empty", {}}, {"/f", {1}}});
  ItemList items;
  PathList files;
  EXPECT_EQ(dumpCnv(cnv, items, files), 0);
  EXPECT_THAT(items, ElementsAre(550, 0xFFFF));
  EXPECT_THAT(files, ElementsAre("/f"));
  EXPECT_THAT(host.console, HasSubstr("  item id: 550 -> 0x0226\n  item size: 1 -> 0x0001\n"
                                      "\t0xAB \n\n  pad_size: 3 -> 0x0003\n"));
  EXPECT_EQ(dumpCnv(slice(cnv, 0, 12), items, files), 0);
  EXPECT_EQ(dumpCnv(slice(cnv, 0, 17), items, files), kCnvCorrupt);
}

TEST_F(CnvTest, AnEmptyIntersectionIsRefilled) {
  ItemList common;
  lookForCommonItems(common, {1, 2, 0xFFFF});
  EXPECT_THAT(common, ElementsAre(1, 2));
  lookForCommonItems(common, {3});
  EXPECT_THAT(common, IsEmpty());
  lookForCommonItems(common, {4});
  EXPECT_THAT(common, ElementsAre(4));
}

TEST_F(CnvTest, DefaultsAreTheTableLessWhatVariantsSet) {
  using enum ElementType;
  const Bytes file = make_package({
      {kCustomization, make_cnv({{1, {0}}, {24, {0}}, {999, {0}}}), "", "a"},
      {kCustomization, {}, "", "EMPTY"},
      {kCustomization, make_cnv({{1, {0}}}, {{kFdn, {0}}}), "", "b"},
      {kCarriedList, to_bytes("0 1\r\n24\n550\n"), "", "default_nv_items_m2m.txt"},
  });
  Toc toc;
  ASSERT_EQ(readToc(file, toc), 0);
  CnvSelection tables;
  CnvSelection excluded;
  EXPECT_EQ(load_defaults_tables(toc, Flavor::kKesta, tables), 0x200);
  EXPECT_EQ(load_defaults_tables(toc, Flavor::kGprs, tables), 0x300);
  ASSERT_EQ(load_defaults_tables(toc, Flavor::kPluvo, tables), 0);
  ASSERT_EQ(collectCnvItems(toc, tables.items, excluded.items), 0);
  ASSERT_EQ(collectCnvFiles(toc, tables.files, excluded.files), 0);

  const Bytes backup = make_cnv({{1, {1}}, {2, {2}}, {24, {3}}, {550, {4}}},
                                {{kFdn, {5}}, {kFeatures, {6}}, {"/other", {7}}});
  ASSERT_EQ(extractDefCnv(backup, tables, excluded, "out"), 0);
  EXPECT_EQ(pc_file("out"), make_cnv({{1, {1}}, {550, {4}}}, {{kFeatures, {6}}}));
}

}  // namespace
}  // namespace wzk::testing
