// Handles of the location service, and the fixes that its position reports become.

#include "kvax/gnss.h"

#include <atomic>
#include <cstring>

#include "kvax/list/handle_table.h"
#include "kvax/qmi/qmi.h"
#include "kvax/qmi/session.h"
#include "kvax/trace/trace.h"
#include "platform/qmi/loc.h"

KVAX_TRACE_SOURCE("kvax_gnss", KVAX_TRACE_MODULE_GNSS);

namespace kvax::gnss {
namespace {

namespace loc = qmi::loc;

constexpr uint32_t kModeIntervalMs = 2000;
constexpr uint32_t kFixIntervalMs = 3000;
// Every request waits for its answer; a modem that gives none must not hold the caller forever.
constexpr uint32_t kAnswerTimeoutMs = 5000;

struct Receiver {
  bool connect();

  KVAX_IND_CALLBACK callback;
  void* context;
  QmiClient client;
  uint8_t fix_id = 0;
  uint64_t event_mask = 0;
  std::atomic<bool> busy = false;
  Buffer fix;  // A KVAX_GNSS_FIX while enabled.
  bool enabled = false;
};

constinit HandleTable<Receiver> receivers;
// Every start of every handle takes the next; after 255 it begins again at 0.
constinit std::atomic<uint8_t> fix_ids = 0;

HandleTable<Receiver>::Use find(KVAX_GNSS_HANDLE handle) {
  auto receiver = receivers.find(handle);
  if (!receiver) KVAX_TRACE_ERROR("kvax_gnss: unknown handle");
  return receiver;
}

template <typename M>
bool ask(const Receiver& receiver, const typename M::Request& request) {
  const bool done = qmi_ask<M>(receiver.client, request, kAnswerTimeoutMs).has_value();
  if (!done) KVAX_TRACE_ERROR("kvax_gnss: request 0x%02X failed", M::kId);
  return done;
}

bool register_mask(Receiver& receiver, bool positions) {
  const uint64_t mask = positions ? receiver.event_mask | loc::kPositionReports
                                  : receiver.event_mask & ~loc::kPositionReports;
  if (!ask<loc::RegisterEvents>(receiver, {mask})) return false;
  receiver.event_mask = mask;
  return true;
}

// A value that the report lacks leaves its bytes as the last fix had them.
template <typename Value, typename Field>
void copy_if_present(const std::optional<Value>& value, Field& field) {
  if (value) field = static_cast<Field>(*value);
}

void fill(KVAX_GNSS_FIX& fix, const loc::PositionReport& report) {
  fix.latitude_valid = report.latitude.has_value();
  copy_if_present(report.latitude, fix.latitude);
  fix.longitude_valid = report.longitude.has_value();
  copy_if_present(report.longitude, fix.longitude);
  fix.altitude_valid = report.altitude_msl.has_value();
  copy_if_present(report.altitude_msl, fix.altitude);
  fix.uncertainty_valid = report.horizontal_uncertainty.has_value();
  copy_if_present(report.horizontal_uncertainty, fix.uncertainty);
  fix.velocity_valid = report.horizontal_speed.has_value();
  fix.velocity.type = 0;
  copy_if_present(report.horizontal_speed, fix.velocity.speed);
  fix.velocity.heading = report.heading.value_or(0.0f);
  fix.timestamp_valid = report.timestamp_utc_ms.has_value();
  copy_if_present(report.timestamp_utc_ms, fix.timestamp);
  fix.velocity_3d_valid = report.horizontal_speed && report.vertical_speed;
  if (fix.velocity_3d_valid) {
    fix.velocity_3d.horizontal = *report.horizontal_speed;
    fix.velocity_3d.vertical = *report.vertical_speed;
  }
  fix.velocity_3d.reserved = 0.0;
}

void kvax_gnss_indication(const qmi::Indication& indication, void* user) {
  const auto* report = indication.as<loc::PositionReport>();
  if (!report) return;
  ScopedLock lock(receivers);
  const auto receiver = receivers.find(user);
  if (!receiver || !receiver->enabled || report->status != loc::SessionStatus::kSuccess ||
      report->session != receiver->fix_id) {
    return;
  }
  receiver->busy = true;  // Disable and deinit wait for the end of the delivery.
  lock.unlock();
  auto& fix = *reinterpret_cast<KVAX_GNSS_FIX*>(receiver->fix.data());
  fill(fix, *report);
  receiver->callback(receiver.get(), KVAX_GNSS_POSITION_EVENT, sizeof fix, &fix, receiver->context);
  receiver->busy = false;
}

bool disable(Receiver& receiver) {
  ask<loc::Stop>(receiver, {receiver.fix_id});  // Fixes may not have been started.
  receiver.enabled = false;
  const bool registered = register_mask(receiver, false);
  receiver.fix.reset();
  return registered;
}

bool Receiver::connect() {
  return client.connect(QmiClientType::kLoc, kvax_gnss_indication, this) &&
         ask<loc::SetOperationMode>(*this, {loc::OperationMode::kStandalone, kModeIntervalMs});
}

}  // namespace
}  // namespace kvax::gnss

using namespace kvax;
using namespace kvax::gnss;

KVAX_RESULT_E kvax_gnss_init(KVAX_GNSS_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  return kvax_result(open_session(receivers, handle, callback, context));
}

KVAX_RESULT_E kvax_gnss_enable(KVAX_GNSS_HANDLE handle, uint8_t service) {
  const auto receiver = find(handle);
  if (!receiver || service != KVAX_GNSS_POSITION_SERVICE || receiver->busy) return KVAX_FAILURE;
  if (!receiver->fix.allocate(sizeof(KVAX_GNSS_FIX))) return KVAX_FAILURE;
  receiver->enabled = true;
  if (register_mask(*receiver, true)) return KVAX_SUCCESS;
  receiver->enabled = false;
  receiver->fix.reset();
  return KVAX_FAILURE;
}

// Once `enabled` is clear under the lock, no delivery runs or starts: the fix buffer may go.
KVAX_RESULT_E kvax_gnss_disable(KVAX_GNSS_HANDLE handle, uint8_t service) {
  HandleTable<Receiver>::Use receiver;
  {
    const ScopedLock lock(receivers);
    receiver = find(handle);
    if (!receiver || service != KVAX_GNSS_POSITION_SERVICE || receiver->busy) return KVAX_FAILURE;
    receiver->enabled = false;
  }
  return disable(*receiver) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_gnss_start(KVAX_GNSS_HANDLE handle) {
  const auto receiver = find(handle);
  if (!receiver || !receiver->enabled) return KVAX_FAILURE;
  receiver->fix_id = fix_ids++;
  return ask<loc::Start>(*receiver, {receiver->fix_id, loc::Recurrence::kPeriodic,
                                     loc::IntermediateReports::kOff, kFixIntervalMs})
             ? KVAX_SUCCESS
             : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_gnss_stop(KVAX_GNSS_HANDLE handle) {
  const auto receiver = find(handle);
  if (!receiver || !receiver->enabled) return KVAX_FAILURE;
  return ask<loc::Stop>(*receiver, {receiver->fix_id}) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_gnss_deinit(KVAX_GNSS_HANDLE handle) {
  const auto receiver =
      receivers.take_if([handle](const Receiver& each) { return &each == handle && !each.busy; });
  if (!receiver) return KVAX_FAILURE;
  if (receiver->enabled) disable(*receiver);
  return receiver->client.release() ? KVAX_SUCCESS : KVAX_FAILURE;
}
