/*
 * Turns the callback-driven network, SMS, operating-mode and power-saving services into blocking
 * calls. A request goes through ask, which opens the service for the task if needed, sends, and
 * waits on the task's event flags; the callback stores the answer in the task's entry and sets the
 * flag, and the public function reads the value from there. The kServices table holds what differs
 * between services. A task has one result and one flag per service, so its requests to a service
 * must not overlap.
 */
#include "lwm2m/agent/services.h"

#include <algorithm>
#include <cstring>

#include "kvax/net.h"
#include "kvax/net/abandon.h"
#include "kvax/psm/psm.h"
#include "kvax/qmi/qmi.h"
#include "kvax/sms.h"
#include "kvax/sys/sys.h"
#include "lwm2m/common/log.h"

namespace lwm2m::agent {
namespace {

constexpr uintptr_t kNoValue = 0;
// The first byte of every answer record says whether it failed; this value means that the modem
// refused the request outright.
constexpr uint8_t kRefusedAnswer = 255;

// ---- Event flags

struct FlagsName {
  HandleSlot slot;
  const char* name;  // The kernel keeps the pointer.
};
// String literals last as long as the program, which the kernel's kept pointer needs; a name built
// at run time would not do.
constexpr FlagsName kFlagsNames[] = {
    {HandleSlot::kNetFlags, "OSEV2"},  {HandleSlot::kNvFlags, "OSEV4"},
    {HandleSlot::kSmsFlags, "OSEV11"}, {HandleSlot::kSysFlags, "OSEV13"},
    {HandleSlot::kPsmFlags, "OSEV16"},
};

const char* flags_name(HandleSlot slot) {
  for (const auto& row : kFlagsNames) {
    if (row.slot == slot) return row.name;
  }
  // A slot without a row still gets usable flags, under this common name.
  return "OSEV";
}

// For log lines only: where pointers are wider than unsigned, the upper bits are lost.
unsigned handle_word(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

// ---- Services, one row each

using Init = KVAX_RESULT_E (*)(void** handle, KVAX_IND_CALLBACK callback, void* context);
using Deinit = KVAX_RESULT_E (*)(void* handle);
using ResultSetter = int (*)(KVAX_OS_TASK_HANDLE task, int32_t result);
using ResultGetter = int (*)(KVAX_OS_TASK_HANDLE task, int32_t* result);

// Declared ahead because kServices needs their addresses, while their bodies look up rows in
// kServices.
void on_net(void* handle, uint32_t event, uint32_t size, void* response, void* context);
void on_sms(void* handle, uint32_t event, uint32_t size, void* response, void* context);
void on_sys(void* handle, uint32_t event, uint32_t size, void* response, void* context);
void on_psm(void* handle, uint32_t event, uint32_t size, void* response, void* context);

// Rows are filled by position, so a new field has to go to the same place in each row. The text in
// ended is itself used as a format and takes one int; the other texts are printed through %s.
struct ServiceRow {
  Service service;
  HandleSlot handle;
  HandleSlot flags;
  uint32_t answered;  // The flag that the callback sets.
  Init init;
  Deinit deinit;
  KVAX_IND_CALLBACK callback;
  ResultSetter set_result;
  ResultGetter get_result;
  const char* starting;
  const char* no_flags;
  const char* init_failed;
  const char* no_handle;
  const char* ended;  // With the outcome.
  const char* flags_close_failed;
  const char* close_failed;
};

// Each row pairs a handle with event flags of its own. The callback, the setter and the getter of
// a row must belong to the same service, since the callback stores the result that ask reads
// through the row.
const ServiceRow kServices[] = {
    {Service::kNet, HandleSlot::kNet, HandleSlot::kNetFlags, 1, kvax_net_init, kvax_net_deinit,
     on_net, setTaskLwm2mNetHandleLastResult, getTaskLwm2mNetHandleLastResult,
     "varlo_lwm2m_utils_net_init start...", "KVAX_OS_EV_ATTR init failed!", "KVAX_NET init failed!",
     "KVAX_NET init failed!", "varlo_lwm2m_utils_net_init end (%d)", "KVAX_NET OS deinit failed!",
     "KVAX_NET deinit failed!"},
    {Service::kSms, HandleSlot::kSms, HandleSlot::kSmsFlags, 8, kvax_sms_init, kvax_sms_deinit,
     on_sms, setTaskLwm2mSmsHandleLastResult, getTaskLwm2mSmsHandleLastResult,
     "varlo_lwm2m_utils_sms_init start...", "varlo_lwm2m_utils_sms_init returned NULL smsOSHandle!",
     "kvax_sms_init failed!", "kvax_sms_init returned NULL smsHandle!",
     "varlo_lwm2m_utils_sms_init end (%d)", "KVAX_SMS OS deinit failed!",
     "KVAX_SMS deinit failed!"},
    {Service::kSys, HandleSlot::kSys, HandleSlot::kSysFlags, 4, kvax_sys_init, kvax_sys_deinit,
     on_sys, setTaskLwm2mSysHandleLastResult, getTaskLwm2mSysHandleLastResult,
     "varlo_lwm2m_utils_sys_init start...", "KVAX_OS_EV_ATTR init failed!", "kvax_sys_init failed!",
     "kvax_sys_init returned NULL sysHandle!", "varlo_lwm2m_utils_sys_init end (%d)",
     "KVAX_SYS OS deinit failed!", "KVAX_SYS deinit failed!"},
    {Service::kPsm, HandleSlot::kPsm, HandleSlot::kPsmFlags, 16, kvax_psm_init, kvax_psm_deinit,
     on_psm, setTaskLwm2mPSMHandleLastResult, getTaskLwm2mPSMHandleLastResult,
     "varlo_lwm2m_utils_psm_init start...", "KVAX_OS_EV_ATTR init failed!", "kvax_psm_init failed!",
     "kvax_psm_init returned NULL psmHandle!", "varlo_lwm2m_utils_psm_init end (%d)",
     "KVAX_PSM OS deinit failed!", "KVAX_PSM deinit failed!"},
};

// The outcome of the search is used unchecked, so a new Service value needs a row before it is
// passed anywhere.
const ServiceRow& row_of(Service service) {
  return *std::find_if(std::begin(kServices), std::end(kServices),
                       [&](const ServiceRow& row) { return row.service == service; });
}

// Callbacks run on the service's task: the entry to store into must be named.
KVAX_OS_TASK_HANDLE owner(KVAX_OS_TASK_HANDLE task) { return task ? task : calling_task(); }

KVAX_OS_EV_HANDLE flags_of(const ServiceRow& row, KVAX_OS_TASK_HANDLE task) {
  return static_cast<KVAX_OS_EV_HANDLE>(getTaskLwm2mHandle(task, row.flags));
}

// Names the request and the handle and flags that it goes through, by a format that takes both.
void log_request(const char* format, Service service, KVAX_OS_TASK_HANDLE task) {
  // Called before ask, so on a task's first request it shows what the slots hold before the
  // service is opened.
  const ServiceRow& row = row_of(service);
  LWM2M_DEBUG(format, handle_word(getTaskLwm2mHandle(task, row.handle)),
              handle_word(getTaskLwm2mHandle(task, row.flags)));
}

// The asking task waits for this whatever the answer was.
void answered(const ServiceRow& row, KVAX_OS_TASK_HANDLE task) {
  // Has to come last in a callback: the flag wakes the asker, which reads the result and the value
  // at once.
  set_service_flags(flags_of(row, task), row.answered);
}

// What a failed answer record comes to.
int32_t failure_of(uint8_t error) {
  // 255 becomes kServiceRefused, and any other code kServiceFailed. That includes 0, which arrives
  // when a record reports no error and yet did not succeed.
  return error == kRefusedAnswer ? kServiceRefused : kServiceFailed;
}

// Sends the request on the task's handle, opened when it is not, and waits for the answer.
template <typename Request>
int ask(Service service, KVAX_OS_TASK_HANDLE task, Request request) {
  // Returns the result that the callback stored, or kServiceFailed when the request did not get
  // that far. The task is settled first, as the handle, the flags and the result are all looked up
  // under it.
  const ServiceRow& row = row_of(service);
  task = owner(task);
  if (service_init(service, task) != 0) return kServiceFailed;
  void* const handle = getTaskLwm2mHandle(task, row.handle);
  const KVAX_OS_EV_HANDLE flags = flags_of(row, task);
  if (!handle || !flags) return kServiceFailed;
  // Set to failed beforehand, so that a callback that cannot store its result does not leave the
  // kServiceOk of an earlier request to be read. This and the clearing of the flag must precede
  // the request: done later, they could wipe out a quick answer.
  row.set_result(task, kServiceFailed);
  // A flag that an answer left after its asker had given up, or that a report set, is not this
  // request's answer.
  keep_service_flags(flags, ~row.answered);
  // Without this return the task would wait out the whole timeout for a request that was not
  // accepted.
  if (request(handle) != KVAX_SUCCESS) return kServiceFailed;
  // Required by wait_service_flags, which refuses a null pointer; the value is not used here.
  uint32_t seen = 0;
  if (wait_service_flags(flags, row.answered, &seen) != 0) {
    // An answer that may never come would keep the handle from being closed.
    if (service == Service::kNet) kvax_net_abandon(handle);
    return kServiceFailed;
  }
  int32_t result = kServiceFailed;
  if (row.get_result(task, &result) != 0) return kServiceFailed;
  return result;
}

// ---- Network

bool is_lte(uint8_t rat) {
  return rat == KVAX_NET_RAT_LTE || rat == KVAX_NET_RAT_LTE_M1 || rat == KVAX_NET_RAT_LTE_NB1;
}

bool store_net_data(KVAX_OS_TASK_HANDLE task,
                    std::initializer_list<std::pair<NetData, int32_t>> values) {
  bool stored = true;
  for (const auto& [index, value] : values) {
    // Goes on after a failure, so one value that cannot be stored does not keep out the rest.
    stored &= setTaskLwm2mNetHandleData(task, index, value) == 0;
  }
  return stored;
}

// The answer's own result; false when the entry could not take it.
bool store_net_answer(KVAX_OS_TASK_HANDLE task, uint32_t event, const void* response) {
  // The error byte is read before the event is looked at, so one check serves the different record
  // types.
  const auto error = *static_cast<const uint8_t*>(response);
  if (error != 0) return setTaskLwm2mNetHandleLastResult(task, failure_of(error)) == 0;
  bool stored = true;
  switch (event) {
    case KVAX_NET_GET_SIGNAL_INFO_RESP: {
      const auto& signal = *static_cast<const KVAX_NET_SIGNAL*>(response);
      // An LTE-M1 answer with a full extra record gives rsrp and rsrq. Any other technology, or an
      // extra record shorter than KVAX_NET_SIGNAL_LTE, gives rssi and the quality 0.
      int32_t strength = signal.rssi;
      int32_t quality = 0;
      if (is_lte(signal.rat) && signal.extra &&
          signal.extra_length >= sizeof(KVAX_NET_SIGNAL_LTE)) {
        const auto& lte = *static_cast<const KVAX_NET_SIGNAL_LTE*>(signal.extra);
        strength = lte.rsrp;
        quality = lte.rsrq;
      }
      stored = store_net_data(
          task, {{NetData::kSignalStrength, strength}, {NetData::kLinkQuality, quality}});
      break;
    }
    case KVAX_NET_GET_REG_STATUS_INFO_RESP: {
      const auto& registration = *static_cast<const KVAX_NET_REG_STATUS*>(response);
      // One answer refreshes four values, whichever of them was asked for. The cell id is kept as
      // a signed number, and net_cell_id turns it back.
      stored = store_net_data(task, {{NetData::kCellId, static_cast<int32_t>(registration.cell_id)},
                                     {NetData::kAreaCode, registration.area},
                                     {NetData::kAccessTechnology, registration.rat},
                                     {NetData::kRegistrationStatus, registration.status}});
      break;
    }
    case KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP: {
      const auto& network = *static_cast<const KVAX_NET_OPERATOR*>(response);
      stored = store_net_data(task, {{NetData::kMcc, network.mcc}, {NetData::kMnc, network.mnc}});
      break;
    }
    case KVAX_NET_GET_EDRX_INFO_RESP: {
      const auto& edrx = *static_cast<const KVAX_NET_EDRX*>(response);
      // Kept under the technology that was asked for, which the request left in the slot.
      uintptr_t technology = kNoValue;
      stored = getTaskLwm2mHandleData(task, HandleSlot::kNet, &technology) == 0 &&
               setTaskLwm2mNetHandleEdrx(task, static_cast<uint8_t>(technology), edrx.value,
                                         edrx.enabled) == 0;
      break;
    }
    case KVAX_NET_SET_EDRX_INFO_RESP:
      // The error byte was 0, but the setting counts only when the record also says that it was
      // done.
      if (!static_cast<const KVAX_NET_OUTCOME*>(response)->done) {
        return setTaskLwm2mNetHandleLastResult(task, kServiceFailed) == 0;
      }
      break;
    default:
      LWM2M_ERROR("H %x - Unexpected NET callback! (%d)", handle_word(task),
                  static_cast<int>(event));
      return setTaskLwm2mNetHandleLastResult(task, kServiceFailed) == 0;
  }
  // If a value was not stored, the result becomes kServiceFailed, so the asker does not read an
  // older value as the new one.
  return setTaskLwm2mNetHandleLastResult(task, stored ? kServiceOk : kServiceFailed) == 0 && stored;
}

void on_net(void* handle, uint32_t event, uint32_t size, void* response, void* context) {
  const auto task = static_cast<KVAX_OS_TASK_HANDLE>(context);
  // A missing or empty record counts as a failed answer; the flag is set below in this case too,
  // so the asker does not wait for the timeout.
  const bool stored = response && size > 0
                          ? store_net_answer(task, event, response)
                          : setTaskLwm2mNetHandleLastResult(task, kServiceFailed) == 0;
  if (!stored) LWM2M_ERROR("Error updating Network Data %x", handle_word(handle));
  answered(row_of(Service::kNet), task);
}

// Each value of the network, with the request whose answer carries it.
struct NetReadRow {
  NetData data;
  const char* trace;  // Takes the handle and the flags.
  KVAX_RESULT_E (*request)(KVAX_NET_HANDLE);
};
// Values that come in the same answer share a request: signal strength and link quality both use
// kvax_net_get_signal_info, and the two operator codes share one as well.
constexpr NetReadRow kNetReads[] = {
    {NetData::kSignalStrength, "LWM2M_NET_INFO_SIGNAL_STRENGTH NETH %x NETOSH %x",
     kvax_net_get_signal_info},
    {NetData::kLinkQuality, "LWM2M_NET_INFO_LINK_QUALITY NETH %x NETOSH %x",
     kvax_net_get_signal_info},
    {NetData::kCellId, "LWM2M_NET_INFO_CELL_ID NETH %x NETOSH %x", kvax_net_get_reg_status_info},
    {NetData::kMnc, "LWM2M_NET_INFO_MNC NETH %x NETOSH %x", kvax_net_get_current_operator_info},
    {NetData::kMcc, "LWM2M_NET_INFO_MCC NETH %x NETOSH %x", kvax_net_get_current_operator_info},
    {NetData::kAreaCode, "LWM2M_NET_INFO_LAC NETH %x NETOSH %x", kvax_net_get_reg_status_info},
    {NetData::kAccessTechnology, "LWM2M_NET_INFO_ACCESS_TECHNOLOGY NETH %x NETOSH %x",
     kvax_net_get_reg_status_info},
    {NetData::kRegistrationStatus, "LWM2M_NET_INFO_REGISTRATION_STATUS NETH %x NETOSH %x",
     kvax_net_get_reg_status_info},
};

template <typename T>
std::optional<T> net_read(NetData data, KVAX_OS_TASK_HANDLE task) {
  // As in row_of, a value without a row would make the search end outside the table, so each
  // NetData passed here needs one.
  const NetReadRow& row = *std::find_if(std::begin(kNetReads), std::end(kNetReads),
                                        [&](const NetReadRow& one) { return one.data == data; });
  task = owner(task);
  log_request(row.trace, Service::kNet, task);
  if (ask(Service::kNet, task, row.request) != kServiceOk) return std::nullopt;
  int32_t value = 0;
  if (getTaskLwm2mNetHandleData(task, data, &value) != 0) return std::nullopt;
  // Converts from the entry's int32_t to the caller's type. A cell id of 0xFFFFFFFF is stored as
  // -1 and comes back as 4294967295.
  return static_cast<T>(value);
}

// ---- SMS

int32_t take_centre(KVAX_OS_TASK_HANDLE task, const KVAX_SMS_SCA& centre) {
  // strnlen stops at the given size, so a text without a terminator is not read past its end.
  // Twelve digits with a terminator have size 13 and length 12, which fits the check below; twelve
  // without one give 12 and 12, which does not.
  const size_t length = centre.digits ? strnlen(centre.digits, centre.size) : 0;
  if (centre.failed || !centre.digits) {
    LWM2M_ERROR("H %x - SMS GET SCA resp is err %d, sca_size %d, sca not available",
                handle_word(task), centre.failed, centre.size);
    // With the digits missing but no error code, failed is 0 and the result is kServiceFailed.
    return failure_of(centre.failed);
  }
  // The size counts the terminator; anything else is not a text that can be trusted.
  if (centre.size != length + 1 || length > kSmsCentreMax) {
    LWM2M_ERROR("H %x - SMS GET SCA resp is err %d, sca_size %d, sca inconsistent",
                handle_word(task), centre.failed, centre.size);
    return kServiceFailed;
  }
  const SmsCentre text(std::string_view(centre.digits, length));
  LWM2M_DEBUG("H %x - SMS GET SCA resp is err %d, sca_size %d, sca %s", handle_word(task),
              centre.failed, centre.size, text.c_str());
  return setTaskLwm2mSmsHandleSca(task, text.view()) == 0 ? kServiceOk : kServiceFailed;
}

void on_sms(void*, uint32_t event, uint32_t size, void* response, void* context) {
  const auto task = static_cast<KVAX_OS_TASK_HANDLE>(context);
  int32_t result = kServiceFailed;
  if (!response || size == 0) {
    result = kServiceFailed;
  } else if (event == KVAX_SMS_SET_SCA_RESP) {
    const auto& outcome = *static_cast<const KVAX_SMS_OUTCOME*>(response);
    result = outcome.failed ? failure_of(outcome.failed) : kServiceOk;
  } else if (event == KVAX_SMS_GET_SCA_RESP) {
    result = take_centre(task, *static_cast<const KVAX_SMS_SCA*>(response));
  } else {
    LWM2M_ERROR("H %x - Unexpected SMS callback! (%d)", handle_word(task), static_cast<int>(event));
  }
  // Stored on each path, failures included, and before the flag is set.
  setTaskLwm2mSmsHandleLastResult(task, result);
  answered(row_of(Service::kSms), task);
}

// ---- Operating mode

int32_t take_mode(KVAX_OS_TASK_HANDLE task, int32_t mode) {
  // Checked while the value is still signed and wide: -1 cast to uint16_t would be 65535.
  if (mode < 0 || mode > kMaxOperatingMode) return kServiceFailed;
  return setTaskLwm2mSysHandleOpMode(task, static_cast<uint16_t>(mode)) == 0 ? kServiceOk
                                                                             : kServiceFailed;
}

void on_sys(void*, uint32_t event, uint32_t size, void* response, void* context) {
  const auto task = static_cast<KVAX_OS_TASK_HANDLE>(context);
  int32_t result = kServiceFailed;
  if (!response || size == 0) {
    result = kServiceFailed;
  } else if (event == KVAX_SYS_GET_MODE_ANSWER) {
    const auto& answer = *static_cast<const KVAX_SYS_GET_MODE_REPORT*>(response);
    result = answer.failed ? failure_of(answer.failed) : take_mode(task, answer.mode);
  } else if (event == KVAX_SYS_SET_MODE_ANSWER) {
    const auto& answer = *static_cast<const KVAX_SYS_SET_MODE_REPORT*>(response);
    // failed may be 0 while success is not set; failure_of(0) then gives kServiceFailed.
    result = answer.failed || !answer.success ? failure_of(answer.failed) : kServiceOk;
  } else if (event == KVAX_SYS_MODE_CHANGED) {
    // A change report takes the same path as an answer: it stores the mode and a result and sets
    // the flag. That is why ask clears the flag before it sends.
    result = take_mode(task, *static_cast<const KVAX_SYS_MODE_E*>(response));
  } else {
    LWM2M_ERROR("H %x - Unexpected SYS callback! (%d)", handle_word(task), static_cast<int>(event));
  }
  setTaskLwm2mSysHandleLastResult(task, result);
  answered(row_of(Service::kSys), task);
}

// ---- Power saving

int32_t take_param(KVAX_OS_TASK_HANDLE task, PsmParam param, KVAX_PSM_RESULT_E outcome,
                   uint32_t value) {
  // Returns before storing, so a failed read leaves the parameter's earlier value in the entry.
  if (outcome != KVAX_PSM_OK) return kServiceFailed;
  return setTaskLwm2mPSMHandleConfParam(task, static_cast<uint8_t>(param), value) == 0
             ? kServiceOk
             : kServiceFailed;
}

void on_psm(void*, uint32_t event, uint32_t size, void* response, void* context) {
  const auto task = static_cast<KVAX_OS_TASK_HANDLE>(context);
  // The starting value covers what no branch below changes: a missing record, an unexpected event,
  // and a setting that is reported as KVAX_PSM_OK but not done.
  int32_t result = kServiceFailed;
  if (response && size > 0) {
    switch (event) {
      case KVAX_PSM_GET_ENABLED_ANSWER: {
        const auto& report = *static_cast<const KVAX_PSM_ENABLED_REPORT*>(response);
        result = take_param(task, PsmParam::kEnabled, report.result, report.enabled);
        break;
      }
      case KVAX_PSM_GET_ACTIVE_TIMER_ANSWER:
      case KVAX_PSM_GET_PERIODIC_TIMER_ANSWER: {
        const auto& report = *static_cast<const KVAX_PSM_TIMER_REPORT*>(response);
        // Both timers arrive in the same record type, so only the event tells which one the value
        // belongs to.
        const PsmParam param = event == KVAX_PSM_GET_ACTIVE_TIMER_ANSWER ? PsmParam::kActiveTimer
                                                                         : PsmParam::kPeriodicTimer;
        result = take_param(task, param, report.result, report.value);
        break;
      }
      case KVAX_PSM_SET_ENABLED_ANSWER:
      case KVAX_PSM_SET_ACTIVE_TIMER_ANSWER:
      case KVAX_PSM_SET_PERIODIC_TIMER_ANSWER: {
        const auto& report = *static_cast<const KVAX_PSM_SET_REPORT*>(response);
        // A refusal is kept apart from other failures, so psm_set_param can pass it on as
        // kServiceRefused.
        if (report.result == KVAX_PSM_REFUSED) {
          result = kServiceRefused;
        } else if (report.result == KVAX_PSM_OK && report.done) {
          result = kServiceOk;
        }
        break;
      }
      default:
        LWM2M_ERROR("H %x - Unexpected PSM callback! (%d)", handle_word(task),
                    static_cast<int>(event));
        break;
    }
  }
  setTaskLwm2mPSMHandleLastResult(task, result);
  answered(row_of(Service::kPsm), task);
}

// The requests of each parameter; the enabled flag's stand for any other.
struct PsmRow {
  PsmParam param;
  KVAX_RESULT_E (*get)(KVAX_PSM_HANDLE);
  KVAX_RESULT_E (*set)(KVAX_PSM_HANDLE, uint32_t);
};
constexpr PsmRow kPsmRequests[] = {
    {PsmParam::kEnabled, kvax_psm_get_psm_enabled, kvax_psm_set_psm_enabled},
    {PsmParam::kActiveTimer, kvax_psm_get_active_timer, kvax_psm_set_active_timer},
    {PsmParam::kPeriodicTimer, kvax_psm_get_periodic_timer, kvax_psm_set_periodic_timer},
};

const PsmRow& psm_row(PsmParam param) {
  for (const auto& row : kPsmRequests) {
    if (row.param == param) return row;
  }
  return kPsmRequests[0];
}

// Closes a service handle that was opened but could not be kept.
void close_handle(const ServiceRow& row, void* handle) {
  if (row.deinit(handle) != KVAX_SUCCESS) LWM2M_ERROR("%s", row.close_failed);
}

}  // namespace

// ---- Event flags

KVAX_OS_EV_HANDLE create_service_flags(HandleSlot slot) {
  KVAX_OS_EV_ATTR_HANDLE attributes = nullptr;
  KVAX_OS_EV_HANDLE flags = nullptr;
  // The two items are followed by their values in the same order: kNoValue for CREATE, the name
  // for NAME. The count has to match the number of items.
  if (kvax_os_ev_setAttrItem(&attributes, 2, KVAX_OS_ITEM_CREATE, KVAX_OS_ITEM_NAME, kNoValue,
                             flags_name(slot)) != KVAX_OS_SUCCESS) {
    LWM2M_ERROR("KVAX_OS_EV_ATTR init failed!");
    return nullptr;
  }
  if (kvax_os_ev_init(&flags, &attributes) != KVAX_OS_SUCCESS) {
    // The attributes were made above and no flags came of them, so they are deleted before
    // returning.
    kvax_os_ev_setAttrItem(&attributes, 1, KVAX_OS_ITEM_DELETE, kNoValue);
    return nullptr;
  }
  return flags;
}

void delete_service_flags(KVAX_OS_EV_HANDLE flags) {
  if (flags && kvax_os_ev_deinit(flags) != KVAX_OS_SUCCESS) {
    LWM2M_ERROR("KVAX_OS_EV deinit failed %x!", handle_word(flags));
  }
}

int wait_service_flags(KVAX_OS_EV_HANDLE flags, uint32_t wanted, uint32_t* seen) {
  // A missing argument gives kServiceRefused, unlike a wait that fails or times out, which gives
  // kServiceFailed.
  if (!flags || !seen) return kServiceRefused;
  // An answer that comes later finds the task's entry still there, and the next request clears
  // the flag that it sets.
  return kvax_os_ev_get(flags, wanted, KVAX_OS_EV_GET_ANY_AND_CLEAR, seen,
                        kvax_os_ms2Ticks(kvax::kAnswerTimeoutMs)) == KVAX_OS_SUCCESS
             ? 0
             : kServiceFailed;
}

int set_service_flags(KVAX_OS_EV_HANDLE flags, uint32_t set) {
  return kvax_os_ev_set(flags, set, KVAX_OS_EV_SET_OR) == KVAX_OS_SUCCESS ? 0 : kServiceFailed;
}

int keep_service_flags(KVAX_OS_EV_HANDLE flags, uint32_t kept) {
  // An AND with the kept bits clears the rest. For SMS, ask passes ~8, which is 0xFFFFFFF7, and
  // only the answer flag goes.
  return kvax_os_ev_set(flags, kept, KVAX_OS_EV_SET_AND) == KVAX_OS_SUCCESS ? 0 : kServiceFailed;
}

// ---- Handles

int service_init(Service service, KVAX_OS_TASK_HANDLE task) {
  const ServiceRow& row = row_of(service);
  task = owner(task);
  // Makes the call repeatable, which lets ask call it before each request.
  if (service_is_open(service, task)) return 0;
  // Half of a service is none: what is left of an earlier attempt goes first.
  if (service_deinit(service, task) != 0) return kServiceFailed;
  LWM2M_DEBUG("%s", row.starting);
  const KVAX_OS_EV_HANDLE flags = create_service_flags(row.flags);
  if (!flags) {
    LWM2M_ERROR("%s", row.no_flags);
    return kServiceFailed;
  }
  // The settled task goes to the service as the callback's context. The callback runs on another
  // task and finds the entry to store into only through it, so it must not be the caller's null.
  void* handle = nullptr;
  if (row.init(&handle, row.callback, task) != KVAX_SUCCESS) {
    LWM2M_ERROR("%s", row.init_failed);
    delete_service_flags(flags);
    return kServiceFailed;
  }
  // Success without a handle counts as a failure; there is nothing to close, so only the flags are
  // removed.
  if (!handle) {
    LWM2M_ERROR("%s", row.no_handle);
    delete_service_flags(flags);
    return kServiceFailed;
  }
  // The flags go in first: an answer may come as soon as the handle is known.
  if (setTaskLwm2mHandle(task, row.flags, flags) != 0 ||
      setTaskLwm2mHandle(task, row.handle, handle) != 0) {
    // Undone in this order because the callback can set the flags as long as the handle is open:
    // the handle is closed first, then the slot is emptied, and the flags are deleted last.
    LWM2M_ERROR("setTaskLwm2mHandle failed!");
    close_handle(row, handle);
    setTaskLwm2mHandle(task, row.flags, nullptr);
    delete_service_flags(flags);
    return kServiceFailed;
  }
  LWM2M_DEBUG(row.ended, 0);
  return 0;
}

int service_deinit(Service service, KVAX_OS_TASK_HANDLE task) {
  const ServiceRow& row = row_of(service);
  task = owner(task);
  // An absent handle is skipped, so the call also cleans up flags left alone and returns 0 when
  // nothing is open.
  if (void* const handle = getTaskLwm2mHandle(task, row.handle)) {
    // A handle that will not close may still answer: its flags must stay.
    if (row.deinit(handle) != KVAX_SUCCESS) {
      LWM2M_ERROR("%s", row.close_failed);
      return kServiceFailed;
    }
    // Emptied only after the close has succeeded, so a handle that failed to close is still there
    // for the next attempt.
    setTaskLwm2mHandle(task, row.handle, nullptr);
  }
  if (const KVAX_OS_EV_HANDLE flags = flags_of(row, task)) {
    // The slot is emptied before the flags are deleted, so that nobody looks up flags that no
    // longer exist.
    setTaskLwm2mHandle(task, row.flags, nullptr);
    if (kvax_os_ev_deinit(flags) != KVAX_OS_SUCCESS) {
      LWM2M_ERROR("%s", row.flags_close_failed);
      return kServiceFailed;
    }
  }
  return 0;
}

bool service_is_open(Service service, KVAX_OS_TASK_HANDLE task) {
  const ServiceRow& row = row_of(service);
  task = owner(task);
  // Both halves are needed: a handle without flags could send a request, but nothing would wake
  // the asker.
  return getTaskLwm2mHandle(task, row.handle) && flags_of(row, task);
}

// ---- Network

std::optional<int32_t> net_signal_strength(KVAX_OS_TASK_HANDLE task) {
  // Empty when the service could not be opened, the request failed or was refused, or no answer
  // came in time; these readers do not tell the cases apart.
  return net_read<int32_t>(NetData::kSignalStrength, task);
}
std::optional<int32_t> net_link_quality(KVAX_OS_TASK_HANDLE task) {
  return net_read<int32_t>(NetData::kLinkQuality, task);
}
std::optional<uint32_t> net_cell_id(KVAX_OS_TASK_HANDLE task) {
  return net_read<uint32_t>(NetData::kCellId, task);
}
std::optional<uint16_t> net_area_code(KVAX_OS_TASK_HANDLE task) {
  return net_read<uint16_t>(NetData::kAreaCode, task);
}
std::optional<uint8_t> net_access_technology(KVAX_OS_TASK_HANDLE task) {
  return net_read<uint8_t>(NetData::kAccessTechnology, task);
}
std::optional<uint8_t> net_registration_status(KVAX_OS_TASK_HANDLE task) {
  return net_read<uint8_t>(NetData::kRegistrationStatus, task);
}
std::optional<uint16_t> net_mcc(KVAX_OS_TASK_HANDLE task) {
  return net_read<uint16_t>(NetData::kMcc, task);
}
std::optional<uint16_t> net_mnc(KVAX_OS_TASK_HANDLE task) {
  return net_read<uint16_t>(NetData::kMnc, task);
}

std::optional<Edrx> net_edrx(uint8_t technology, KVAX_OS_TASK_HANDLE task) {
  if (technology >= kEdrxTechnologies) return std::nullopt;
  task = owner(task);
  // Left in the slot for the callback, which files the answer under this technology. It has to be
  // there before the request goes out, as the answer may come at once.
  if (setTaskLwm2mHandleData(task, HandleSlot::kNet, technology) != 0) return std::nullopt;
  const int result = ask(Service::kNet, task,
                         [&](void* handle) { return kvax_net_get_edrx_info(handle, technology); });
  Edrx edrx{};
  // The value is read under the same technology that the callback stored it under.
  if (result != kServiceOk ||
      getTaskLwm2mNetHandleEdrx(task, technology, &edrx.value, &edrx.mode) != 0) {
    return std::nullopt;
  }
  return edrx;
}

int net_set_edrx(uint8_t technology, Edrx setting, KVAX_OS_TASK_HANDLE task) {
  // The mode is an on/off value, so 2 is refused here without opening the service.
  if (technology >= kEdrxTechnologies || setting.mode > 1) return kServiceRefused;
  // The lambda refers to this call's own arguments, which is sound because ask runs it before
  // returning.
  return ask(Service::kNet, task, [&](void* handle) {
    return kvax_net_set_edrx_info(handle, technology, setting.value, setting.mode);
  });
}

// ---- SMS service centre

std::optional<SmsCentre> sms_centre(KVAX_OS_TASK_HANDLE task) {
  task = owner(task);
  if (ask(Service::kSms, task, kvax_sms_get_sca) != kServiceOk) return std::nullopt;
  // One place more than the longest address, for the terminator.
  char centre[kSmsCentreMax + 1] = "";
  if (getTaskLwm2mSmsHandleSca(task, centre, sizeof centre) != 0) return std::nullopt;
  return SmsCentre(std::string_view(centre));
}

int sms_set_centre(std::string_view address, KVAX_OS_TASK_HANDLE task) {
  // Checked before the copy, so an address that is too long is refused and not sent in part.
  if (address.size() > kSmsCentreMax) return kServiceRefused;
  task = owner(task);
  // The view need not end in a terminator, but the service takes a C string; this copy provides
  // one and lives until ask has returned.
  const SmsCentre text(address);
  const int result = ask(Service::kSms, task,
                         [&](void* handle) { return kvax_sms_set_sca(handle, text.c_str()); });
  // The entry follows the modem: it takes the new address only once the setting has been
  // confirmed.
  if (result == kServiceOk) setTaskLwm2mSmsHandleSca(task, text.view());
  return result;
}

// ---- Operating mode

std::optional<uint16_t> sys_operating_mode(KVAX_OS_TASK_HANDLE task) {
  task = owner(task);
  log_request("LWM2M_SYS_GET_OPERATING_MODE SYSH %x SYSOSH %x", Service::kSys, task);
  if (ask(Service::kSys, task, kvax_sys_getOperatingModeReq) != kServiceOk) return std::nullopt;
  uint16_t mode = 0;
  if (getTaskLwm2mSysHandleOpMode(task, &mode) != 0) return std::nullopt;
  return mode;
}

int sys_set_operating_mode(uint16_t mode, bool persistent, KVAX_OS_TASK_HANDLE task) {
  // The same upper limit that take_mode puts on modes that are read.
  if (mode > kMaxOperatingMode) return kServiceFailed;
  task = owner(task);
  // Nothing is sent when the mode is already the wanted one. A failed read gives an empty
  // optional, which equals no mode, so the request is then still made.
  if (sys_operating_mode(task) == mode) return kServiceOk;
  log_request("LWM2M_SYS_SET_OPERATING_MODE SYSH %x SYSOSH %x", Service::kSys, task);
  const int result = ask(Service::kSys, task, [&](void* handle) {
    return kvax_sys_setOperatingModeReq(handle, mode, persistent ? 1 : 0);
  });
  if (result != kServiceOk) return result;
  // The confirmation alone is not enough: the mode is read back, and a different one or a failed
  // read gives kServiceFailed.
  return sys_operating_mode(task) == mode ? kServiceOk : kServiceFailed;
}

// ---- Power saving

std::optional<uint32_t> psm_param(PsmParam param, KVAX_OS_TASK_HANDLE task) {
  task = owner(task);
  log_request("LWM2M_PSM_GET_PSM_ENABLED PSMH %x PSMOSH %x", Service::kPsm, task);
  // The callback stores the value under the parameter that its event names, and it is read below
  // under param, so the row's get has to be the request for that same parameter.
  if (ask(Service::kPsm, task, psm_row(param).get) != kServiceOk) return std::nullopt;
  uint32_t value = 0;
  if (getTaskLwm2mPSMHandleConfParam(task, static_cast<uint8_t>(param), &value) != 0) {
    return std::nullopt;
  }
  return value;
}

int psm_set_param(PsmParam param, uint32_t value, KVAX_OS_TASK_HANDLE task) {
  // Only the enabled flag is limited to 0 and 1; timer values go to the service as they are.
  if (param == PsmParam::kEnabled && value > 1) return kServiceRefused;
  const auto set = psm_row(param).set;
  return ask(Service::kPsm, task, [&](void* handle) { return set(handle, value); });
}

}  // namespace lwm2m::agent
