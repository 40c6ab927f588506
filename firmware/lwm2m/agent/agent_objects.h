// The objects that an agent defines beside those that its client core holds itself, and the hosts
// through which the modem's objects reach the rest of the agent.
#pragma once

#include <cstdint>

#include "kvax/os.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/connectivity.h"
#include "lwm2m/client/client.h"
#include "lwm2m/objects/firmware_update.h"
#include "lwm2m/objects/modem/connectivity_set.h"
#include "lwm2m/sms/sms_manager.h"

namespace lwm2m::agent {

// The radio-off window of the Cellular Network Connectivity object. The object opens it from a
// timer, after its write has been answered, so the window names the agent's task.
class RadioWindowHost final : public objects::ConnectivityHost {
 public:
  RadioWindowHost() : task_(kvax_os_taskGetId()) {}

  uint16_t disable_radio_period() override { return agent::disable_radio_period(); }
  bool set_disable_radio_period(uint16_t minutes) override {
    return agent::set_disable_radio_period(task_, minutes) == 0;
  }

 private:
  KVAX_OS_TASK_HANDLE task_;
};

// The Connectivity Statistics object counts received SMS with the SMS manager, which sees them
// all.
class SmsManagerCounter final : public objects::SmsReceiveCounter {
 public:
  void reset() override { sms::lwm2m_sms_manager_reset_received_count(); }
  void set_counting(bool counting) override { sms::lwm2m_sms_manager_set_counting(counting); }
  uint32_t received() override { return sms::lwm2m_sms_manager_received_count(); }
};

// The objects that the client core does not hold itself: the modem's, the Firmware Update object
// of the profiles that update by it, and those that programs describe.
void define_objects(Lwm2mClient& client, const Lwm2mClientConfig& config, Profile profile,
                    objects::ModemObjects& modem_objects, objects::FirmwareUpdate& firmware_update,
                    const Vector<FilePath>& unloaded);

}  // namespace lwm2m::agent
