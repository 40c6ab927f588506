// Handles, their requests, and the delivery of answers and indications on the QMI thread.

#include "kvax/net.h"

#include <cstdarg>

#include "kvax/list/handle_table.h"
#include "kvax/net/abandon.h"
#include "kvax/net/records.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_net", KVAX_TRACE_MODULE_NET);

namespace kvax::net {
namespace {

// By KVAX_NET_EVENT_E.
constexpr uint32_t kRecordSizes[] = {
    0,
    sizeof(KVAX_NET_SIGNAL),
    sizeof(KVAX_NET_BER),
    sizeof(KVAX_NET_OPERATOR),
    sizeof(KVAX_NET_CELL_LIST),
    sizeof(KVAX_NET_NETWORK_LIST),
    sizeof(KVAX_NET_REG_STATUS),
    sizeof(KVAX_NET_REG_STATUS),
    sizeof(KVAX_NET_EDRX),
    sizeof(KVAX_NET_OUTCOME),
    sizeof(KVAX_NET_OUTCOME),
};

struct Session;
extern HandleTable<Session> sessions;

struct Session {
  void report(KVAX_NET_EVENT_E event, void* record) {
    KVAX_TRACE_LOG("net event %d", event);
    callback(this, event, kRecordSizes[event], record, context);
  }
  bool connect();

