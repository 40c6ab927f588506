#include "simulator/boot_loader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/flash.h"
#include "platform/linux/image.h"
#include "platform/linux/log.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/startup.h"
#include "simulator/diag/server.h"

namespace simulator {
namespace {

namespace host = platform::host;

// Returns only when the image cannot run. The diagnostic port belongs to the boot ROM until then.
void start(host::LoadedImage& image, const char* origin) {
  void* entry = image.symbol("apps_startup_entries");
  if (entry == nullptr) return host::log("cannot start %s: %s", origin, image.error().c_str());

  host::spawn("diag", host::kModemPriority, [] { diag::serve_diag(); });
  host::log("starting %s", origin);
  std::span<const platform::StartupEntry> entries;
  reinterpret_cast<decltype(&apps_startup_entries)>(entry)(&entries);
  host::run_startup(entries);
}

void start_from_flash(const char* partition) {
  const auto content = host::read_flash_image(partition);
  if (!content) return host::log("no whole image in %s", partition);
  host::LoadedImage image("apps", *content);
  start(image, partition);
}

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

// While an update rewrites "0:APPS", the copy of the old firmware runs, until the update says
// that the new one may.
const char* apps_partition() {
  constexpr uint16_t kLastPhase = 0xF000;
  constexpr uint16_t kLoadUpdatedApps = 0xAABB;
  const auto update = read_update_state();
  const bool under_way =
      update && update->state <= kLastPhase && update->apps_flag != kLoadUpdatedApps;
  return under_way ? "0:APPS_BACKUP" : "0:APPS";
}

}  // namespace

void boot(const Options& options) {
  if (options.download_mode) {
    diag::serve_download();
  } else if (options.firmware.empty()) {
    start_from_flash(apps_partition());
  } else {
    host::LoadedImage image(options.firmware);
    start(image, options.firmware.c_str());
  }
  diag::serve_download();
}

}  // namespace simulator
