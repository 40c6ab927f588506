#include "lwm2m/agent/connectivity.h"

#include <array>

#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "lwm2m/agent/device_services.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/services.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr uint8_t kNoCid = 0;
constexpr int64_t kSecondsPerMinute = 60;

constexpr int kOk = 0;
constexpr int kFailed = -1;

// ---- Operating mode. A radio window's timer asks through its agent's handle while the agent may
// ask too: one request at a time.
kvax::StaticMutex sys_busy;

// ---- Radio-off window, shared by all agents under myMtxAgentObjInit.

struct RadioOff {
  uint16_t minutes = 0;
  RadioWindow window;
  kvax::Timer recheck;
  KVAX_OS_TASK_HANDLE task = nullptr;
};
RadioOff radio;

void on_recheck();

bool start_recheck() {
  if (!radio.recheck.handle() &&
      !radio.recheck.create<&on_recheck>(
          {.name = "RadioTmr", .period = kvax::ms_to_ticks(kRadioRecheckMs)})) {
    return false;
  }
  if (radio.recheck.running()) return true;
  if (!radio.recheck.start(kvax::ms_to_ticks(kRadioRecheckMs))) {
    LWM2M_ERROR("varlo_lwm2m_utils_tmr_start - kvax_os_tmr_deinit failed");
    return false;
  }
  return true;
}

void stop_recheck() {
  if (radio.recheck.handle() && !radio.recheck.stop()) {
    LWM2M_ERROR("varlo_lwm2m_utils_tmr_stop error!");
  }
}

// On the timer thread, which may wait for the modem: the end of a window turns the radio on.
void on_recheck() {
  KVAX_OS_TASK_HANDLE task = nullptr;
  {
    const kvax::ScopedLock lock(myMtxAgentObjInit);
    if (!lock || !radio.task) {
      LWM2M_ERROR("varlo_lwm2m_utils_disable_radio_timer_cbk error!");
      return;
    }
    task = radio.task;
  }
  if (check_radio_state(task) != RadioState::kInside) return;
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!radio.recheck.start(kvax::ms_to_ticks(kRadioRecheckMs))) {
    LWM2M_ERROR("varlo_lwm2m_utils_tmr_restart error!");
  }
}

}  // namespace

// ---- PdpService

PdpService::PdpService() {
  if (kvax_pdp_init(&handle_, on_event, nullptr) != KVAX_SUCCESS) {
    LWM2M_ERROR("KVAX_PDP init failed!");
    handle_ = nullptr;
    return;
  }
  LWM2M_DEBUG("varlo_lwm2m_utils_pdp_init - handle #%p", handle_);
}