  KVAX_IND_CALLBACK callback;
  void* context;
  QmiClient client;
  InFlightCount pending = 0;
  Buffer records[std::size(kRecordSizes)];
  KVAX_NET_REG_STATUS indicated = {};
  uint8_t indication_mode = KVAX_NET_IND_MODE_SYNC;
  bool indication_enabled = false;
  bool delivering_indication = false;
  bool released = false;  // Its program has gone: it ends with its last answer.
};

constinit HandleTable<Session> sessions;

// A network scan takes the modem minutes, every other question a moment.
constexpr uint32_t kScanAnswerTimeoutMs = 180'000;

void end_if_released(const Session* session) {
  if (session->released && session->pending == 0 && !session->delivering_indication) {
    sessions.remove(session);
  }
}

HandleTable<Session>::Use find(KVAX_NET_HANDLE handle) {
  auto session = sessions.find(handle);
  if (!session) KVAX_TRACE_ERROR("BAD POINTER");
  return session;
}

// `update(Buffer&, const M::Response&)` turns the answer into the event's record. The session
// outlives the request, since it cannot end while one is pending; an answer that does not come in
// time ends it as an unusable one does.
template <typename M, typename Update>
KVAX_RESULT_E request(KVAX_NET_HANDLE handle, KVAX_NET_EVENT_E event, Update update,
                      const typename M::Request& body = {},
                      uint32_t timeout_ms = kAsyncAnswerTimeoutMs) {
  const ScopedLock lock(sessions);
  const auto session = find(handle);
  if (!session || session->pending == INT8_MAX) return KVAX_FAILURE;

  const auto on_answer = [session = session.get(), event,
                          update](const typename M::Response* response) {
    Buffer& record = session->records[event];
    if (response && update(record, *response)) {
      session->report(event, record.data());
    } else {
      session->report(KVAX_NET_EVENT_FAILURE, nullptr);
    }
    --session->pending;
    end_if_released(session);
  };
  KVAX_TRACE_LOG("net request 0x%02X", M::kId);
  const qmi::Error error =
      kvax_qmi_send_msg_async<M>(session->client, body, on_answer, session->pending, timeout_ms);
  return error == qmi::Error::kNone ? KVAX_SUCCESS : KVAX_FAILURE;
}

void kvax_net_log_sys_info(const char* name, const nas::System& system) {
  if (system.status) KVAX_TRACE_LOG("%s service status %d", name, static_cast<int>(*system.status));
  if (!system.info) return;
  KVAX_TRACE_LOG("%s domain %d roaming %d area %d cell %u", name, system.info->domain.value_or(0),
                 system.info->roaming.value_or(0), system.info->area.value_or(0),
                 system.info->cell_id.value_or(0));
}

void kvax_net_callback(const qmi::Indication& indication, void* user) {
  const auto* change = indication.as<nas::SystemInfoIndication>();
  if (!change) return KVAX_TRACE_LOG("net indication 0x%02X dropped", indication.id);
  kvax_net_log_sys_info("GSM", change->systems.gsm);
  kvax_net_log_sys_info("WCDMA", change->systems.wcdma);
  kvax_net_log_sys_info("LTE", change->systems.lte);

  ScopedLock lock(sessions);
  auto session = sessions.find(user);
  if (!session || !session->indication_enabled) return;
  session->delivering_indication = true;
  lock.unlock();
  session->indicated = indicated_status(change->systems);
  session->report(KVAX_NET_REG_STATUS_IND, &session->indicated);
  session->delivering_indication = false;
  if (!session->released || session->pending != 0) return;
  const Session* ended = session.get();
  session.release();  // A close waits for every Use of the session, this one too.
  sessions.remove(ended);
}

bool Session::connect() { return client.connect(QmiClientType::kNas, kvax_net_callback, this); }

void enable_and_wait(Session& session, bool enable) {
  nas::RegisterIndications::Response response{};
  const qmi::Error error = kvax_qmi_send_msg_sync<nas::RegisterIndications>(
      session.client, {enable}, response, kAnswerTimeoutMs, session.pending);
  if (error != qmi::Error::kNone) return;
  session.indication_enabled = enable;
  --session.pending;
}

void enable_and_report(Session* session, bool enable) {
  const auto kvax_qmi_net_set_event_report_resp = [session, enable](Buffer& record,
                                                                    const auto& response) {
    if (response.result.ok()) session->indication_enabled = enable;
    return update_outcome(record, response.result);
  };
  request<nas::RegisterIndications>(session, KVAX_NET_ENABLE_IND_RESP,
                                    kvax_qmi_net_set_event_report_resp, {enable});
}

void _kvax_net_enable_ind(Session* session, bool enable) {
  if (session->indication_mode == KVAX_NET_IND_MODE_ASYNC) {
    enable_and_report(session, enable);
  } else {
    enable_and_wait(*session, enable);
  }
}

bool kvax_net_async_set_edrx_info_resp(Buffer& record, const nas::SetEdrx::Response& response) {
  return update_outcome(record, response.result);
}

nas::EdrxTarget edrx_target(uint8_t rat_type) {
  switch (rat_type) {
    case KVAX_NET_EDRX_LTE:
      return {nas::Radio::kLte, nas::CiotMode::kWideband};
    case KVAX_NET_EDRX_LTE_M1:
      return {nas::Radio::kLte, nas::CiotMode::kM1};
    case KVAX_NET_EDRX_LTE_NB1:
      return {nas::Radio::kLte, nas::CiotMode::kNb1};
    default:
      return {nas::Radio{rat_type}};
  }
}

bool configure(Session& session, int32_t item, va_list values) {
  if (item == KVAX_NET_CONF_SET_IND_MODE) {
    const auto mode = va_arg(values, unsigned);
    if (mode > KVAX_NET_IND_MODE_ASYNC) return false;
    session.indication_mode = static_cast<uint8_t>(mode);
  } else {
    auto* mode = va_arg(values, uint8_t*);
    if (!mode) return false;
    *mode = session.indication_mode;
  }
  return true;
}

}  // namespace
}  // namespace kvax::net

using namespace kvax;
using namespace kvax::net;

KVAX_RESULT_E kvax_net_init(KVAX_NET_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  const Opening opening = open_session(sessions, handle, callback, context);
  if (opening == Opening::kNoPlace || opening == Opening::kNoCallback) {
    KVAX_TRACE_ERROR("BAD POINTER");
  }
  return kvax_result(opening);
}

