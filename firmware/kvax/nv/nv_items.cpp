#include "kvax/nv/nv_items.h"

#include <algorithm>

namespace kvax {
namespace {

constexpr uint32_t kReported = 1;
constexpr uint32_t kInterrupted = 2;

}  // namespace

std::optional<uint32_t> await_nv_report(KVAX_NV_HANDLE handle, const EventFlags& reported,
                                        uint32_t wanted) {
  const auto seen = reported.wait(wanted, kNvReportTimeout);
  if (seen) return seen;
  kvax_nv_abandon(handle);
  reported.clear();
  return std::nullopt;
}

NvItems::~NvItems() {
  kvax_nv_abandon(handle_);
  kvax_nv_deinit(handle_);
}

bool NvItems::open() {
  return reported_.create("NvEvents") && kvax_nv_init(&handle_, on_report, this) == KVAX_SUCCESS;
}

std::optional<Buffer> NvItems::read(KVAX_NV_ITEM_E item) {
  auto value = buffer_for(item);
  if (!value ||
      !await(kvax_nv_read(handle_, item, static_cast<uint32_t>(value->size()), value->data())))
    return std::nullopt;
  return value;
}

bool NvItems::write(KVAX_NV_ITEM_E item, util::Bytes content) {
  auto value = buffer_for(item);
  if (!value || content.size() > value->size()) return false;
  std::copy(content.begin(), content.end(), value->begin());
  return await(kvax_nv_write(handle_, item, static_cast<uint32_t>(value->size()), value->data()));
}

void NvItems::interrupt() {
  interrupted_ = true;
  reported_.set(kInterrupted);
}

void NvItems::on_report(void*, uint32_t event, uint32_t, void* report, void* context) {
  auto& self = *static_cast<NvItems*>(context);
  self.succeeded_ = event == KVAX_NV_READ_DONE
                        ? static_cast<KVAX_NV_READ_REPORT*>(report)->success
                        : static_cast<KVAX_NV_WRITE_REPORT*>(report)->success;
  self.reported_.set(kReported);
}

std::optional<Buffer> NvItems::buffer_for(KVAX_NV_ITEM_E item) {
  if (interrupted_) return std::nullopt;
  const uint32_t size = kvax_nv_get_size(handle_, item);
  Buffer buffer;
  if (size == 0 || !buffer.allocate(size)) return std::nullopt;
  return buffer;
}

bool NvItems::await(KVAX_RESULT_E started) {
  if (started != KVAX_SUCCESS) return false;
  if (!await_nv_report(handle_, reported_, kReported | kInterrupted)) return false;
  if (!interrupted_) return succeeded_;
  kvax_nv_abandon(handle_);
  reported_.clear();
  return false;
}

}  // namespace kvax
