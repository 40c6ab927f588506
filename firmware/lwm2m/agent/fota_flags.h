// The flag files that tell a firmware object, at its first start after an update, that the update
// it started is done and must be reported to its servers. The update driver leaves
// "FOTA_SUCCESS"; the object that asked for the update leaves the flag of its servers.
#pragma once

#include <cstdint>
#include <optional>

namespace lwm2m::agent {

inline constexpr const char* kFotaSuccessFlag = "FOTA_SUCCESS";
// The update driver's, when the update failed and the old firmware was put back.
inline constexpr const char* kFotaFailedFlag = "FOTA_FAILED";
inline constexpr const char* kFotaMakerFlag = "FOTA_LWM2M_VLQ";
inline constexpr const char* kFotaCarrierFlag = "FOTA_LWM2M_CAR";

// Whose firmware object: the maker's servers', the carrier's, or both (for removal only).
enum class FotaServers : uint8_t { kMaker = 0, kCarrier = 1, kBoth = 2 };

// Whether an update that these servers asked for has been applied; nothing for kBoth.
std::optional<bool> fota_update_reported(FotaServers servers);
// Forgets the servers' flag, and the driver's once no servers' flag keeps it. 0, or -1 when a file
// stays.
int remove_fota_persistency(FotaServers servers);

}  // namespace lwm2m::agent
