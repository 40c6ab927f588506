#include "kvax/nv/nv.h"

#include <vector>

#include "kvax/nv/nv_items.h"
#include "platform/qmi/vendor_nv.h"
#include "simulator/modem/nv_store.h"
#include "simulator/modem/vendor.h"
#include "support/module_test.h"

namespace kvax {
namespace {

namespace vendor = platform::qmi::vendor;
using support::control;
using support::eventually;
using ::testing::ElementsAre;

std::string pattern(size_t size, char seed) {
  std::string bytes(size, seed);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i % 251 + static_cast<size_t>(seed));
  return bytes;
}

struct Listener {
  Listener() { EXPECT_EQ(kvax_nv_init(&handle, on_report, this), KVAX_SUCCESS); }

  static void on_report(void*, uint32_t, uint32_t, void* report, void* self) {
    // Both kinds of report start with the item and the outcome.
    static_cast<Listener*>(self)->outcomes.push_back(static_cast<uint32_t*>(report)[1]);
  }
  bool reported() {
    return eventually([this] { return !outcomes.empty(); });
  }

  KVAX_NV_HANDLE handle = nullptr;
  std::vector<uint32_t> outcomes;
};

TEST(Nv, ItemsOfEverySizeRoundTripAndOutliveARestart) {
  const std::pair<KVAX_NV_ITEM_E, size_t> items[] = {
      {KVAX_NV_ITEM_DAYLIGHT_SAVING, 1}, {KVAX_NV_ITEM_ALARM, 45},
      {KVAX_NV_ITEM_HOST_ID, 195},       {KVAX_NV_ITEM_HOST_INFO, 390},
      {KVAX_NV_ITEM_TIME_ZONE, 2048},    {KVAX_NV_ITEM_OPERATOR, 2500}};
  modem::nv::write(KVAX_NV_ITEM_TIME_ZONE, std::string(2048, 0));
  modem::nv::write(KVAX_NV_ITEM_OPERATOR, std::string(2500, 0));
  NvItems nv;
  ASSERT_TRUE(nv.open());
  support::run_until_power_cut(0, [&] {
    for (const auto& [item, size] : items)
      EXPECT_TRUE(nv.write(item, util::as_bytes(pattern(size, 'a'))));
  });
  for (const auto& [item, size] : items)
    EXPECT_EQ(util::as_text(nv.read(item).value()), pattern(size, 'a'));
}

TEST(Nv, HandlesKeepTheirOwnProgress) {
  modem::nv::write(KVAX_NV_ITEM_HOST_ID, pattern(3000, 'a'));
  modem::nv::write(KVAX_NV_ITEM_HOST_INFO, pattern(3000, 'b'));
  Listener first, second;
  std::string a(3000, 0), b(3000, 0);
  ASSERT_EQ(kvax_nv_read(first.handle, KVAX_NV_ITEM_HOST_ID, 3000, a.data()), KVAX_SUCCESS);
  ASSERT_EQ(kvax_nv_read(second.handle, KVAX_NV_ITEM_HOST_INFO, 3000, b.data()), KVAX_SUCCESS);
  EXPECT_EQ(kvax_nv_get_size(first.handle, KVAX_NV_ITEM_ALARM), 45U);
  ASSERT_TRUE(first.reported() && second.reported());
  EXPECT_EQ(a, pattern(3000, 'a'));
  EXPECT_EQ(b, pattern(3000, 'b'));
  EXPECT_THAT(first.outcomes, ElementsAre(1));
}

TEST(Nv, RefusesBadRequestsAndStaysWhileOneIsInFlight) {
  Listener nv;
  uint8_t buffer[46];
  EXPECT_EQ(kvax_nv_read(nv.handle, 1, 1, buffer), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_nv_read(nv.handle, KVAX_NV_ITEM_ALARM, 46, buffer), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_nv_get_size(nv.handle, 550), 0U);
  EXPECT_EQ(kvax_nv_write(buffer, KVAX_NV_ITEM_ALARM, 1, buffer), KVAX_FAILURE);

  control("fault modem silent vendor 7");
  EXPECT_EQ(kvax_nv_read(nv.handle, KVAX_NV_ITEM_ALARM, 45, buffer), KVAX_SUCCESS);
  EXPECT_EQ(kvax_nv_write(nv.handle, KVAX_NV_ITEM_ALARM, 45, buffer), KVAX_FAILURE);
  EXPECT_EQ(kvax_nv_deinit(nv.handle), KVAX_FAILURE);
  kvax_nv_abandon(nv.handle);
  EXPECT_EQ(kvax_nv_deinit(nv.handle), KVAX_SUCCESS);
}

TEST(Nv, DistrustsTheLengthThatTheModemAnswers) {
  for (const uint32_t length : {0U, 11U, 5000U}) {
    modem::vendor_service().on<vendor::ReadNv>([length](const auto&) {
      return vendor::ReadNv::Response{{}, {length}};
    });
    modem::vendor_service().on<vendor::WriteNv>([length](const auto&) {
      return vendor::WriteNv::Response{{}, length};
    });
    Listener reader, writer;
    std::string buffer(20, 'x');
    ASSERT_EQ(kvax_nv_read(reader.handle, KVAX_NV_ITEM_ALARM, 10, buffer.data()), KVAX_SUCCESS);
    ASSERT_EQ(kvax_nv_write(writer.handle, KVAX_NV_ITEM_ALARM, 10, buffer.data()), KVAX_SUCCESS);
    ASSERT_TRUE(reader.reported() && writer.reported());
    EXPECT_THAT(reader.outcomes, ElementsAre(0)) << length;
    EXPECT_THAT(writer.outcomes, ElementsAre(0)) << length;
    EXPECT_EQ(buffer, std::string(20, 'x'));
  }
}

}  // namespace
}  // namespace kvax
