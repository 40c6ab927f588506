// The objects that name the module and its host: Varlo Application Data (33205) and Varlo IDs
// (33207) for the maker's profile, Host Device Info (10255 on VZW, else 10241) and Portfolio (16).
#pragma once

#include "lwm2m/objects/registry.h"

namespace lwm2m::objects {

inline constexpr int32_t kApplicationDataObject = 33205;
inline constexpr int32_t kIdsObject = 33207;
inline constexpr int32_t kHostDeviceInfoObject = 10241;
inline constexpr int32_t kVzwHostDeviceInfoObject = 10255;
inline constexpr int32_t kPortfolioObject = 16;
// Of either direction of one Varlo Application Data instance.
inline constexpr size_t kApplicationDataMax = 512;

Install install_application_data_object(const ObjectSetup& setup, InstalledObjects& installed);
Install install_ids_object(const ObjectSetup& setup, InstalledObjects& installed);
Install install_host_device_info_object(const ObjectSetup& setup, InstalledObjects& installed);
Install install_portfolio_object(const ObjectSetup& setup, InstalledObjects& installed);

}  // namespace lwm2m::objects
