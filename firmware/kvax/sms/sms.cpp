// Handles, their requests to the modem's messaging service, and the events that its answers and
// indications become on the QMI thread.

#include "kvax/sms/sms.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "kvax/list/handle_table.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/wms.h"

KVAX_TRACE_SOURCE("kvax_sms", KVAX_TRACE_MODULE_SMS);

namespace kvax::sms {
namespace {

namespace wms = qmi::wms;

constexpr size_t kEvents = KVAX_SMS_MEMORY_FULL_IND + 1;

// Bits of Session::flags.
constexpr uint32_t kIncomingRunning = 1u << 0;
constexpr uint32_t kIncomingEnabled = 1u << 1;
constexpr uint32_t kFullRunning = 1u << 2;
constexpr uint32_t kFullEnabled = 1u << 3;

constexpr uint8_t kLinkTimer = 5;
constexpr int32_t kNoNumber = -1;
constexpr uint8_t kAckNotSent = KVAX_SMS_ACK_NOT_SENT;
constexpr uint32_t kCountWithArgument = 3;
constexpr uint8_t kLastTag = KVAX_SMS_TAG_UNSENT;
// Routes are changed rarely, and a modem that does not answer must not hold the caller forever.
constexpr uint32_t kRouteTimeoutMs = 5000;

struct Session {
  void report(uint32_t event, Buffer* record) {
    KVAX_TRACE_LOG("sms event %u", static_cast<unsigned>(event));
    callback(this, event, record ? static_cast<uint32_t>(record->size()) : 0,
             record ? record->data() : nullptr, context);
  }

  bool connect();
  wms::Storage storage() const { return static_cast<wms::Storage>(storage_selector - 1); }
  wms::Format format() const {
    return cdma_mode ? wms::Format::kCdma : wms::Format::kGwPointToPoint;
  }

