#include "lwm2m/agent/device_services.h"

#include <string>

#include "kvax/os/timer.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

std::string slot_bytes(util::Bytes item, size_t offset) {
  return std::string(reinterpret_cast<const char*>(item.data()) + offset, kNvSlotSize);
}

TEST(NvServiceTest, ASlotWriteChangesOnlyItsSlot) {
  NvService nv;
  ASSERT_TRUE(nv.is_open());
  ASSERT_EQ(nv.write_slot(NvTextItem::k50155, 0, 0, "first"), 0);
  ASSERT_EQ(nv.write_slot(NvTextItem::k50155, 0, 1, "ab"), 0);

  const std::optional<util::Bytes> item = nv.read_item(KVAX_NV_ITEM_HOST_ID);
  ASSERT_TRUE(item);
  ASSERT_EQ(item->size(), 3 * kNvSlotSize);
  EXPECT_EQ(slot_bytes(*item, kNvSlotSize), "ab" + std::string(kNvSlotSize - 2, '\0'));
  EXPECT_EQ(nv.read_slot(NvTextItem::k50155, 0, 0)->view(), "first");
  EXPECT_EQ(nv.read_slot(NvTextItem::k50155, 0, 1)->view(), "ab");
}

TEST(NvServiceTest, SectionsKeepTheirSlotsApart) {
  NvService nv;
  const std::string long_text(kNvSlotSize, 'x');
  ASSERT_EQ(nv.write_slot(NvTextItem::k50200, 0, 1, long_text), 0);
  ASSERT_EQ(nv.write_slot(NvTextItem::k50200, 1, 0, "model"), 0);
  // A third slot would lie over the next section's first.
  EXPECT_EQ(nv.write_slot(NvTextItem::k50200, 0, 2, "overlap"), -1);
  EXPECT_EQ(nv.write_slot(NvTextItem::k50155, 0, 3, "none"), -1);

  EXPECT_EQ(nv.read_slot(NvTextItem::k50200, 0, 1)->view(), long_text.substr(0, kNvSlotTextMax));
  EXPECT_EQ(nv.read_slot(NvTextItem::k50200, 1, 0)->view(), "model");
  const std::optional<util::Bytes> item = nv.read_item(KVAX_NV_ITEM_HOST_INFO);
  ASSERT_TRUE(item);
  EXPECT_EQ((*item)[2 * kNvSlotSize - 1], 0) << "the capped text keeps its terminator";
}

TEST(NvServiceTest, AReadThatIsNeverAnsweredFailsAndTheNextIsServed) {
  NvService nv;
  ASSERT_EQ(nv.write_slot(NvTextItem::k50155, 0, 0, "kept"), 0);
  support::control("fault modem silent vendor 7");
  EXPECT_FALSE(nv.read_slot(NvTextItem::k50155, 0, 0));
  support::control("fault modem normal vendor");
  EXPECT_EQ(nv.read_slot(NvTextItem::k50155, 0, 0)->view(), "kept");
}

TEST(InfoServiceTest, TextsFollowTheModem) {
  InfoService info;
  ASSERT_TRUE(info.is_open());
  support::control("identity svn 7");
  EXPECT_EQ(info.software_version_number()->view(), "07");

  support::control("sim msisdn 39123456789");
  EXPECT_EQ(info.msisdn(AgentId::kVzw, false)->view(), "9123456789");
  EXPECT_EQ(info.msisdn(AgentId::kVlq, false)->view(), "39123456789");

  support::control("sim iccid 89390100001234567890");
  EXPECT_EQ(info.iccid()->view(), "89390100001234567890");
  support::control("sim iccid 893901000012345678901");
  EXPECT_FALSE(info.iccid()) << "21 digits";
}

TEST(InfoServiceTest, AnMsisdnIsWaitedFor) {
  InfoService info;
  support::control("sim msisdn none");
  kvax::Timer later;
  ASSERT_TRUE(later.create<[] { support::control("sim msisdn 5551234"); }>(
      {.name = "Later", .period = kvax::ms_to_ticks(25'000)}));
  ASSERT_TRUE(later.start());
  const uint64_t start = kvax::uptime_ms();
  EXPECT_EQ(info.msisdn(AgentId::kVlq, true)->view(), "5551234");
  EXPECT_GE(kvax::uptime_ms() - start, 25'000u);
  EXPECT_LT(kvax::uptime_ms() - start, 25'000u + kMsisdnRetryMs + 1000);
}

}  // namespace
}  // namespace lwm2m::agent
