#include "kvax/sys/sys.h"

#include "kvax/list/handle_table.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/dms.h"
#include "platform/system.h"

KVAX_TRACE_SOURCE("kvax_sys", KVAX_TRACE_MODULE_SYS);

namespace kvax {
namespace {

namespace dms = qmi::dms;
using dms::OperatingMode;

// The family and the modem number the first four modes alike.
KVAX_SYS_MODE_E reported_mode(OperatingMode mode) {
  if (mode <= OperatingMode::kOffline) return static_cast<KVAX_SYS_MODE_E>(mode);
  return mode == OperatingMode::kPersistentLowPower ? KVAX_SYS_MODE_PERSISTENT_LOW_POWER
                                                    : KVAX_SYS_MODE_OTHER;
}

class Session {
 public:
  Session(KVAX_IND_CALLBACK callback, void* context) : callback_(callback), context_(context) {}

  bool connect();

  template <typename M>
  KVAX_RESULT_E send(const typename M::Request& request) {
    const auto on_response = [this](const typename M::Response* response) {
      kvax_sys_async_resp(response);
    };
    const qmi::Error sent =
        kvax_qmi_send_msg_async<M>(client_, request, on_response, asynReqInProgress);
    return sent == qmi::Error::kNone ? KVAX_SUCCESS : KVAX_FAILURE;
  }

 private:
  static void ril_qmi_dms_callback(const qmi::Indication& indication, void* session);

  // The callback may end the session, so it comes last.
  template <typename Response>
  void kvax_sys_async_resp(const Response* response) {
    --asynReqInProgress;
    if (response) return report_answer(*response);
    if (callback_) callback_(this, KVAX_SYS_UNUSABLE_ANSWER, 0, nullptr, context_);
  }

  void report_answer(const dms::GetOperatingMode::Response& response) {
    const bool ok = response.result.ok();
    report(KVAX_SYS_GET_MODE_ANSWER,
           KVAX_SYS_GET_MODE_REPORT{!ok, ok ? reported_mode(response.mode) : KVAX_SYS_MODE_E{}});
  }

  void report_answer(const dms::SetOperatingMode::Response& response) {
    const bool ok = response.result.ok();
    report(KVAX_SYS_SET_MODE_ANSWER,
           KVAX_SYS_SET_MODE_REPORT{!ok, ok && response.result.error == 0});
  }

  template <typename Record>
  void report(KVAX_SYS_EVENT_E event, Record record) {
    if (callback_) callback_(this, event, sizeof record, &record, context_);
  }

  QmiClient client_;
  KVAX_IND_CALLBACK callback_;
  void* context_;
  InFlightCount asynReqInProgress = 0;
};

constinit HandleTable<Session> sessions;

bool Session::connect() {
  if (!client_.connect(QmiClientType::kDmsSystem, ril_qmi_dms_callback, this)) {
    KVAX_TRACE_ERROR("Error: SYS not initialized.");
    return false;
  }
  if (!qmi_ask<dms::SetEventReport>(client_, {.report_operating_mode = true})) {
    KVAX_TRACE_ERROR("Error: SYS event report not set");
    return false;
  }
  KVAX_TRACE_LOG("kvax_qmi_client SYS initialized.");
  return true;
}

void Session::ril_qmi_dms_callback(const qmi::Indication& indication, void* session) {
  if (indication.id != dms::EventReport::kId) return;
  const auto* event = indication.as<dms::EventReport>();
  if (!event) {
    KVAX_TRACE_ERROR("Decoding of %d failed: %d", indication.id,
                     static_cast<int>(qmi::Error::kRejected));
  } else if (event->operating_mode) {
    static_cast<Session*>(session)->report(KVAX_SYS_MODE_CHANGED,
                                           reported_mode(*event->operating_mode));
  }
}

}  // namespace
}  // namespace kvax

namespace dms = platform::qmi::dms;
using kvax::Session;
using kvax::sessions;

KVAX_RESULT_E kvax_sys_init(KVAX_SYS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  return kvax::kvax_result(
      kvax::open_session(sessions, handle, callback, context, kvax::Callback::kOptional));
}

KVAX_RESULT_E kvax_sys_deinit(KVAX_SYS_HANDLE handle) {
  if (sessions.remove(handle)) return KVAX_SUCCESS;
  KVAX_TRACE_ERROR("%s@%d: can't delete handle from list", __func__, __LINE__);
  return KVAX_FAILURE;
}

KVAX_RESULT_E kvax_sys_getOperatingModeReq(KVAX_SYS_HANDLE handle) {
  const auto session = sessions.find(handle);
  return session ? session->send<dms::GetOperatingMode>({}) : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_sys_setOperatingModeReq(KVAX_SYS_HANDLE handle, uint32_t mode,
                                           uint8_t persistent) {
  const bool lasting = persistent == 1;
  if (mode > KVAX_SYS_MODE_OTHER || (lasting && mode != KVAX_SYS_MODE_LOW_POWER))
    return KVAX_BAD_ARGUMENT;
  const auto session = sessions.find(handle);
  if (!session || mode == KVAX_SYS_MODE_OTHER) return KVAX_FAILURE;
  return session->send<dms::SetOperatingMode>(
      {lasting ? dms::OperatingMode::kPersistentLowPower : dms::OperatingMode{mode}});
}

KVAX_RESULT_E kvax_sys_reboot(KVAX_SYS_HANDLE) {
  platform::request_restart();
  return KVAX_SUCCESS;
}
