#include "lwm2m/xml/store.h"

#include <string>

#include "kvax/fs/file.h"
#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace lwm2m::xml {
namespace {

constexpr uint8_t kMaker = 0;
constexpr uint8_t kOperator = 1;
constexpr Path kLevel = {30001, 0, 0, 0};

class StoreTest : public kvax::testing::LeakCheckedTest {
 protected:
  void TearDown() override {
    for (const uint8_t index : {kMaker, kOperator, kCommonStore}) varlo_lwm2m_custom_release(index);
    LeakCheckedTest::TearDown();
  }
};

ValueView integer(const int32_t& value) { return ValueView::of(value); }

std::string text_of(const Path& path, int expected = kCustomDone) {
  Value out;
  EXPECT_EQ(varlo_lwm2m_get_custom(path, out), expected);
  return std::string(out.text());
}

int32_t integer_of(const Path& path, int expected = kCustomDone) {
  Value out;
  EXPECT_EQ(varlo_lwm2m_get_custom(path, out), expected);
  return static_cast<int32_t>(out.view().integer().value_or(-1));
}

std::string file(const char* path) {
  const auto content = kvax::fs::read_file(path);
  return content ? std::string(util::as_text(content->span())) : "<none>";
}

TEST_F(StoreTest, DefaultUntilSetThenCurrentFromItsFile) {
  const int32_t seven = 7;
  ASSERT_EQ(varlo_lwm2m_custom_define(kMaker, kLevel, integer(seven), ResourceType::kInteger,
                                      Persistence::kMemoryAndFile),
            StoreResult::kDone);
  EXPECT_EQ(integer_of(kLevel), 7);
  const int32_t nine = 9;
  EXPECT_EQ(varlo_lwm2m_set_custom(kLevel, integer(nine)), kCustomDone);
  EXPECT_EQ(integer_of(kLevel), 9);
  EXPECT_EQ(file("VLQ/custom/30001_0_0_0"), std::string("\x09\0\0\0", 4));
  EXPECT_EQ(file("VLQ/custom/def_30001_0_0_0"), std::string("\x07\0\0\0", 4));

  const int16_t narrow = 3;
  EXPECT_EQ(varlo_lwm2m_set_custom(kLevel, ValueView::of(narrow)), kCustomFailed);
  EXPECT_TRUE(support::traced("checkResourseTypeForNewValue: size 2 invalid for type 3"));
  EXPECT_EQ(integer_of(kLevel), 9) << "the refused value changes nothing";

  EXPECT_EQ(integer_of({30001, 0, 0, kNoId}), 9) << "no resource instance means the first";
}

TEST_F(StoreTest, AnItemWithoutCurrentFileGivesItsDefaultOnce) {
  kvax::fs::write_file("VLQ/custom/def_30001_0_0_0", std::string_view("dflt"));
  ASSERT_EQ(
      varlo_lwm2m_custom_define(kMaker, kLevel, {}, ResourceType::kString, Persistence::kMemory),
      StoreResult::kDone);
  ASSERT_EQ(varlo_lwm2m_custom_define(kMaker, kLevel, std::string_view("dflt"),
                                      ResourceType::kString, Persistence::kMemory),
            StoreResult::kDone);
  EXPECT_EQ(text_of(kLevel, kCustomDefaultGiven), "dflt");
  EXPECT_EQ(text_of(kLevel), "dflt");
}

TEST_F(StoreTest, SetsAreSearchedAsTheirCallersNeed) {
  const int32_t one = 1;
  const Path operator_only = {30002, 0, 1, 0};
  ASSERT_EQ(varlo_lwm2m_custom_define(kOperator, operator_only, integer(one),
                                      ResourceType::kInteger, Persistence::kMemoryAndFile),
            StoreResult::kDone);
  EXPECT_TRUE(varlo_lwm2m_get_value(kOperator, operator_only));
  EXPECT_FALSE(varlo_lwm2m_get_value(kMaker, operator_only));
  EXPECT_EQ(varlo_lwm2m_set_custom(operator_only, integer(one)), kCustomFailed);
  Value out;
  EXPECT_EQ(varlo_lwm2m_get_custom(operator_only, out), kCustomNoItem);
  EXPECT_EQ(custom_get(kOperator, operator_only, out), kCustomDone);

  const Path shared = {3, 0, 9, 0};
  ASSERT_EQ(varlo_lwm2m_custom_define_common(shared, integer(one), ResourceType::kInteger),
            StoreResult::kDone);
  EXPECT_TRUE(varlo_lwm2m_get_value(kOperator, shared)) << "every agent sees the common set";
  EXPECT_EQ(file("custom/3_0_9_0"), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(varlo_lwm2m_set_custom({3, 0}, integer(one)), kCustomNoPath);
}

TEST_F(StoreTest, TheWhitelistNamesEachPathOnce) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(varlo_lwm2m_custom_define(kMaker, kLevel, std::string_view("x"),
                                        ResourceType::kString, Persistence::kMemoryAndFile),
              StoreResult::kDone);
    ASSERT_EQ(varlo_lwm2m_custom_define(kMaker, {30001, 0, 0, 1}, std::string_view("y"),
                                        ResourceType::kString, Persistence::kMemoryAndFile),
              StoreResult::kDone);
  }
  EXPECT_EQ(file("VLQ/custom/white_listed"), "30001_0_0_0\r\n30001_0_0_1\r\n");
  EXPECT_EQ(
      varlo_lwm2m_custom_define(kMaker, kLevel, {}, ResourceType::kInteger, Persistence::kMemory),
      StoreResult::kDone);
  EXPECT_TRUE(support::traced("Not able to change Resource Type to 3"));
  EXPECT_EQ(custom_type(kMaker, kLevel), ResourceType::kString) << "the first type stays";
}

// An item that has no type keeps nothing, and says so by giving an empty default.
TEST_F(StoreTest, AnItemWithoutTypeKeepsNoValue) {
  const int32_t four = 4;
  ASSERT_EQ(varlo_lwm2m_custom_define(kMaker, kLevel, integer(four), ResourceType::kInvalid,
                                      Persistence::kMemoryAndFile),
            StoreResult::kDone);
  EXPECT_EQ(varlo_lwm2m_set_custom(kLevel, integer(four)), kCustomDone);
  EXPECT_EQ(text_of(kLevel, kCustomDefaultGiven), "");
}

}  // namespace
}  // namespace lwm2m::xml
