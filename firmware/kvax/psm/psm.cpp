// Requests for the modem's power-saving settings, and the events that their answers become.

#include "kvax/psm/psm.h"

#include <atomic>

#include "kvax/list/handle_table.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/dms.h"

KVAX_TRACE_SOURCE("kvax_psm", KVAX_TRACE_MODULE_PSM);

namespace kvax::psm {
namespace {

namespace dms = qmi::dms;

struct Session {
  bool connect();

  KVAX_IND_CALLBACK callback;
  void* context;
  QmiClient client;
  InFlightCount pending = 0;
  std::atomic<bool> answering = false;  // While an answer's callback runs.
};

constinit HandleTable<Session> sessions;

bool Session::connect() {
  if (!client.connect(QmiClientType::kDmsPsm)) return false;
  KVAX_TRACE_LOG("kvax_qmi_client PSM initialized.");
  return true;
}

// What one kind of answer reads, and the events that it gives.
struct Setting {
  std::optional<uint32_t> (*value)(const dms::PsmSettings&);
  KVAX_PSM_EVENT_E get_event;
  KVAX_PSM_EVENT_E set_event;
};

constexpr Setting kEnabled{[](const dms::PsmSettings& s) -> std::optional<uint32_t> {
                             if (!s.enabled) return std::nullopt;
                             return *s.enabled ? 1 : 0;
                           },
                           KVAX_PSM_GET_ENABLED_ANSWER, KVAX_PSM_SET_ENABLED_ANSWER};
constexpr Setting kActiveTimer{[](const dms::PsmSettings& s) { return s.active_timer; },
                               KVAX_PSM_GET_ACTIVE_TIMER_ANSWER, KVAX_PSM_SET_ACTIVE_TIMER_ANSWER};
constexpr Setting kPeriodicTimer{[](const dms::PsmSettings& s) { return s.periodic_update_timer; },
                                 KVAX_PSM_GET_PERIODIC_TIMER_ANSWER,
                                 KVAX_PSM_SET_PERIODIC_TIMER_ANSWER};

KVAX_PSM_RESULT_E result_of(qmi::Result result) {
  return result.ok() ? KVAX_PSM_OK : KVAX_PSM_REFUSED;
}

// The record lives for the callback only.
template <typename Record>
void report(Session& session, uint32_t event, Record record) {
  KVAX_TRACE_LOG("psm event %u result %u", static_cast<unsigned>(event),
                 static_cast<unsigned>(record.result));
  session.callback(&session, event, sizeof record, &record, session.context);
}

void answer_get(Session& session, const Setting& setting,
                const dms::GetPsmConfig::Response& response) {
  KVAX_PSM_RESULT_E result = result_of(response.result);
  const auto value = setting.value(response.settings);
  if (result == KVAX_PSM_OK && !value) result = KVAX_PSM_FIELD_MISSING;
  if (setting.get_event == KVAX_PSM_GET_ENABLED_ANSWER) {
    return report(session, setting.get_event,
                  KVAX_PSM_ENABLED_REPORT{result, static_cast<uint8_t>(value.value_or(0))});
  }
  report(session, setting.get_event, KVAX_PSM_TIMER_REPORT{result, value.value_or(0)});
}

template <typename M, typename Answer>
KVAX_RESULT_E request(KVAX_PSM_HANDLE handle, const typename M::Request& body, Answer answer) {
  const ScopedLock lock(sessions);
  const auto session = handle ? sessions.find(handle) : HandleTable<Session>::Use();
  if (!session) return handle ? KVAX_FAILURE : KVAX_BAD_ARGUMENT;
  const auto on_answer = [session = session.get(), answer](const typename M::Response* response) {
    session->answering = true;
    if (response) {
      answer(*session, *response);
    } else {
      session->callback(session, KVAX_PSM_UNUSABLE_ANSWER, 0, nullptr, session->context);
    }
    --session->pending;
    session->answering = false;
  };
  const qmi::Error error =
      kvax_qmi_send_msg_async<M>(session->client, body, on_answer, session->pending);
  return error == qmi::Error::kNone ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E get(KVAX_PSM_HANDLE handle, const Setting& setting) {
  return request<dms::GetPsmConfig>(
      handle, {}, [&setting](Session& session, const dms::GetPsmConfig::Response& response) {
        answer_get(session, setting, response);
      });
}

KVAX_RESULT_E set(KVAX_PSM_HANDLE handle, const Setting& setting, dms::PsmSettings settings) {
  return request<dms::SetPsmConfig>(
      handle, {settings},
      [&setting](Session& session, const dms::SetPsmConfig::Response& response) {
        report(session, setting.set_event,
               KVAX_PSM_SET_REPORT{result_of(response.result),
                                   static_cast<uint8_t>(response.result.ok())});
      });
}

}  // namespace
}  // namespace kvax::psm

using namespace kvax;
using namespace kvax::psm;

KVAX_RESULT_E kvax_psm_init(KVAX_PSM_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  const Opening opening = open_session(sessions, handle, callback, context);
  if (opening == Opening::kNoPlace) return KVAX_BAD_ARGUMENT;
  if (opening == Opening::kNoRecord || opening == Opening::kNotConnected) {
    KVAX_TRACE_ERROR("Error: PSM not initialized.");
  }
  return kvax_result(opening);
}

// No answer starts once the client is released, so only one that is being delivered holds it up.
KVAX_RESULT_E kvax_psm_deinit(KVAX_PSM_HANDLE handle) {
  if (!handle) return KVAX_BAD_ARGUMENT;
  if (!sessions.contains(handle)) return KVAX_SUCCESS;
  const auto session = sessions.take_if(
      [handle](const Session& each) { return &each == handle && !each.answering; });
  return session && session->client.release() ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_psm_get_psm_enabled(KVAX_PSM_HANDLE handle) { return get(handle, kEnabled); }

KVAX_RESULT_E kvax_psm_set_psm_enabled(KVAX_PSM_HANDLE handle, uint32_t enabled) {
  if (enabled > 1) return KVAX_BAD_ARGUMENT;
  return set(handle, kEnabled, {.enabled = enabled == 1});
}

KVAX_RESULT_E kvax_psm_get_active_timer(KVAX_PSM_HANDLE handle) {
  return get(handle, kActiveTimer);
}

KVAX_RESULT_E kvax_psm_set_active_timer(KVAX_PSM_HANDLE handle, uint32_t value) {
  return set(handle, kActiveTimer, {.active_timer = value});
}

KVAX_RESULT_E kvax_psm_get_periodic_timer(KVAX_PSM_HANDLE handle) {
  return get(handle, kPeriodicTimer);
}

KVAX_RESULT_E kvax_psm_set_periodic_timer(KVAX_PSM_HANDLE handle, uint32_t value) {
  return set(handle, kPeriodicTimer, {.periodic_update_timer = value});
}
