#include "kvax/qmi/qmi.h"

#include <iterator>

#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_qmi", KVAX_TRACE_MODULE_QMI);

namespace kvax {
namespace {

using qmi::Client;
using qmi::Service;

constexpr uint32_t kServiceWaitMs = 2000;

// By QmiClientType.
constexpr Service kServices[] = {
    Service::kWds,       Service::kDms,    Service::kLoc, Service::kWms, Service::kNas,
    Service::kRemoteSim, Service::kVendor, Service::kUim, Service::kDms, Service::kDms,
};

constinit StaticMutex shared_clients_mutex;
constinit Client shared_clients[std::size(kServices)] = {};

std::optional<Service> service_of(QmiClientType type) {
  const auto index = static_cast<size_t>(type);
  if (index >= std::size(kServices)) return std::nullopt;
  return kServices[index];
}

Client _kvax_qmi_client_init(Service service, qmi::IndicationCallback callback, void* user) {
  if (!qmi::wait_for_service(service, kServiceWaitMs)) {
    KVAX_TRACE_ERROR("[WDS] Can not get qmi_client_get_any_service \n");
    return Client::kNone;
  }
  const Client client = qmi::connect(service, callback, user);
  if (client == Client::kNone) KVAX_TRACE_ERROR("[WDS] Can not get qmi_client_init \n");
  return client;
}

}  // namespace

Client kvax_qmi_init(std::optional<Service> service, qmi::IndicationCallback callback, void* user) {
  if (!service) {
    KVAX_TRACE_ERROR("[WDS] kvax_qmi_init service_obj ERROR \n");
    return Client::kNone;
  }
  return _kvax_qmi_client_init(*service, callback, user);
}

Client kvax_qmi_get_service_object(QmiClientType type, qmi::IndicationCallback callback,
                                   void* user) {
  if (type == QmiClientType::kWds) return Client::kNone;
  return kvax_qmi_init(service_of(type), callback, user);
}

Client kvax_qmi_get_shared_client(QmiClientType type) {
  const auto service = service_of(type);
  if (!service || type == QmiClientType::kNas) return Client::kNone;

  const ScopedLock lock(shared_clients_mutex);
  Client& client = shared_clients[static_cast<size_t>(type)];
  if (client == Client::kNone) client = kvax_qmi_init(service, nullptr, nullptr);
  return client;
}

bool kvax_qmi_release(Client client) {
  const qmi::Error error = qmi::release(client);
  if (error == qmi::Error::kNone) return true;
  KVAX_TRACE_ERROR("error %d in deinit client\n", static_cast<int>(error));
  return false;
}

void detail::count_async_request(InFlightCount& asynReqInProgress) {
  KVAX_TRACE_DEBUG("kvax_qmi_send_msg_async   asynReqInProgress1 = %d ", asynReqInProgress.load());
  const auto count = ++asynReqInProgress;
  // Traced before the send: once a request is out, its answer may end the handle that counts it.
  KVAX_TRACE_DEBUG("kvax_qmi_send_msg_async   asynReqInProgress2 = %d ", count);
}

}  // namespace kvax
