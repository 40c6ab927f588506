#include "lwm2m/agent/connectivity.h"

#include <array>

#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/sys/sys.h"
#include "lwm2m/agent/device_services.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr uint8_t kNoCid = 0;
constexpr int64_t kSecondsPerMinute = 60;
// The flag that the SYS service's callback sets once it has stored an answer.
constexpr uint32_t kSysAnswered = 4;
// The service's answer for a request that the modem refused outright.
constexpr uint8_t kRefused = 255;

constexpr int kOk = 0;
constexpr int kFailed = -1;
constexpr int kRefusedResult = -2;

// ---- Operating mode: one handle for the module, one request at a time.

struct SysService {
  kvax::StaticMutex busy;
  KVAX_SYS_HANDLE handle = nullptr;
  kvax::EventFlags answered;
  // Written by the callback before it sets the flag.
  int32_t result = kFailed;
  uint16_t mode = kModeOnline;
};
SysService sys;

void on_sys_event(void*, uint32_t event, uint32_t, void* record, void*) {
  switch (event) {
    case KVAX_SYS_GET_MODE_ANSWER: {
      const auto* answer = static_cast<const KVAX_SYS_GET_MODE_REPORT*>(record);
      sys.result = answer && !answer->failed ? kOk : kFailed;
      if (sys.result == kOk) sys.mode = static_cast<uint16_t>(answer->mode);
      break;
    }
    case KVAX_SYS_SET_MODE_ANSWER: {
      const auto* answer = static_cast<const KVAX_SYS_SET_MODE_REPORT*>(record);
      if (!answer) {
        sys.result = kFailed;
      } else if (answer->failed == kRefused) {
        sys.result = kRefusedResult;
      } else {
        sys.result = !answer->failed && answer->success ? kOk : kFailed;
      }
      break;
    }
    case KVAX_SYS_MODE_CHANGED:
      if (record) sys.mode = static_cast<uint16_t>(*static_cast<const KVAX_SYS_MODE_E*>(record));
      sys.result = record ? kOk : kFailed;
      break;
    default:
      LWM2M_ERROR("H %x - Unexpected SYS callback! (%d)", 0, static_cast<int>(event));
      sys.result = kFailed;
      break;
  }
  sys.answered.set(kSysAnswered);
}

// Under sys.busy.
bool open_sys() {
  if (sys.handle) return true;
  LWM2M_DEBUG("varlo_lwm2m_utils_sys_init start...");
  if (!sys.answered.handle() && !sys.answered.create("OSEV13")) {
    LWM2M_ERROR("KVAX_OS_EV_ATTR init failed!");
    return false;
  }
  if (kvax_sys_init(&sys.handle, on_sys_event, nullptr) != KVAX_SUCCESS || !sys.handle) {
    LWM2M_ERROR("kvax_sys_init failed!");
    sys.handle = nullptr;
    return false;
  }
  return true;
}

// Under sys.busy: sends the request and waits for its answer. A flag that a mode-change report
// left behind must not count as the answer.
template <typename Request>
int sys_request(Request request) {
  sys.answered.clear(kSysAnswered);
  sys.result = kFailed;
  if (request() != KVAX_SUCCESS) return kFailed;
  if (!sys.answered.wait(kSysAnswered)) return kFailed;
  return sys.result;
}

std::optional<uint16_t> read_mode_locked() {
  if (!open_sys()) return std::nullopt;
  LWM2M_DEBUG("LWM2M_SYS_GET_OPERATING_MODE SYSH %p", sys.handle);
  if (sys_request([] { return kvax_sys_getOperatingModeReq(sys.handle); }) != kOk) {
    return std::nullopt;
  }
  return sys.mode;
}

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

// ---- PsmService

namespace {
// The flag that the PSM service's callback sets once it has stored an answer.
constexpr uint32_t kPsmAnswered = 16;
}  // namespace

PsmService::PsmService() {
  LWM2M_DEBUG("varlo_lwm2m_utils_psm_init start...");
  if (!answered_.create("OSEV16")) {
    LWM2M_ERROR("KVAX_OS_EV_ATTR init failed!");
    return;
  }
  if (kvax_psm_init(&handle_, on_event, this) != KVAX_SUCCESS || !handle_) {
    LWM2M_ERROR("kvax_psm_init failed!");
    handle_ = nullptr;
  }
  LWM2M_DEBUG("varlo_lwm2m_utils_psm_init end (%d)", handle_ ? kOk : kFailed);
}

PsmService::~PsmService() {
  if (handle_ && kvax_psm_deinit(handle_) != KVAX_SUCCESS) LWM2M_ERROR("KVAX_PSM deinit failed!");
}

