#include "lwm2m/agent/fota_flags.h"

#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

// A missing file counts as removed.
bool remove(const char* path) {
  kvax_fs_remove(path);
  return !kvax::fs::exists(path);
}

// The servers' flag goes, and with it the driver's.
bool remove_flags(const char* servers_flag) {
  if (!kvax::fs::exists(servers_flag)) return true;
  if (!remove(servers_flag)) return false;
  LWM2M_INFO("Removing FOTA SUCCESS persistency info");
  const bool failure_removed = remove(kFotaFailedFlag);
  return remove(kFotaSuccessFlag) && failure_removed;
}

}  // namespace

std::optional<bool> fota_update_reported(FotaServers servers) {
  if (servers == FotaServers::kBoth) return std::nullopt;
  const bool maker = servers == FotaServers::kMaker;
  const bool reported = kvax::fs::exists(maker ? kFotaMakerFlag : kFotaCarrierFlag) &&
                        kvax::fs::exists(kFotaSuccessFlag);
  if (reported) {
    LWM2M_INFO(maker ? "Init FOTA_SUCCESS for VLQ FW Object"
                     : "Init FOTA_SUCCESS for Carrier FW Object");
  }
  return reported;
}

int remove_fota_persistency(FotaServers servers) {
  bool removed = true;
  if (servers == FotaServers::kMaker || servers == FotaServers::kBoth) {
    LWM2M_INFO("Removing FOTA persistency info for Varlo Servers");
    removed = remove_flags(kFotaMakerFlag);
  }
  if (servers == FotaServers::kCarrier || servers == FotaServers::kBoth) {
    LWM2M_INFO("Removing FOTA SUCCESS persistency info for Carrier Servers");
    // The first failure is the answer; the carrier's flag is still tried.
    removed = remove_flags(kFotaCarrierFlag) && removed;
  }
  return removed ? 0 : -1;
}

}  // namespace lwm2m::agent
