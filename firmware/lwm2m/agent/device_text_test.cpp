#include "lwm2m/agent/device_text.h"

#include <array>
#include <string>

#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

constexpr size_t k50155Size = 195;
constexpr size_t k50200Size = 390;

TEST(DeviceTextTest, SlotsOfItem50155) {
  std::array<uint8_t, k50155Size> item;
  item.fill('x');
  ASSERT_TRUE(set_nv_slot_text(item, NvTextItem::k50155, 0, 1, "ab"));
  EXPECT_EQ(std::string(item.begin(), item.begin() + 65), std::string(65, 'x'));
  EXPECT_EQ(std::string(item.begin() + 65, item.begin() + 130), "ab" + std::string(63, '\0'));
  EXPECT_EQ(std::string(item.begin() + 130, item.end()), std::string(65, 'x'));
  EXPECT_EQ(nv_slot_text(item, NvTextItem::k50155, 0, 1), NvSlotText("ab"));
  EXPECT_EQ(nv_slot_text(item, NvTextItem::k50155, 0, 2), NvSlotText(std::string(64, 'x')))
      << "a slot without terminator reads as its 64 characters";
  EXPECT_FALSE(set_nv_slot_text(item, NvTextItem::k50155, 0, 3, "c"));
  EXPECT_FALSE(set_nv_slot_text(item, NvTextItem::k50155, 1, 0, "c"));
  EXPECT_EQ(nv_slot_text(std::span(item).first(100), NvTextItem::k50155, 0, 1), std::nullopt)
      << "an item too short for the slot";
}

TEST(DeviceTextTest, SectionsOfItem50200KeepApart) {
  std::array<uint8_t, k50200Size> item{};
  ASSERT_TRUE(set_nv_slot_text(item, NvTextItem::k50200, 1, 0, "first of section 1"));
  EXPECT_FALSE(set_nv_slot_text(item, NvTextItem::k50200, 0, 2, "would overwrite it"));
  EXPECT_EQ(nv_slot_text(item, NvTextItem::k50200, 1, 0), NvSlotText("first of section 1"));
  ASSERT_TRUE(set_nv_slot_text(item, NvTextItem::k50200, 2, 1, std::string(65, 'L')));
  EXPECT_EQ(nv_slot_text(item, NvTextItem::k50200, 2, 1), NvSlotText(std::string(64, 'L')));
  EXPECT_EQ(item[2 * 130 + 65 + 64], 0) << "the terminator stays";
  EXPECT_EQ(nv_slot_text(item, NvTextItem::k50200, 3, 0), std::nullopt);
}

TEST(DeviceTextTest, InformationTexts) {
  EXPECT_EQ(software_version_number("7"), "07");
  EXPECT_EQ(software_version_number("12"), "12");
  EXPECT_EQ(msisdn_for(AgentId::kVzw, "15551234567"), "5551234567");
  EXPECT_EQ(msisdn_for(AgentId::kVlq, "15551234567"), "15551234567");
  EXPECT_EQ(msisdn_for(AgentId::kVlq, std::string(30, '9') + "1"), std::string(24, '9') + "1");
  const std::string identifier(33, 'T');
  EXPECT_EQ(type_identifier_flag(identifier + "1"), 1);
  EXPECT_EQ(type_identifier_flag(identifier + "0"), 0);
  EXPECT_EQ(type_identifier_flag(identifier + "2"), -1);
  EXPECT_EQ(type_identifier_flag(identifier + "1x"), -1);
  EXPECT_EQ(type_identifier_flag(identifier), -1);
}

}  // namespace
}  // namespace lwm2m::agent