PdpService::~PdpService() {
  if (handle_ && kvax_pdp_deinit(handle_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_PDP deinit failed!");
}

void PdpService::on_event(KVAX_PDP_HANDLE, uint32_t event, uint8_t cid, void*) {
  LWM2M_DEBUG("Lwm2mPDPCallback entry pdp event %d, cid %d", static_cast<int>(event), cid);
  if (event == KVAX_PDP_UP) {
    LWM2M_INFO("Lwm2mPDPCallback event PDP is UP cid %d ", cid);
    notify_context(cid);
  } else if (event == KVAX_PDP_DOWN) {
    LWM2M_INFO("Lwm2mPDPCallback event PDP is DOWN cid %d ", cid);
  }
}

uint8_t PdpService::apn_class_to_cid(uint8_t apn_class) const {
  uint8_t cid = kNoCid;
  if (!handle_ || kvax_pdp_apnclass2cid(handle_, apn_class, &cid) != KVAX_SUCCESS) return kNoCid;
  return cid;
}

std::optional<ApnText> PdpService::apn_of_cid(uint8_t cid) const {
  std::array<char, kApnMax + 1> apn{};
  if (!handle_ || kvax_pdp_APN_get(handle_, cid, apn.data(), apn.size()) != KVAX_SUCCESS) {
    return std::nullopt;
  }
  return ApnText(std::string_view(apn.data()));
}

bool PdpService::is_cid_active(uint8_t cid) const {
  uint8_t up = 0;
  return handle_ && kvax_pdp_get_status(handle_, cid, &up) == KVAX_SUCCESS && up;
}

bool PdpService::is_class_active(uint8_t apn_class) const {
  const uint8_t cid = apn_class_to_cid(apn_class);
  if (cid == kNoCid) {
    LWM2M_ERROR("kvax_pdp_apnclass2cid fails.");
    return false;
  }
  return is_cid_active(cid);
}

int PdpService::activate_apn_class(uint8_t apn_class) const { return bring_class(apn_class, true); }

int PdpService::deactivate_apn_class(uint8_t apn_class) const {
  return bring_class(apn_class, false);
}

int PdpService::bring_class(uint8_t apn_class, bool up) const {
  const uint8_t cid = apn_class_to_cid(apn_class);
  if (cid == kNoCid) {
    LWM2M_ERROR("kvax_pdp_apnclass2cid fails.");
    return kFailed;
  }
  set_task_cid(nullptr, cid);
  const std::optional<ApnText> apn = apn_of_cid(cid);
  if (!apn) {
    LWM2M_ERROR("kvax_pdp_APN_get fails.");
    return kFailed;
  }
  for (int attempt = 0; is_cid_active(cid) != up && required_action() == Action::kRunning &&
                        attempt < kActivationAttempts;
       ++attempt) {
    if (up) {
      LWM2M_INFO("activating context...");
      kvax_pdp_activate(handle_, cid, apn->c_str(), nullptr, nullptr, KVAX_PDP_IPV4V6);
    } else {
      LWM2M_INFO("deactivating context...");
      kvax_pdp_deactivate(handle_, cid);
    }
    kvax::sleep_ms(kActivationWaitMs);
  }
  // A host's ENABLE or DISABLE may be taken again, whatever came of the context.
  if (up) set_command_availability(1);
  if (is_cid_active(cid) == up) return kOk;
  LWM2M_ERROR(up ? "varlo_lwm2m_utils_activate_apnclass ERROR. Force EXIT"
                 : "varlo_lwm2m_utils_deactivate_apnclass ERROR. Force EXIT");
  return kFailed;
}

// ---- Power saving

std::optional<bool> power_saving_state() {
  const bool held = service_is_open(Service::kPsm);
  if (service_init(Service::kPsm) != 0) {
    LWM2M_ERROR("varlo_lwm2m_utils_psm_init error");
    return false;
  }
  const std::optional<uint32_t> enabled = psm_param(PsmParam::kEnabled);
  if (!held && service_deinit(Service::kPsm) != 0) {
    LWM2M_ERROR("varlo_lwm2m_utils_psm_deinit error");
  }
  if (!enabled) return std::nullopt;
  return *enabled != 0;
}

bool power_saving_enabled() {
  const std::optional<bool> enabled = power_saving_state();
  if (!enabled) LWM2M_ERROR("Unable to get PSM mode");
  return enabled.value_or(false);
}

// ---- Operating mode

std::optional<uint16_t> operating_mode(KVAX_OS_TASK_HANDLE task) {
  const kvax::ScopedLock lock(sys_busy);
  return sys_operating_mode(task);
}

int set_operating_mode(uint16_t mode, bool persistent, KVAX_OS_TASK_HANDLE task) {
  const kvax::ScopedLock lock(sys_busy);
  return sys_set_operating_mode(mode, persistent, task);
}

// ---- Radio-off window

RadioState RadioWindow::state_at(int64_t now_s) const {
  if (empty()) return RadioState::kNoWindow;
  if (now_s >= end_s) return RadioState::kExpired;
  return now_s < start_s ? RadioState::kBefore : RadioState::kInside;
}

int set_disable_radio_period(KVAX_OS_TASK_HANDLE task, uint16_t minutes) {
  {
    const kvax::ScopedLock lock(myMtxAgentObjInit);
    if (!lock) {
      LWM2M_ERROR("varlo_lwm2m_utils_set_disable_radio_period failed to get mutex");
      return kFailed;
    }
    radio.minutes = minutes;
    if (minutes > 0) {
      const std::optional<int64_t> now = rtc_seconds();
      if (!now) return kFailed;
      radio.window = {*now, *now + minutes * kSecondsPerMinute};
      radio.task = task ? task : kvax_os_taskGetId();
      if (!start_recheck()) return kFailed;
    } else {
      radio.window = {};
      stop_recheck();
    }
  }
  // Not persistent: a restart brings the radio back whatever the window was.
  return set_operating_mode(minutes > 0 ? kModeLowPower : kModeOnline, false, task) == kOk
             ? kOk
             : kFailed;
}

uint16_t disable_radio_period() {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  return radio.minutes;
}

RadioState check_radio_state(KVAX_OS_TASK_HANDLE task) {
  const kvax::ScopedLock lock(myMtxAgentObjInit);
  if (!lock) {
    LWM2M_ERROR("varlo_lwm2m_utils_check_disable_radio_state failed to get mutex");
    return RadioState::kError;
  }
  RadioState state = RadioState::kNoWindow;
  if (!radio.window.empty()) {
    const std::optional<int64_t> now = rtc_seconds();
    state = now ? radio.window.state_at(*now) : RadioState::kError;
  }
  if (state == RadioState::kExpired) {
    // The lock is taken again inside: its owner may.
    const bool restored = set_disable_radio_period(task, 0) == kOk;
    close_rtc();
    if (!restored) state = RadioState::kError;
  }
  if (state != RadioState::kNoWindow) {
    LWM2M_DEBUG("varlo_lwm2m_utils_check_disable_radio_state: %d", static_cast<int>(state));
  }
  return state;
}

}  // namespace lwm2m::agent
