#include "platform/dss.h"

#include <map>

#include "platform/linux/scheduling.h"
#include "platform/qmi/wds.h"

namespace platform::dss {
namespace {

namespace wds = qmi::wds;

constexpr size_t kMaxHandles = 20;
constexpr uint32_t kSendTimeoutMs = 5000;

struct Call {
  Callback callback;
  void* user;
  wds::StartCall::Request request;
  bool non_ip = false;
  bool started = false;
  std::optional<wds::CallStatus> connection;
};

qmi::Client client = qmi::Client::kNone;
std::map<Handle, Call> calls;
uint32_t last_id = 0;

Call* find(Handle handle) {
  const auto found = calls.find(handle);
  return found == calls.end() ? nullptr : &found->second;
}

// Parameters are fixed once the call is started.
Call* find_idle(Handle handle) {
  Call* call = find(handle);
  return call && !call->started ? call : nullptr;
}

host::WorkQueue& events() {
  static auto& queue = *new host::WorkQueue("dss", host::kCallbackPriority);
  return queue;
}

void post(const wds::CallStatus& status) {
  events().post([status] {
    Call* call = find(Handle{status.call});
    if (call == nullptr || !call->started) return;
    if (status.event == Event::kConnected) call->connection = status;
    if (status.event != Event::kConnected) call->connection.reset();
    if (status.event == Event::kNoNetwork) call->started = false;
    call->callback(Handle{status.call}, call->user, status.event, {});
  });
}

void post(const wds::NonIpData& data) {
  events().post([data] {
    const Call* call = find(Handle{data.call});
    if (call) call->callback(Handle{data.call}, call->user, Event::kNonIpData, data.packet.items());
  });
}

void on_indication(const qmi::Indication& indication, void*) {
  if (const auto* status = indication.as<wds::CallStatus>()) post(*status);
  if (const auto* data = indication.as<wds::NonIpData>()) post(*data);
}

std::optional<wds::PdpType> type_of_family(uint32_t family) {
  if (family == kIpv4) return wds::PdpType::kIpv4;
  if (family == kIpv6) return wds::PdpType::kIpv6;
  if (family == kIpv4AndIpv6) return wds::PdpType::kIpv4v6;
  return std::nullopt;
}

bool ask_to_stop(wds::CallId id) {
  // A call that the modem does not know is over.
  const auto on_answer = [id](const wds::StopCall::Response* response) {
    if (!response || !response->result.ok()) post(wds::CallStatus{id, Event::kNoNetwork});
  };
  return qmi::send_async<wds::StopCall>(client, {id}, on_answer) == qmi::Error::kNone;
}

}  // namespace

bool init() {
  if (client == qmi::Client::kNone) client = qmi::connect(qmi::Service::kWds, on_indication);
  return client != qmi::Client::kNone;
}

Handle get_handle(Callback callback, void* user) {
  if (client == qmi::Client::kNone || !callback || calls.size() >= kMaxHandles)
    return Handle::kNone;
  const Handle handle{++last_id};
  calls[handle] = {callback, user, {.call = last_id}};
  return handle;
}

void release_handle(Handle handle) {
  const Call* call = find(handle);
  const bool started = call && call->started;
  calls.erase(handle);
  if (started) ask_to_stop(static_cast<wds::CallId>(handle));
}

bool set_parameter(Handle handle, Parameter parameter, uint32_t value) {
  Call* call = find_idle(handle);
  if (call == nullptr) return false;
  switch (parameter) {
    case Parameter::kProfile:
      call->request.profile = static_cast<uint8_t>(value);
      return value <= UINT8_MAX;
    case Parameter::kTechnology:
      return value == kTechnologyAutomatic;
    case Parameter::kIpFamily:
      call->request.type = type_of_family(value).value_or(call->request.type);
      return type_of_family(value).has_value();
    case Parameter::kExtendedTechnology:
      return call->non_ip = value == kExtendedNonIp;
    case Parameter::kDataType:
      return call->request.exception_data = value == kExceptionData;
    default:
      return false;
  }
}

bool set_parameter(Handle handle, Parameter parameter, std::string_view text) {
  Call* call = find_idle(handle);
  if (call == nullptr) return false;
  if (parameter == Parameter::kApn) return call->request.apn.assign(text);
  if (parameter == Parameter::kUserName) return call->request.user_name.assign(text);
  return parameter == Parameter::kPassword && call->request.password.assign(text);
}

bool start_call(Handle handle) {
  Call* call = find_idle(handle);
  if (call == nullptr) return false;
  call->started = true;
  if (call->non_ip) call->request.type = wds::PdpType::kNonIp;
  const auto on_answer = [id = call->request.call](const wds::StartCall::Response* response) {
    if (!response || !response->result.ok()) post(wds::CallStatus{id, Event::kNoNetwork});
  };
  return qmi::send_async<wds::StartCall>(client, call->request, on_answer) == qmi::Error::kNone;
}

bool stop_call(Handle handle) {
  const Call* call = find(handle);
  return call && call->started && ask_to_stop(call->request.call);
}

Addresses addresses(Handle handle, net::Family family) {
  const Call* call = find(handle);
  if (call == nullptr || !call->connection) return {};
  return family == net::Family::kIpv4 ? call->connection->ipv4 : call->connection->ipv6;
}

bool interface_name(Handle handle, std::span<char> name) {
  const Call* call = find(handle);
  if (call == nullptr || !call->connection) return false;
  const std::string_view text = call->connection->interface.view();
  if (text.size() >= name.size()) return false;
  name[text.copy(name.data(), text.size())] = '\0';
  return true;
}

bool send_non_ip(Handle handle, std::span<const uint8_t> packet, bool exception) {
  wds::SendNonIp::Request request{static_cast<wds::CallId>(handle), exception};
  if (!request.packet.assign(packet)) return false;
  wds::SendNonIp::Response response{};
  const auto error = qmi::send_sync<wds::SendNonIp>(client, request, response, kSendTimeoutMs);
  return error == qmi::Error::kNone && response.result.ok();
}

}  // namespace platform::dss
