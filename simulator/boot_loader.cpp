#include "simulator/boot_loader.h"

#include "platform/linux/image.h"
#include "platform/linux/log.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/startup.h"

namespace simulator {
namespace {

namespace host = platform::host;

// Returns only when the image cannot run.
void start(host::LoadedImage& image, const char* origin) {
  void* entry = image.symbol("apps_startup_entries");
  if (entry == nullptr) return host::log("cannot start %s: %s", origin, image.error().c_str());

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

[[noreturn]] void wait_in_download_mode() {
  host::log("download mode");
  for (;;) platform::sleep_us(host::kForever);
}

}  // namespace

void boot(const std::filesystem::path& firmware) {
  if (firmware.empty()) {
    start_from_flash("0:APPS");
  } else {
    host::LoadedImage image(firmware);
    start(image, firmware.c_str());
  }
  wait_in_download_mode();
}

}  // namespace simulator
