#include "simulator/modem/vendor.h"

#include "platform/qmi/vendor_nv.h"
#include "simulator/modem/nv_store.h"

namespace modem {
namespace {

namespace vendor = qmi::vendor;

constexpr qmi::Result kRefused = qmi::Result::failure(kErrorInternal);

// These exist from the start, filled with zeros. Other items have the size that they were stored
// with.
constexpr std::pair<nv::Item, size_t> kDefinedItems[] = {
    {2843, 4},     // Time zone.
    {50044, 45},   // Alarm.
    {50107, 4},    // Operator.
    {50108, 1},    // Daylight saving.
    {50155, 195},  // The host's identifiers.
    {50200, 390},  // The host's manufacturer, model and version.
};

std::map<qmi::Client, size_t> cursors;

std::string value_of(nv::Item item) {
  std::string value = nv::read(item).value_or("");
  for (const auto& [defined, size] : kDefinedItems) {
    if (defined == item && value.size() < size) value.resize(size);
  }
  return value;
}

// Moves the client's cursor over a chunk and gives where the chunk starts.
std::optional<size_t> take_chunk(qmi::Client client, size_t length, size_t item_size) {
  const size_t start = cursors[client];
  const bool fits = length <= vendor::kNvChunkSize && start + length <= item_size;
  if (fits && length == vendor::kNvChunkSize && start + length < item_size) {
    cursors[client] += length;
  } else {
    cursors.erase(client);
  }
  return fits ? std::optional(start) : std::nullopt;
}

void get_size(const vendor::GetNvSize::Request& body, const qmi::Request& request) {
  cursors.erase(request.client());
  const auto size = static_cast<uint32_t>(value_of(body.item).size());
  request.respond<vendor::GetNvSize>({size != 0 ? qmi::Result{} : kRefused, size});
}

void read_chunk(const vendor::ReadNv::Request& body, const qmi::Request& request) {
  const std::string value = value_of(body.item);
  const auto start = take_chunk(request.client(), body.length, value.size());
  vendor::ReadNv::Response response{start ? qmi::Result{} : kRefused};
  if (start) response.data.assign({reinterpret_cast<const uint8_t*>(&value[*start]), body.length});
  request.respond<vendor::ReadNv>(response);
}

void write_chunk(const vendor::WriteNv::Request& body, const qmi::Request& request) {
  std::string value = value_of(body.item);
  const auto start = take_chunk(request.client(), body.data.size, value.size());
  if (start) std::copy_n(body.data.storage, body.data.size, &value[*start]);
  const bool stored = start && nv::write(body.item, value);
  request.respond<vendor::WriteNv>(
      {stored ? qmi::Result{} : kRefused, stored ? body.data.size : 0});
}

Service& start_service() {
  auto& service = *new Service(qmi::Service::kVendor, "vendor");
  service.on_request<vendor::GetNvSize>(get_size);
  service.on_request<vendor::ReadNv>(read_chunk);
  service.on_request<vendor::WriteNv>(write_chunk);
  return service;
}

}  // namespace

Service& vendor_service() {
  static Service& service = start_service();
  return service;
}

}  // namespace modem