  KVAX_IND_CALLBACK callback;
  void* context;
  QmiClient client;
  InFlightCount pending = 0;
  // The record of each event, and the data that it points to. They stay until the next event of
  // their kind, which is what the callback's caller may rely on.
  Buffer records[kEvents];
  Buffer data[kEvents];
  std::atomic<uint32_t> flags = 0;
  uint8_t storage_selector = KVAX_SMS_STORAGE_SIM;
  uint8_t cdma_mode = 0;
  uint8_t over_ims = 0;
  uint8_t write_tag = KVAX_SMS_TAG_UNSENT;
  uint8_t link_control = 0;
  bool released = false;  // Its program has gone: it ends with its last answer.
};

constinit HandleTable<Session> sessions;

HandleTable<Session>::Use find(KVAX_SMS_HANDLE handle) {
  auto session = sessions.find(handle);
  if (!session) KVAX_TRACE_ERROR("kvax_sms: unknown handle");
  return session;
}

// Null without memory.
template <typename Record>
Record* provide(Buffer& record) {
  if (record.empty() && !record.allocate(sizeof(Record))) return nullptr;
  return reinterpret_cast<Record*>(record.data());
}

// Points `field` at a copy of `bytes` in `data`, with `prefix` bytes of zeros before it.
template <typename Pointer>
bool hold(Buffer& data, Pointer& field, std::span<const uint8_t> bytes, size_t prefix = 0) {
  if (!data.allocate(prefix + bytes.size() + 1)) return false;  // With room for a terminator.
  std::copy(bytes.begin(), bytes.end(), data.begin() + prefix);
  field = reinterpret_cast<Pointer>(data.data());
  return true;
}

// `fill(Session&, Buffer& record, Buffer& data, const M::Response&)` makes the event's record
// and says false without memory. The session outlives the request: it cannot end while one is
// pending.
template <typename M, typename Fill>
KVAX_RESULT_E request(KVAX_SMS_HANDLE handle, uint32_t event, const typename M::Request& body,
                      Fill fill) {
  const ScopedLock lock(sessions);
  const auto session = find(handle);
  if (!session || session->pending == INT8_MAX) return KVAX_FAILURE;

  const auto on_answer = [session = session.get(), event,
                          fill](const typename M::Response* response) {
    if (response) KVAX_TRACE_LOG("sms answer 0x%02X result %u", M::kId, response->result.status);
    if (response && fill(*session, session->records[event], session->data[event], *response)) {
      session->report(event, &session->records[event]);
    } else {
      session->report(KVAX_SMS_UNUSABLE_RESP, nullptr);
    }
    --session->pending;
    if (session->released && session->pending == 0) sessions.remove(session);
  };
  KVAX_TRACE_LOG("sms request 0x%02X", M::kId);
  const qmi::Error error =
      kvax_qmi_send_msg_async<M>(session->client, body, on_answer, session->pending);
  return error == qmi::Error::kNone ? KVAX_SUCCESS : KVAX_FAILURE;
}

uint8_t failed(qmi::Result result) { return result.ok() ? 0 : 1; }

template <typename Response>
bool fill_sent(Session&, Buffer& block, Buffer&, const Response& response) {
  auto* record = provide<KVAX_SMS_SENT>(block);
  if (!record) return false;
  *record = {failed(response.result), response.reference.value_or(0)};
  return true;
}

template <typename Response>
bool fill_outcome(Session&, Buffer& block, Buffer&, const Response& response) {
  auto* record = provide<KVAX_SMS_OUTCOME>(block);
  if (!record) return false;
  *record = {failed(response.result), static_cast<uint8_t>(response.result.ok())};
  return true;
}

bool fill_written(Session&, Buffer& block, Buffer&, const wms::RawWrite::Response& response) {
  auto* record = provide<KVAX_SMS_WRITTEN>(block);
  if (!record) return false;
  *record = {failed(response.result), response.index.value_or(0)};
  return true;
}

bool fill_acked(Session&, Buffer& block, Buffer&, const wms::SendAck::Response& response) {
  auto* record = provide<KVAX_SMS_ACKED>(block);
  if (!record) return false;
  uint8_t status = KVAX_SMS_ACK_DONE;
  if (response.failure_cause) {
    status = static_cast<uint8_t>(*response.failure_cause + 1);
  } else if (!response.result.ok()) {
    status = kAckNotSent;
  }
  *record = {failed(response.result), status};
  return true;
}

bool fill_centre(Session&, Buffer& block, Buffer& data,
                 const wms::GetServiceCentre::Response& response) {
  auto* record = provide<KVAX_SMS_SCA>(block);
  if (!record) return false;
  *record = {failed(response.result)};
  if (!response.result.ok()) return true;
  const std::string_view type = response.type.view();
  std::copy_n(type.begin(), std::min(type.size(), sizeof record->type - 1), record->type);
  const std::string_view digits = response.digits.view();
  record->size = static_cast<uint16_t>(digits.size() + 1);
  return hold(data, record->digits,
              {reinterpret_cast<const uint8_t*>(digits.data()), digits.size()});
}

bool fill_indexes(Session& session, Buffer& block, Buffer& data,
                  const wms::ListMessages::Response& response) {
  auto* record = provide<KVAX_SMS_STORAGE_INDEXES>(block);
  if (!record) return false;
  *record = {failed(response.result), session.storage_selector};
  if (!response.result.ok()) return true;
  // Only the low byte of each index is given: programs have relied on that form.
  const auto messages = response.messages.items();
  if (!data.allocate(messages.size() + 1)) return false;
  for (size_t i = 0; i < messages.size(); ++i) data[i] = static_cast<uint8_t>(messages[i].index);
  record->count = static_cast<uint16_t>(messages.size());
  record->indexes = data.data();
  return true;
}

bool fill_storage(Session& session, Buffer& block, Buffer&,
                  const wms::GetStoreMaxSize::Response& response) {
  auto* record = provide<KVAX_SMS_STORAGE_STAT>(block);
  if (!record) return false;
  *record = {failed(response.result), session.storage_selector};
  if (!response.result.ok()) return true;
  record->capacity = response.capacity;
  record->used = response.free_slots ? response.capacity - *response.free_slots : 0;
  return true;
}

// ---- Indications

// Runs the callback of an enabled indication with `running` set, so that deinit waits for it.
template <typename Build>
void indicate(void* user, uint32_t enabled, uint32_t running, uint32_t event, Build build) {
  ScopedLock lock(sessions);
  auto session = sessions.find(user);
  if (!session || !(session->flags & enabled)) return;
  session->flags |= running;
  lock.unlock();
  if (build(*session, session->records[event], session->data[event])) {
    session->report(event, &session->records[event]);
  } else {
    KVAX_TRACE_ERROR("sms indication %u dropped: no memory", static_cast<unsigned>(event));
  }
  session->flags &= ~running;
  if (!session->released || session->pending != 0) return;
  const Session* ended = session.get();
  session.release();  // A close waits for every Use of the session, this one too.
  sessions.remove(ended);
}

bool build_incoming(const wms::EventReport& report, Buffer& block, Buffer& data) {
  auto* record = provide<KVAX_SMS_INCOMING>(block);
  if (!record) return false;
  *record = {.is_3gpp2 = static_cast<uint8_t>(report.mode == wms::MessageMode::kCdma),
             .over_ims = static_cast<uint8_t>(report.over_ims.value_or(false)),
             .transaction = kNoNumber,
             .index = kNoNumber};
  if (report.stored) {
    record->storage = static_cast<uint8_t>(static_cast<uint8_t>(report.stored->storage) + 1);
    record->index = static_cast<int32_t>(report.stored->index);
  }
  if (report.transferred) {
    record->transaction = static_cast<int32_t>(report.transferred->transaction);
    const auto pdu = report.transferred->pdu.items();
    if (!pdu.empty()) {
      // Routed PDUs lack the service-centre address; an empty one, the byte 0, stands for it.
      record->length = static_cast<uint16_t>(pdu.size() + 1);
      return hold(data, record->pdu, pdu, 1);
    }
  }
  data.reset();
  return true;
}

void kvax_sms_indication(const qmi::Indication& indication, void* user) {
  if (const auto* report = indication.as<wms::EventReport>()) {
    if (!report->stored && !report->transferred) return;
    return indicate(user, kIncomingEnabled, kIncomingRunning, KVAX_SMS_INCOMING_IND,
                    [report](Session&, Buffer& block, Buffer& data) {
                      return build_incoming(*report, block, data);
                    });
  }
  if (const auto* full = indication.as<wms::MemoryFull>()) {
    return indicate(
        user, kFullEnabled, kFullRunning, KVAX_SMS_MEMORY_FULL_IND,
        [full](Session&, Buffer& block, Buffer&) {
          auto* record = provide<KVAX_SMS_MEMORY_FULL>(block);
          if (!record) return false;
          *record = {0, 0, static_cast<uint8_t>(static_cast<uint8_t>(full->storage) + 1)};
          return true;
        });
  }
  KVAX_TRACE_LOG("sms indication 0x%02X ignored", indication.id);
}

bool register_indications(Session& session) {
  wms::RegisterIndications::Request everything;
  for (auto& flag : everything.flags) flag = true;
  return qmi_ask<wms::RegisterIndications>(session.client, everything) &&
         qmi_ask<wms::SetEventReport>(session.client, {true, true, true});
}

bool Session::connect() {
  if (!client.connect(QmiClientType::kWms, kvax_sms_indication, this)) return false;
  if (register_indications(*this)) return true;
  KVAX_TRACE_ERROR("kvax_sms_init: indications not registered");
  return false;
}

// ---- Configuration

struct Setting {
  uint8_t Session::*field;
  uint8_t limit;
};

// By action / 2: each setting has a set action and, after it, a get action.
constexpr Setting kSettings[] = {
    {&Session::cdma_mode, 1},
    {&Session::over_ims, 1},
    {&Session::write_tag, kLastTag},
    {&Session::link_control, 1},
};

bool configure(Session& session, uint32_t action, va_list values) {
  const Setting& setting = kSettings[action / 2];
  if (action % 2 == 0) {
    const auto value = va_arg(values, unsigned);
    if (value > setting.limit) return false;
    session.*setting.field = static_cast<uint8_t>(value);
    return true;
  }
  auto* out = va_arg(values, uint8_t*);
  if (!out) return false;
  *out = session.*setting.field;
  return true;
}

}  // namespace
}  // namespace kvax::sms

