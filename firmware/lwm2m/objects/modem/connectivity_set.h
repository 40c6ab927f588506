// The objects of this folder as one agent declares them, by its profile.
#pragma once

#include "lwm2m/objects/modem/connectivity_objects.h"
#include "lwm2m/objects/modem/location_objects.h"
#include "lwm2m/objects/modem/statistics_object.h"

namespace lwm2m::objects {

// Lives as long as the agent's client.
struct ModemObjects {
  ModemObjects(Profile profile, uint8_t apn_class, ConnectivityHost* host = nullptr,
               SmsReceiveCounter* sms_received = nullptr)
      : connectivity(profile, apn_class, host),
        statistics(profile, sms_received),
        location(profile, gnss_fix_store()) {}

  ConnectivityObjects connectivity;
  StatisticsObject statistics;
  LocationObjects location;
};

// Objects 4, 6, 7, 10, 11 and 33209 as far as the profile has them.
Result define_modem_objects(Lwm2mClient& client, ModemObjects& objects);

}  // namespace lwm2m::objects
