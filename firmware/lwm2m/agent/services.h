// The modem's network, SMS, operating-mode and power-saving services, as each task that calls into
// the LWM2M code holds them.
//
// A task opens a handle of a service once and keeps it, with an event-flags group for its answers,
// in its entry of the task table. The service answers on its own task: the callback stores the
// answer in the entry and sets the group's flag, and the asking task, which waits for ever on that
// flag, reads it from there. A service has one answer slot per task, so a task never has two
// requests of one service out at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvax/os.h"
#include "lwm2m/agent/task_table.h"
#include "util/text.h"

namespace lwm2m::agent {

// ---- Event flags of a task's services: one group per service, named "OSEV" and its slot.

// Null when it cannot be made.
KVAX_OS_EV_HANDLE create_service_flags(HandleSlot slot);
void delete_service_flags(KVAX_OS_EV_HANDLE flags);
// Waits as long as the modem is given to answer for any of `wanted` and clears those that came.
// -2 without a group or an output, -1 when the wait failed or none came in time.
int wait_service_flags(KVAX_OS_EV_HANDLE flags, uint32_t wanted, uint32_t* seen);
int set_service_flags(KVAX_OS_EV_HANDLE flags, uint32_t set);
// The group keeps only `kept`.
int keep_service_flags(KVAX_OS_EV_HANDLE flags, uint32_t kept);

// ---- Handles

enum class Service : uint8_t { kNet, kSms, kSys, kPsm };

// Opens the service for the task (null: the calling one) with its flags, unless the task holds
// both already. 0, or -1 with nothing kept.
int service_init(Service service, KVAX_OS_TASK_HANDLE task = nullptr);
// Closes what the task holds of the service. 0, or -1 when a part of it would not close.
int service_deinit(Service service, KVAX_OS_TASK_HANDLE task = nullptr);
bool service_is_open(Service service, KVAX_OS_TASK_HANDLE task = nullptr);

// ---- Network. Each asks the modem again.

// In dBm; on LTE the RSRP, and the link quality is the RSRQ.
std::optional<int32_t> net_signal_strength(KVAX_OS_TASK_HANDLE task = nullptr);
std::optional<int32_t> net_link_quality(KVAX_OS_TASK_HANDLE task = nullptr);
std::optional<uint32_t> net_cell_id(KVAX_OS_TASK_HANDLE task = nullptr);
std::optional<uint16_t> net_area_code(KVAX_OS_TASK_HANDLE task = nullptr);  // LAC or TAC.
std::optional<uint8_t> net_access_technology(KVAX_OS_TASK_HANDLE task = nullptr);
std::optional<uint8_t> net_registration_status(KVAX_OS_TASK_HANDLE task = nullptr);
std::optional<uint16_t> net_mcc(KVAX_OS_TASK_HANDLE task = nullptr);
std::optional<uint16_t> net_mnc(KVAX_OS_TASK_HANDLE task = nullptr);

struct Edrx {
  uint8_t value;  // The paging time window in the high nibble, the cycle length in the low one.
  uint8_t mode;   // 0 off, 1 on.
};
// `technology` is a KVAX_NET_EDRX_RAT_E, below kEdrxTechnologies.
std::optional<Edrx> net_edrx(uint8_t technology, KVAX_OS_TASK_HANDLE task = nullptr);
// 0 once the modem took it, -1 when it failed, -2 when it refused.
int net_set_edrx(uint8_t technology, Edrx setting, KVAX_OS_TASK_HANDLE task = nullptr);

// ---- SMS service centre

using SmsCentre = util::FixedText<kSmsCentreMax>;
std::optional<SmsCentre> sms_centre(KVAX_OS_TASK_HANDLE task = nullptr);
// -2 for an address that is too long, else as net_set_edrx.
int sms_set_centre(std::string_view address, KVAX_OS_TASK_HANDLE task = nullptr);

// ---- Operating mode

std::optional<uint16_t> sys_operating_mode(KVAX_OS_TASK_HANDLE task = nullptr);
// Asks only when the mode differs; 0 once the modem reports the mode, -1 otherwise, -2 when the
// modem refused it.
int sys_set_operating_mode(uint16_t mode, bool persistent, KVAX_OS_TASK_HANDLE task = nullptr);

// ---- Power saving, with the timers in the modem's unit

std::optional<uint32_t> psm_param(PsmParam param, KVAX_OS_TASK_HANDLE task = nullptr);
// -2 for an enable value other than 0 or 1, else as net_set_edrx.
int psm_set_param(PsmParam param, uint32_t value, KVAX_OS_TASK_HANDLE task = nullptr);

}  // namespace lwm2m::agent