using namespace kvax;
using namespace kvax::sms;

KVAX_RESULT_E kvax_sms_init(KVAX_SMS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  const Opening opening = open_session(sessions, handle, callback, context);
  if (opening == Opening::kNoPlace || opening == Opening::kNoCallback) {
    KVAX_TRACE_ERROR("kvax_sms_init: no handle or callback");
  }
  return kvax_result(opening);
}

KVAX_RESULT_E kvax_sms_deinit(KVAX_SMS_HANDLE handle) {
  constexpr uint32_t kRunning = kIncomingRunning | kFullRunning;
  const auto session = sessions.take_if([handle](const Session& each) {
    return &each == handle && each.pending == 0 && !(each.flags & kRunning);
  });
  if (!session) KVAX_TRACE_LOG("kvax_sms_deinit refused: unknown or busy");
  return session && session->client.release() ? KVAX_SUCCESS : KVAX_FAILURE;
}

bool kvax_sms_others_take_incoming(KVAX_SMS_HANDLE own) {
  const ScopedLock lock(sessions);
  return static_cast<bool>(sessions.find_if([own](const Session& each) {
    return static_cast<const void*>(&each) != own && !each.released &&
           (each.flags & kIncomingEnabled) != 0;
  }));
}

KVAX_RESULT_E kvax_sms_release(KVAX_SMS_HANDLE handle) {
  const auto ignore = [](void*, uint32_t, uint32_t, void*, void*) {};
  const ScopedLock lock(sessions);
  if (!sessions.contains(handle)) return KVAX_FAILURE;
  if (kvax_sms_deinit(handle) == KVAX_SUCCESS) return KVAX_SUCCESS;
  const auto session = sessions.find(handle);
  if (!session) return KVAX_FAILURE;
  session->flags &= ~(kIncomingEnabled | kFullEnabled);
  session->callback = ignore;
  session->released = true;
  KVAX_TRACE_LOG("kvax_sms_release: ends with its last answer");
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_sms_conf(KVAX_SMS_HANDLE handle, uint32_t count, ...) {
  const auto session = find(handle);
  if (!session || count < kCountWithArgument) return KVAX_FAILURE;
  va_list values;
  va_start(values, count);
  const auto action = va_arg(values, unsigned);
  const bool done = action >= 2 * std::size(kSettings) || configure(*session, action, values);
  va_end(values);
  return done ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_sms_enable_ind(KVAX_SMS_HANDLE handle, uint8_t indication, uint8_t enable) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  uint32_t enabled = kIncomingEnabled;
  uint32_t running = kIncomingRunning;
  if (indication == KVAX_SMS_MEMORY_FULL_IND) {
    enabled = kFullEnabled;
    running = kFullRunning;
  } else if (indication != KVAX_SMS_INCOMING_IND) {
    return KVAX_FAILURE;
  }
  if (enable) {
    session->flags |= enabled;
    return KVAX_SUCCESS;
  }
  if (session->flags & running) return KVAX_FAILURE;
  session->flags &= ~enabled;
  session->records[indication].reset();
  session->data[indication].reset();
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_sms_set_storage(KVAX_SMS_HANDLE handle, uint8_t storage) {
  const auto session = find(handle);
  if (!session || (storage != KVAX_SMS_STORAGE_SIM && storage != KVAX_SMS_STORAGE_MODULE)) {
    return KVAX_FAILURE;
  }
  session->storage_selector = storage;
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_sms_send(KVAX_SMS_HANDLE handle, uint16_t length, const uint8_t* pdu) {
  const auto session = find(handle);
  if (!session || !pdu || length == 0 || length > KVAX_SMS_MAX_PDU) return KVAX_FAILURE;
  wms::RawSend::Request body{.format = session->format()};
  body.pdu.assign({pdu, length});
  if (session->link_control) body.link_timer = kLinkTimer;
  if (session->over_ims) body.over_ims = session->over_ims;
  return request<wms::RawSend>(handle, KVAX_SMS_SEND_RESP, body, fill_sent<wms::RawSend::Response>);
}

KVAX_RESULT_E kvax_sms_write(KVAX_SMS_HANDLE handle, uint16_t length, const uint8_t* pdu) {
  const auto session = find(handle);
  if (!session || !pdu || length == 0 || length > KVAX_SMS_MAX_PDU) return KVAX_FAILURE;
  wms::RawWrite::Request body{session->storage(), session->format()};
  body.pdu.assign({pdu, length});
  body.tag = static_cast<wms::Tag>(session->write_tag);
  return request<wms::RawWrite>(handle, KVAX_SMS_WRITE_RESP, body, fill_written);
}

KVAX_RESULT_E kvax_sms_send_from_mem(KVAX_SMS_HANDLE handle, uint32_t index) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  wms::SendFromStore::Request body{session->storage(), index, wms::MessageMode::kGw};
  if (session->over_ims) body.over_ims = session->over_ims;
  return request<wms::SendFromStore>(handle, KVAX_SMS_SEND_FROM_MEM_RESP, body,
                                     fill_sent<wms::SendFromStore::Response>);
}

KVAX_RESULT_E kvax_sms_ack(KVAX_SMS_HANDLE handle, uint8_t success, uint32_t transaction,
                           uint32_t cause, uint32_t cause_data) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  wms::SendAck::Request body{transaction, wms::MessageMode::kGw, success != 0};
  if (!success && session->cdma_mode) {
    body.cdma_failure = {static_cast<uint8_t>(cause), static_cast<uint8_t>(cause_data)};
  } else if (!success) {
    body.gw_failure = {static_cast<uint8_t>(cause), static_cast<uint8_t>(cause_data)};
  }
  return request<wms::SendAck>(handle, KVAX_SMS_ACK_RESP, body, fill_acked);
}

KVAX_RESULT_E kvax_sms_read(KVAX_SMS_HANDLE handle, uint32_t index) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  // Each answer carries the index of its own request: reads may overlap.
  const auto fill = [index](Session&, Buffer& block, Buffer& data,
                            const wms::RawRead::Response& response) {
    auto* record = provide<KVAX_SMS_READ>(block);
    if (!record) return false;
    *record = {failed(response.result), index};
    if (!response.result.ok()) return true;
    const auto pdu = response.pdu.items();
    record->tag = static_cast<uint8_t>(response.tag);
    record->length = static_cast<uint16_t>(pdu.size());
    return hold(data, record->pdu, pdu);
  };
  return request<wms::RawRead>(handle, KVAX_SMS_READ_RESP,
                               {session->storage(), index, wms::MessageMode::kGw, false}, fill);
}

