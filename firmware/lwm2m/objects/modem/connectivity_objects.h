// The objects of the cellular connection: Connectivity Monitoring (4), Cellular Network
// connectivity (10) and APN Connection Profile (11), served from the modem on the agent's task.
// Each is defined in a file of its own (connectivity_monitoring_object.cpp,
// cellular_connectivity_object.cpp, apn_profile_object.cpp) and shares their state here.
//
//   ConnectivityObjects objects(Profile::kTmo, config.apn_class, radio_window);
//   define_connectivity_objects(client, objects);
#pragma once

#include <array>
#include <cstdint>

#include "lwm2m/client/client.h"
#include "lwm2m/client/object.h"
#include "lwm2m/common/agent.h"
#include "lwm2m/objects/modem/connectivity_modem.h"

namespace lwm2m::objects {

inline constexpr int32_t kConnectivityMonitoringObject = 4;
inline constexpr int32_t kCellularConnectivityObject = 10;
inline constexpr int32_t kApnProfileObject = 11;

// The APN class of an agent whose configuration names none.
inline constexpr uint8_t kUnconfiguredApnClass = 6;
inline constexpr uint8_t kMaxApnProfiles = 20;

// What the agent keeps for the objects: the radio-off window, which several parts of the agent
// share, and its count of APN changes. Without one, /10 has no "Disable radio period".
class ConnectivityHost {
 public:
  virtual ~ConnectivityHost() = default;
  virtual uint16_t disable_radio_period() = 0;
  // Minutes; 0 ends the window.
  virtual bool set_disable_radio_period(uint16_t minutes) = 0;
  virtual void count_apn_update() {}
};

// One client's state of the three objects. It must outlive the client's use of them.
struct ConnectivityObjects {
  ConnectivityObjects(Profile agent_profile, uint8_t agent_apn_class,
                      ConnectivityHost* agent_host = nullptr)
      : profile(agent_profile), apn_class(agent_apn_class), host(agent_host) {}
  ~ConnectivityObjects();
  ConnectivityObjects(const ConnectivityObjects&) = delete;
  ConnectivityObjects& operator=(const ConnectivityObjects&) = delete;

  struct ActiveProfile {
    ObjectLink link;
    bool valid;
  };

  const Profile profile;
  const uint8_t apn_class;
  ConnectivityHost* const host;
  ModemLink modem;
  // Activated Profile Names: rebuilt once every entry has been read.
  std::array<ActiveProfile, kMaxApnProfiles> active_profiles = {};
  size_t active_profile_count = 0;
};

// Whether the profile has objects 10 and 11 at all.
bool has_cellular_objects(Profile profile);

// Defines what the profile has of the three objects and makes their first instances: /4/0, /10/0,
// and one instance of /11 for each defined context (instance n for cid n).
Result define_connectivity_objects(Lwm2mClient& client, ConnectivityObjects& objects);

// For an instance of /11 that was found in a value file.
Result create_apn_profile_instance(Lwm2mClient& client, int32_t instance);

// Mappings between the modem's PDP settings and the values of /11; nothing for what has none.
std::optional<int64_t> authentication_to_object(uint8_t module_value);
std::optional<uint8_t> authentication_to_module(int64_t object_value);
std::optional<int64_t> pdn_type_to_object(uint32_t module_value);
std::optional<uint8_t> pdn_type_to_module(int64_t object_value);

}  // namespace lwm2m::objects
