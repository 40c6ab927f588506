#include "kvax/nv/nv.h"

#include <algorithm>
#include <optional>

#include "kvax/list/handle_table.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "platform/qmi/vendor_nv.h"

namespace kvax {
namespace {

namespace vendor = qmi::vendor;

constexpr uint32_t kItems[] = {
    KVAX_NV_ITEM_TIME_ZONE,       KVAX_NV_ITEM_ALARM,   KVAX_NV_ITEM_OPERATOR,
    KVAX_NV_ITEM_DAYLIGHT_SAVING, KVAX_NV_ITEM_HOST_ID, KVAX_NV_ITEM_HOST_INFO,
};

bool is_accepted(uint32_t item) {
  return std::find(std::begin(kItems), std::end(kItems), item) != std::end(kItems);
}

struct Transfer {
  uint32_t chunk_size() const { return std::min<uint32_t>(length - done, vendor::kNvChunkSize); }
  // The modem's count is trusted only as far as it can be right.
  bool is_plausible(uint32_t count) const { return count != 0 && count <= chunk_size(); }

  uint32_t item;
  uint32_t length;
  uint8_t* destination;   // Of a read.
  const uint8_t* source;  // Of a write.
  uint32_t done = 0;
};

class Session {
 public:
  Session(KVAX_IND_CALLBACK callback, void* context) : callback_(callback), context_(context) {}

  bool connect() { return client_.connect(QmiClientType::kVendor); }
  bool is_idle() const { return !busy_ && asynReqInProgress == 0; }
  uint32_t size_of(uint32_t item);
  KVAX_RESULT_E start(const Transfer& transfer);
  void abandon();

 private:
  KVAX_RESULT_E check(const Transfer& transfer);
  bool send_chunk();
  uint32_t take_chunk(const vendor::ReadNv::Response& response);
  uint32_t take_chunk(const vendor::WriteNv::Response& response) const { return response.written; }
  template <typename Response>
  void kvax_nv_async_resp(const Response* response);
  void report(bool success);

  QmiClient client_;
  KVAX_IND_CALLBACK callback_;
  void* context_;
  InFlightCount asynReqInProgress = 0;
  std::atomic<bool> busy_ = false;
  Transfer transfer_ = {};
};

constinit HandleTable<Session> sessions;

uint32_t Session::size_of(uint32_t item) {
  // The query rewinds the modem's cursor for its client, which a transfer may be using.
  const qmi::Client client = busy_ ? kvax_qmi_get_shared_client(QmiClientType::kVendor) : client_;
  vendor::GetNvSize::Response response{};
  if (kvax_qmi_send_msg_sync<vendor::GetNvSize>(client, {item}, response, kAnswerTimeoutMs,
                                                asynReqInProgress) != qmi::Error::kNone) {
    return 0;
  }
  --asynReqInProgress;
  return response.result.ok() ? response.size : 0;
}

KVAX_RESULT_E Session::check(const Transfer& transfer) {
  if (busy_) return KVAX_FAILURE;
  if (!is_accepted(transfer.item) || !(transfer.destination || transfer.source))
    return KVAX_BAD_ARGUMENT;
  const uint32_t size = size_of(transfer.item);
  if (size == 0) return KVAX_FAILURE;
  return transfer.length <= size ? KVAX_SUCCESS : KVAX_BAD_ARGUMENT;
}

KVAX_RESULT_E Session::start(const Transfer& transfer) {
  if (const KVAX_RESULT_E result = check(transfer); result != KVAX_SUCCESS) return result;
  if (busy_.exchange(true)) return KVAX_FAILURE;
  transfer_ = transfer;
  if (send_chunk()) return KVAX_SUCCESS;
  busy_ = false;
  return KVAX_FAILURE;
}

// Answers to a released client are never delivered.
void Session::abandon() {
  if (!busy_) return;
  static_cast<void>(connect());
  asynReqInProgress = 0;
  busy_ = false;
}

bool Session::send_chunk() {
  const auto on_response = [this](const auto* response) { kvax_nv_async_resp(response); };
  if (transfer_.destination) {
    const vendor::ReadNv::Request request{transfer_.item, transfer_.chunk_size()};
    return kvax_qmi_send_msg_async<vendor::ReadNv>(client_, request, on_response, asynReqInProgress,
                                                   kUntilReleased) == qmi::Error::kNone;
  }
  vendor::WriteNv::Request request{transfer_.item};
  request.data.assign({transfer_.source + transfer_.done, transfer_.chunk_size()});
  return kvax_qmi_send_msg_async<vendor::WriteNv>(client_, request, on_response, asynReqInProgress,
                                                  kUntilReleased) == qmi::Error::kNone;
}

uint32_t Session::take_chunk(const vendor::ReadNv::Response& response) {
  if (transfer_.is_plausible(response.data.size)) {
    std::copy_n(response.data.storage, response.data.size, transfer_.destination + transfer_.done);
  }
  return response.data.size;
}

template <typename Response>
void Session::kvax_nv_async_resp(const Response* response) {
  --asynReqInProgress;
  if (!response || !response->result.ok()) return report(false);
  if (transfer_.length == 0) return report(true);
  const uint32_t count = take_chunk(*response);
  if (!transfer_.is_plausible(count)) return report(false);
  transfer_.done += count;
  if (transfer_.done == transfer_.length) return report(true);
  if (!send_chunk()) report(false);
}

// The callback may start the next request or end the session, so it comes last.
void Session::report(bool success) {
  const Transfer transfer = transfer_;
  busy_ = false;
  if (transfer.destination) {
    KVAX_NV_READ_REPORT record{transfer.item, success, transfer.done, transfer.destination};
    callback_(this, KVAX_NV_READ_DONE, sizeof record, &record, context_);
  } else {
    KVAX_NV_WRITE_REPORT record{transfer.item, success};
    callback_(this, KVAX_NV_WRITE_DONE, sizeof record, &record, context_);
  }
}

}  // namespace
}  // namespace kvax

using kvax::Session;
using kvax::sessions;

KVAX_RESULT_E kvax_nv_init(KVAX_NV_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  return kvax::kvax_result(kvax::open_session(sessions, handle, callback, context));
}

KVAX_RESULT_E kvax_nv_deinit(KVAX_NV_HANDLE handle) {
  const auto idle = [handle](const Session& session) {
    return &session == handle && session.is_idle();
  };
  return sessions.take_if(idle) ? KVAX_SUCCESS : KVAX_FAILURE;
}

uint32_t kvax_nv_get_size(KVAX_NV_HANDLE handle, uint32_t item) {
  const auto session = sessions.find(handle);
  return session && kvax::is_accepted(item) ? session->size_of(item) : 0;
}

KVAX_RESULT_E kvax_nv_read(KVAX_NV_HANDLE handle, uint32_t item, uint32_t length, void* buffer) {
  const auto session = sessions.find(handle);
  return session ? session->start({item, length, static_cast<uint8_t*>(buffer), nullptr})
                 : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_nv_write(KVAX_NV_HANDLE handle, uint32_t item, uint32_t length,
                            const void* data) {
  const auto session = sessions.find(handle);
  return session ? session->start({item, length, nullptr, static_cast<const uint8_t*>(data)})
                 : KVAX_FAILURE;
}

void kvax_nv_abandon(KVAX_NV_HANDLE handle) {
  if (const auto session = sessions.find(handle)) session->abandon();
}