KVAX_RESULT_E kvax_sms_delete(KVAX_SMS_HANDLE handle, uint32_t index) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  return request<wms::Delete>(handle, KVAX_SMS_DELETE_RESP,
                              {session->storage(), index, std::nullopt, wms::MessageMode::kGw},
                              fill_outcome<wms::Delete::Response>);
}

KVAX_RESULT_E kvax_sms_set_tag(KVAX_SMS_HANDLE handle, uint32_t index, uint8_t tag) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  return request<wms::ModifyTag>(handle, KVAX_SMS_SET_TAG_RESP,
                                 {session->storage(), index, static_cast<wms::Tag>(tag)},
                                 fill_outcome<wms::ModifyTag::Response>);
}

KVAX_RESULT_E kvax_sms_set_sca(KVAX_SMS_HANDLE handle, const char* address) {
  if (!address || std::strlen(address) > KVAX_SMS_MAX_SCA) return KVAX_FAILURE;
  return request<wms::SetServiceCentre>(handle, KVAX_SMS_SET_SCA_RESP, {{address}},
                                        fill_outcome<wms::SetServiceCentre::Response>);
}

KVAX_RESULT_E kvax_sms_get_sca(KVAX_SMS_HANDLE handle) {
  return request<wms::GetServiceCentre>(handle, KVAX_SMS_GET_SCA_RESP, {}, fill_centre);
}