void PsmService::on_event(void*, uint32_t event, uint32_t, void* record, void* context) {
  auto& psm = *static_cast<PsmService*>(context);
  psm.result_ = kFailed;
  switch (event) {
    case KVAX_PSM_GET_ENABLED_ANSWER:
      if (const auto* answer = static_cast<const KVAX_PSM_ENABLED_REPORT*>(record);
          answer && answer->result == KVAX_PSM_OK) {
        psm.value_ = answer->enabled;
        psm.result_ = kOk;
      }
      break;
    case KVAX_PSM_GET_ACTIVE_TIMER_ANSWER:
    case KVAX_PSM_GET_PERIODIC_TIMER_ANSWER:
      if (const auto* answer = static_cast<const KVAX_PSM_TIMER_REPORT*>(record);
          answer && answer->result == KVAX_PSM_OK) {
        psm.value_ = answer->value;
        psm.result_ = kOk;
      }
      break;
    case KVAX_PSM_SET_ENABLED_ANSWER:
    case KVAX_PSM_SET_ACTIVE_TIMER_ANSWER:
    case KVAX_PSM_SET_PERIODIC_TIMER_ANSWER:
      if (const auto* answer = static_cast<const KVAX_PSM_SET_REPORT*>(record); answer) {
        if (answer->result == KVAX_PSM_REFUSED) {
          psm.result_ = kRefusedResult;
        } else if (answer->result == KVAX_PSM_OK && answer->done) {
          psm.result_ = kOk;
        }
      }
      break;
    default:
      LWM2M_ERROR("H %x - Unexpected PSM callback! (%d)", 0, static_cast<int>(event));
      break;
  }
  psm.answered_.set(kPsmAnswered);
}

template <typename Request>
int PsmService::ask(Request request) {
  if (!handle_) return kFailed;
  answered_.clear(kPsmAnswered);
  result_ = kFailed;
  if (request() != KVAX_SUCCESS || !answered_.wait(kPsmAnswered)) return kFailed;
  return result_;
}

std::optional<bool> PsmService::enabled() {
  LWM2M_DEBUG("LWM2M_PSM_GET_PSM_ENABLED PSMH %p", handle_);
  if (ask([this] { return kvax_psm_get_psm_enabled(handle_); }) != kOk) return std::nullopt;
  return value_ != 0;
}

int PsmService::set_enabled(uint32_t enabled) {
  if (enabled > 1) return kRefusedResult;
  return ask([&] { return kvax_psm_set_psm_enabled(handle_, enabled); });
}

std::optional<uint32_t> PsmService::active_timer() {
  if (ask([this] { return kvax_psm_get_active_timer(handle_); }) != kOk) return std::nullopt;
  return value_;
}

int PsmService::set_active_timer(uint32_t value) {
  return ask([&] { return kvax_psm_set_active_timer(handle_, value); });
}

std::optional<uint32_t> PsmService::periodic_timer() {
  if (ask([this] { return kvax_psm_get_periodic_timer(handle_); }) != kOk) return std::nullopt;
  return value_;
}

int PsmService::set_periodic_timer(uint32_t value) {
  return ask([&] { return kvax_psm_set_periodic_timer(handle_, value); });
}

bool power_saving_enabled() {
  PsmService psm;
  if (!psm.is_open()) {
    LWM2M_ERROR("varlo_lwm2m_utils_psm_init error");
    return false;
  }
  const std::optional<bool> enabled = psm.enabled();
  if (!enabled) LWM2M_ERROR("Unable to get PSM mode");
  return enabled.value_or(false);
}

// ---- Operating mode

std::optional<uint16_t> operating_mode() {
  const kvax::ScopedLock lock(sys.busy);
  return read_mode_locked();
}

int set_operating_mode(uint16_t mode, bool persistent) {
  if (mode > kModeMax) return kFailed;
  const kvax::ScopedLock lock(sys.busy);
  const std::optional<uint16_t> before = read_mode_locked();
  if (before == mode) return kOk;
  LWM2M_DEBUG("LWM2M_SYS_SET_OPERATING_MODE SYSH %p", sys.handle);
  const int result = sys_request(
      [&] { return kvax_sys_setOperatingModeReq(sys.handle, mode, persistent ? 1 : 0); });
  if (result != kOk) return result;
  return read_mode_locked() == mode ? kOk : kFailed;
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
  return set_operating_mode(minutes > 0 ? kModeLowPower : kModeOnline, false) == kOk ? kOk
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
