#include "simulator/boot_partition.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/flash.h"

namespace simulator {
namespace {

// The state record of an update, as the firmware keeps it: block 0, or its shadow in block 1
// while block 0 is being rewritten. Fields are little-endian; "higi" closes a valid record.
struct UpdateState {
  uint16_t state;
  uint16_t apps_flag;
};

std::optional<UpdateState> read_update_state() {
  constexpr uint32_t kShadowBlock = 1;
  constexpr size_t kMagicOffset = 244;
  constexpr size_t kAppsFlagOffset = 10;
  platform::flash::Partition partition("0:T_FOTA_STAT");
  std::array<uint8_t, platform::flash::kPageSize> page;
  const auto u16 = [&](size_t at) { return static_cast<uint16_t>(page[at] | page[at + 1] << 8); };
  for (const uint32_t block : {uint32_t{0}, kShadowBlock}) {
    if (partition.read_page(block * platform::flash::kPagesPerBlock, page) !=
        platform::flash::Status::kOk) {
      continue;
    }
    const bool valid =
        std::equal(page.begin() + kMagicOffset, page.begin() + kMagicOffset + 4, "higi") &&
        static_cast<uint16_t>(u16(0) + u16(2)) == 0xFFFF;
    if (valid) return UpdateState{u16(0), u16(kAppsFlagOffset)};
  }
  return std::nullopt;
}

}  // namespace

const char* apps_partition() {
  constexpr uint16_t kLastPhase = 0xF000;
  constexpr uint16_t kRestoring = 0xFF80;
  constexpr uint16_t kLoadUpdatedApps = 0xAABB;
  const auto update = read_update_state();
  const bool rewriting =
      update && ((update->state <= kLastPhase && update->apps_flag != kLoadUpdatedApps) ||
                 update->state == kRestoring);
  return rewriting ? "0:APPS_BACKUP" : "0:APPS";
}

}  // namespace simulator
