/*
 * Picks the firmware to run: the file that the options name, or else the image in the partition
 * that apps_partition chooses. Either one goes to start, which finds the startup entries and runs
 * them. Control comes back from there only on failure, and boot then falls through to download
 * mode.
 */
#include "simulator/boot_loader.h"

#include "platform/linux/image.h"
#include "platform/linux/log.h"
#include "platform/linux/scheduling.h"
#include "platform/linux/startup.h"
#include "simulator/boot_partition.h"
#include "simulator/diag/server.h"

namespace simulator {
namespace {

namespace host = platform::host;

// Returns only when the image cannot run. The diagnostic port belongs to the boot ROM until then.
void start(host::LoadedImage& image, const char* origin) {
  void* entry = image.symbol("apps_startup_entries");
  if (entry == nullptr) return host::log("cannot start %s: %s", origin, image.error().c_str());

  // Spawned only once the symbol is found, since a failed start must leave the port free for
  // download mode.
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