KVAX_RESULT_E kvax_sms_get_storage_stat(KVAX_SMS_HANDLE handle) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  return request<wms::GetStoreMaxSize>(handle, KVAX_SMS_STORAGE_STAT_RESP,
                                       {session->storage(), wms::MessageMode::kGw}, fill_storage);
}

KVAX_RESULT_E kvax_sms_get_storage_indexes(KVAX_SMS_HANDLE handle, uint8_t tag) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  return request<wms::ListMessages>(
      handle, KVAX_SMS_STORAGE_INDEXES_RESP,
      {session->storage(), static_cast<wms::Tag>(tag), wms::MessageMode::kGw}, fill_indexes);
}

KVAX_RESULT_E kvax_sms_set_route(KVAX_SMS_HANDLE handle, uint8_t message_class, uint8_t storage,
                                 uint8_t action) {
  const auto session = find(handle);
  if (!session) return KVAX_FAILURE;
  wms::SetRoutes::Request body;
  body.routes.push_back({0, message_class, static_cast<wms::Storage>(storage - 1),
                         static_cast<wms::ReceiptAction>(action)});
  return qmi_ask<wms::SetRoutes>(session->client, body, kRouteTimeoutMs) ? KVAX_SUCCESS
                                                                         : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_sms_get_route(KVAX_SMS_HANDLE handle, uint8_t message_class, uint8_t* storage,
                                 uint8_t* action) {
  const auto session = find(handle);
  if (!session || !storage || !action) return KVAX_FAILURE;
  const auto answer = qmi_ask<wms::GetRoutes>(session->client, {}, kRouteTimeoutMs);
  if (!answer) return KVAX_FAILURE;
  for (const wms::Route& route : answer->routes.items()) {
    if (route.message_class != message_class) continue;
    *storage = static_cast<uint8_t>(static_cast<uint8_t>(route.storage) + 1);
    *action = static_cast<uint8_t>(route.action);
    return KVAX_SUCCESS;
  }
  return KVAX_FAILURE;
}
