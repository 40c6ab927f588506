// The SMS manager: every SMS of the module comes here. Wake-up texts and the maker's command SMS
// enable the maker agent or start an update; push messages from a server's number go to the
// agents' push store; the rest stays stored for whoever reads the SIM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lwm2m/sms/pdu.h"

namespace lwm2m::sms {

inline constexpr uint8_t kEnableGuardRequestSeconds = 15;
inline constexpr uint8_t kEnableGuardReleaseSeconds = 20;

// Reads the module's identity, opens the services and turns on the incoming-message indication.
// The configuration (the maker agent's file, or none) gives the APN class for enabling the
// agent. 0 when the indication is on, -1 otherwise; the manager runs with what it could open.
int lwm2m_sms_manager_init(const char* config_path);

// Brings up the maker agent's context, if needed, and enables the agent.
void lwm2m_sms_manager_enable_vlq_agent();

// Hands a decoded record to the manager's task, which is created on the first one and frees it.
void SMSTask(SmsRecord* record);

// The received-SMS count of the connectivity statistics, which counts while counting is on (from
// the start until a collection switches it off).
uint32_t lwm2m_sms_manager_received_count();
void lwm2m_sms_manager_reset_received_count();
void lwm2m_sms_manager_set_counting(bool counting);

// SHA-256 of one buffer into 32 bytes; 0, or -1 for a missing argument.
int varlo_lwm2m_utils_sha256_oneshot(const uint8_t* data, size_t length, uint8_t* digest);

}  // namespace lwm2m::sms