KVAX_RESULT_E kvax_net_deinit(KVAX_NET_HANDLE handle) {
  const auto session = sessions.take_if([handle](const Session& each) {
    return &each == handle && each.pending == 0 && !each.delivering_indication;
  });
  return session && session->client.release() ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_net_release(KVAX_NET_HANDLE handle) {
  const auto ignore = [](void*, uint32_t, uint32_t, void*, void*) {};
  const ScopedLock lock(sessions);
  if (!sessions.contains(handle)) return KVAX_FAILURE;
  if (kvax_net_deinit(handle) == KVAX_SUCCESS) return KVAX_SUCCESS;
  const auto session = sessions.find(handle);
  if (!session) return KVAX_FAILURE;
  session->indication_enabled = false;
  session->callback = ignore;
  session->released = true;
  KVAX_TRACE_LOG("kvax_net_release: ends with its last answer");
  return KVAX_SUCCESS;
}

// Answers to a released client are never delivered.
void kvax_net_abandon(KVAX_NET_HANDLE handle) {
  const ScopedLock lock(sessions);
  const auto session = find(handle);
  if (!session || session->pending == 0) return;
  static_cast<void>(session->connect());
  session->pending = 0;
}

KVAX_RESULT_E kvax_net_conf(KVAX_NET_HANDLE handle, int32_t count, int32_t item, ...) {
  constexpr int32_t kCountWithArgument = 3;
  const auto session = find(handle);
  if (!session) return KVAX_BAD_ARGUMENT;
  if (item != KVAX_NET_CONF_SET_IND_MODE && item != KVAX_NET_CONF_GET_IND_MODE) return KVAX_SUCCESS;
  if (count < kCountWithArgument) return KVAX_FAILURE;

  va_list values;
  va_start(values, item);
  const bool done = configure(*session, item, values);
  va_end(values);
  return done ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_net_enable_ind(KVAX_NET_HANDLE handle, uint8_t indication, uint8_t enable) {
  const auto session = find(handle);
  if (!session || indication != KVAX_NET_REG_STATUS_IND || session->delivering_indication)
    return KVAX_FAILURE;
  _kvax_net_enable_ind(session.get(), enable != 0);
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_net_get_signal_info(KVAX_NET_HANDLE handle) {
  return request<nas::GetSignalInfo>(handle, KVAX_NET_GET_SIGNAL_INFO_RESP,
                                     kvax_net_async_get_signal_info_resp);
}

KVAX_RESULT_E kvax_net_get_ber(KVAX_NET_HANDLE handle) {
  return request<nas::GetErrorRate>(handle, KVAX_NET_GET_BER_RESP, kvax_net_async_get_ber_resp);
}

KVAX_RESULT_E kvax_net_get_current_operator_info(KVAX_NET_HANDLE handle) {
  return request<nas::GetSystemInfo>(handle, KVAX_NET_GET_CURRENT_OPERATOR_INFO_RESP,
                                     kvax_net_async_get_current_operator_info_resp);
}

KVAX_RESULT_E kvax_net_get_current_cell_list(KVAX_NET_HANDLE handle) {
  return request<nas::GetCellLocationInfo>(handle, KVAX_NET_GET_CURRENT_CELL_LIST_RESP,
                                           kvax_net_async_get_current_cell_list_resp);
}

KVAX_RESULT_E kvax_net_get_available_nw_list(KVAX_NET_HANDLE handle) {
  return request<nas::PerformNetworkScan>(handle, KVAX_NET_GET_AVAILABLE_NW_LIST_RESP,
                                          kvax_net_async_get_available_nw_list_resp, {},
                                          kScanAnswerTimeoutMs);
}

KVAX_RESULT_E kvax_net_get_reg_status_info(KVAX_NET_HANDLE handle) {
  return request<nas::GetSystemInfo>(handle, KVAX_NET_GET_REG_STATUS_INFO_RESP,
                                     kvax_net_async_get_reg_status_info_resp);
}

KVAX_RESULT_E kvax_net_get_edrx_info(KVAX_NET_HANDLE handle, uint8_t rat_type) {
  return request<nas::GetEdrx>(handle, KVAX_NET_GET_EDRX_INFO_RESP,
                               kvax_net_async_get_edrx_info_resp, {edrx_target(rat_type)});
}

KVAX_RESULT_E kvax_net_set_edrx_info(KVAX_NET_HANDLE handle, uint8_t rat_type, uint8_t value,
                                     uint8_t enable) {
  nas::EdrxSettings settings{.cycle_length = value & 0x0F, .paging_window = value >> 4};
  if (enable <= 1) settings.enabled = enable == 1;
  return request<nas::SetEdrx>(handle, KVAX_NET_SET_EDRX_INFO_RESP,
                               kvax_net_async_set_edrx_info_resp,
                               {edrx_target(rat_type), settings});
}
