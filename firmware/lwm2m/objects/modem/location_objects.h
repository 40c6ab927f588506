// The position objects: Location (6), from the module's last GNSS fix, and Cell Based Location
// (33209), a position that a server writes and reads back.
//
//   GnssFixStore& fixes = gnss_fix_store();
//   LocationObjects objects(Profile::kVarlo, fixes);
//   define_location_objects(client, objects);
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "kvax/gnss.h"
#include "kvax/os/sync.h"
#include "lwm2m/client/client.h"
#include "lwm2m/client/object.h"
#include "lwm2m/common/agent.h"

namespace lwm2m::objects {

inline constexpr int32_t kLocationObject = 6;
inline constexpr int32_t kCellBasedLocationObject = 33209;

// The last fix of the GNSS service, for the whole module. The service runs only while some
// part of the agent has started it, and must be stopped before the store goes.
class GnssFixStore {
 public:
  GnssFixStore() = default;
  GnssFixStore(const GnssFixStore&) = delete;
  GnssFixStore& operator=(const GnssFixStore&) = delete;

  bool start();
  // False when the service would not stop.
  bool stop();
  // The last fix, with its speed made from the two velocity components when it has them.
  KVAX_GNSS_FIX fix();
  // What the service's callback does with each fix; all zero before the first.
  void store(const KVAX_GNSS_FIX& fix);

 private:
  void close_service();
  static void on_fix(void* handle, uint32_t event, uint32_t size, void* response, void* context);

  // Apart, so that a fix can be handed over while the service is being stopped.
  kvax::StaticMutex service_lock_;
  kvax::StaticMutex lock_;
  KVAX_GNSS_HANDLE gnss_ = nullptr;
  KVAX_GNSS_FIX fix_ = {};
};

GnssFixStore& gnss_fix_store();

// The horizontal velocity of 3GPP TS 23.032 in four octets; nothing for a velocity of any type
// but 0 (horizontal alone).
std::optional<std::array<uint8_t, 4>> encode_horizontal_velocity(uint8_t type, uint16_t bearing,
                                                                 uint16_t speed);

struct LocationObjects {
  LocationObjects(Profile agent_profile, GnssFixStore& fix_store)
      : profile(agent_profile), fixes(fix_store) {}

  const Profile profile;
  GnssFixStore& fixes;
  // The velocity of the last fix that had one.
  uint8_t velocity_type = 0;
  uint16_t bearing = 0;
  uint16_t horizontal_speed = 0;
  std::array<uint8_t, 4> velocity = {};
  // Cell Based Location in resource order, the two floats by their bits.
  std::array<uint32_t, 6> cell_position = {};
};

// Location for every profile, Cell Based Location for the maker's; instance 0 of each.
Result define_location_objects(Lwm2mClient& client, LocationObjects& objects);

}  // namespace lwm2m::objects
