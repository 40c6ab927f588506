#include "lwm2m/objects/modem/statistics_object.h"

#include <algorithm>
#include <limits>

#include "kvax/os/sync.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "lwm2m/agent/locks.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

using enum ResourceType;
using enum Code;

// The timer never runs longer than this, so that long periods are sampled every three minutes.
constexpr uint32_t kMaxSliceMs = 180000;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint32_t kSmsCounterRange = 256;
// Contexts whose data counts.
constexpr uint8_t kLastCountedCid = 6;
constexpr size_t kMaxWrittenSize = 255;
// The resources that are read without a sample.
constexpr int32_t kSmsRxResource = 1;
constexpr int32_t kCollectionPeriodResource = 8;

// Flags of the collector's events.
constexpr uint32_t kTakeSample = 1;
constexpr uint32_t kSampleTaken = 2;
constexpr uint32_t kQuit = 4;
// How long a reader waits for the sample it asked for; a modem query takes far less.
constexpr uint32_t kSampleWaitMs = 2000;
constexpr uint32_t kEndPollMs = 10;
constexpr int kEndPolls = 100;

constexpr kvax::TaskOptions kCollectorTask = {
    .name = "TaskUtility", .priority = 231, .stack_size = 0x8000};

// One for the module, whichever agent started it.
struct Collector {
  CounterSample sms, tx, rx;
  bool collecting = false;
  uint64_t period_ms = 0;
  uint64_t remaining_ms = 0;
  uint32_t slice_ms = 0;
  uint32_t samples = 0;
  SmsReceiveCounter* sms_received = nullptr;
  // Kept from one collection to the next.
  kvax::Timer timer;
  kvax::EventFlags events;
  kvax::Task task;
};
Collector collector;
// The agents' lock of the statistics guards the collector's counters and times.
using agent::myMtxConnStat;

void reset_counts() {
  collector.sms = collector.tx = collector.rx = {};
  collector.collecting = false;
  collector.period_ms = collector.remaining_ms = 0;
  collector.slice_ms = 0;
  collector.samples = 0;
}

// With a period of 0 the collection never ends by itself.
uint32_t next_slice() {
  if (collector.period_ms == 0) {
    collector.remaining_ms = kMaxSliceMs;
    return kMaxSliceMs;
  }
  const auto slice = static_cast<uint32_t>(std::min<uint64_t>(collector.remaining_ms, kMaxSliceMs));
  collector.remaining_ms -= slice;
  return slice;
}

void end_collection() {
  if (collector.sms_received) collector.sms_received->set_counting(false);
  collector.collecting = false;
}

void on_expiry() {
  collector.events.set(kTakeSample);
  const kvax::ScopedLock lock(myMtxConnStat);
  collector.timer.stop();
  if (collector.remaining_ms == 0) {
    end_collection();
    return;
  }
  collector.slice_ms = next_slice();
  if (!collector.timer.start(kvax::ms_to_ticks(collector.slice_ms))) {
    LWM2M_ERROR("Internal Timer error");
  }
}

void take_sample(ModemLink& modem) {
  const auto sms = modem.sms_sent_counter();
  const auto volume = modem.total_data_volume(kLastCountedCid);
  if (!volume) LWM2M_ERROR("pdp_datavol_all_cids Failed");
  const kvax::ScopedLock lock(myMtxConnStat);
  if (sms) add_sms_sample(collector.sms, *sms);
  // A failed query says nothing of the traffic, and must not wipe what was counted.
  if (volume) add_data_sample(collector.tx, collector.rx, *volume);
  ++collector.samples;
  collector.events.set(kSampleTaken);
}

void run_collector() {
  ModemLink modem;
  for (;;) {
    const auto flags = collector.events.wait(kTakeSample | kQuit);
    if (!flags || (*flags & kQuit)) return;
    take_sample(modem);
  }
}

bool ensure_collector_task() {
  if (!collector.events && !collector.events.create("OSEV")) {
    LWM2M_ERROR("OS ev init failed");
    return false;
  }
  if (collector.task.alive()) return true;
  const kvax::OsResult created = collector.task.create<run_collector>(kCollectorTask);
  if (!created) LWM2M_ERROR("Thread creation failed; error %d", static_cast<int>(created.code()));
  return created.ok();
}

// Asks the collector for a sample now, and waits until it has one.
void refresh_sample() {
  {
    const kvax::ScopedLock lock(myMtxConnStat);
    if (!lock || !collector.collecting) return;
    collector.events.clear(kSampleTaken);
    collector.events.set(kTakeSample);
  }
  collector.events.wait(kSampleTaken, kvax::ms_to_ticks(kSampleWaitMs));
}

StatisticsObject& object_of(const Call& call) { return call.context_as<StatisticsObject>(); }

uint64_t period_ms_of(uint64_t seconds) {
  constexpr uint64_t kLongest = std::numeric_limits<uint64_t>::max() / kMsPerSecond;
  return std::min(seconds, kLongest) * kMsPerSecond;
}

void read_bases(StatisticsObject& object) {
  if (const auto sms = object.modem.sms_sent_counter()) {
    collector.sms.base = collector.sms.current = *sms;
  }
  const auto volume = object.modem.total_data_volume(kLastCountedCid);
  if (!volume) {
    LWM2M_ERROR("varlo_lwm2m_utils_pdp_datavol_all_cids Reset Failed");
    return;
  }
  collector.tx.base = collector.tx.current = volume->sent;
  collector.rx.base = collector.rx.current = volume->received;
}

Code start_collection(const Call& call, util::Bytes) {
  StatisticsObject& object = object_of(call);
  object.sms_rx = object.sms_tx = object.rx_data = object.tx_data = 0;
  if (object.sms_received) object.sms_received->reset();
  const kvax::ScopedLock lock(myMtxConnStat);
  if (!lock) return kInternalError;
  reset_counts();
  collector.period_ms = period_ms_of(object.collection_period);
  collector.remaining_ms = collector.period_ms;
  if (!collector.timer && !collector.timer.create<on_expiry>({.name = "ConnStats"})) {
    LWM2M_ERROR("StartTimerCollector: tmr_start Error");
    return kInternalError;
  }
  collector.timer.stop();
  collector.slice_ms = next_slice();
  if (!collector.timer.start(kvax::ms_to_ticks(collector.slice_ms))) {
    LWM2M_ERROR("StartTimerCollector: tmr_start Error");
    return kInternalError;
  }
  collector.sms_received = object.sms_received;
  if (object.sms_received) object.sms_received->set_counting(true);
  read_bases(object);
  collector.collecting = true;
  return ensure_collector_task() ? kOk : kInternalError;
}

// Only a collection without a period of its own is stopped; the others run out.
Code stop_collection(const Call& call, util::Bytes) {
  if (object_of(call).collection_period != 0) return kOk;
  refresh_sample();
  const kvax::ScopedLock lock(myMtxConnStat);
  if (!lock) return kInternalError;
  if (collector.collecting) end_collection();
  collector.period_ms = collector.remaining_ms = 0;
  if (collector.timer) collector.timer.stop();
  return kOk;
}

Code read_statistic(const Call& call, Value& out) {
  StatisticsObject& object = object_of(call);
  const int32_t resource = call.path.resource;
  if (resource == kSmsRxResource) {
    if (!object.sms_received) return kInternalError;
    return out.set(ValueView::of(object.sms_rx = object.sms_received->received()));
  }
  if (resource == kCollectionPeriodResource)
    return out.set(ValueView::of(static_cast<uint32_t>(object.collection_period)));
  refresh_sample();
  const kvax::ScopedLock lock(myMtxConnStat);
  if (!lock) return kInternalError;
  switch (resource) {
    case 0:
      return out.set(ValueView::of(object.sms_tx = collector.sms.total));
    case 2:
      return out.set(ValueView::of(object.tx_data = collector.tx.total));
    case 3:
      return out.set(ValueView::of(object.rx_data = collector.rx.total));
    default:
      return kInternalError;
  }
}

Code check_collection_period(const Call&, ValueView value) {
  const auto seconds = value.integer();
  return value.size() < kMaxWrittenSize && seconds && *seconds >= 0 ? kOk : kInternalError;
}

// Asked after the check above, and cannot fail.
Code write_collection_period(const Call& call, ValueView value) {
  object_of(call).collection_period = static_cast<uint64_t>(*value.integer());
  return kChanged;
}

Code delete_statistics_instance(const Call& call) {
  LWM2M_INFO("ConnStats Delete Instance %d Required.", call.path.instance);
  return kDeleted;
}

constexpr ResourceHandlers kCounter = {.read = read_statistic};
constexpr ResourceSpec kCommonResources[] = {
    {2, "Tx Data", kInteger, kOptional, kRead, kCounter},
    {3, "Rx Data", kInteger, kOptional, kRead, kCounter},
    {6, "Start", kNone, kMandatory, kExecute, {.execute = start_collection}},
    {7, "Stop", kNone, kMandatory, kExecute, {.execute = stop_collection}},
};
constexpr ResourceSpec kMakerResources[] = {
    {0, "SMS Tx Counter", kInteger, kOptional, kRead, kCounter},
    {1, "SMS Rx Counter", kInteger, kOptional, kRead, kCounter},
    {8,
     "Collection Period",
     kInteger,
     kOptional,
     kReadWrite,
     {.read = read_statistic, .write = write_collection_period, .check = check_collection_period}},
};
constexpr ObjectSpec kStatisticsObject = {kConnectivityStatisticsObject,
                                          "Connectivity Statistics",
                                          {0, 1},
                                          kCommonResources,
                                          {.delete_instance = delete_statistics_instance}};

Result add_optionals(Lwm2mClient& client, const StatisticsObject& object,
                     std::span<const ResourceSpec> resources) {
  Result result = Result::kSuccess;
  for (const ResourceSpec& resource : resources) {
    if (resource.id == kSmsRxResource && !object.sms_received) continue;
    if (result == Result::kSuccess && !resource.instances.is_mandatory())
      result = Lwm2mClient_AddResource(client, {kConnectivityStatisticsObject, 0, resource.id});
  }
  return result;
}

}  // namespace

void add_sms_sample(CounterSample& sms, uint32_t current) {
  sms.current = current;
  if (sms.base >= kSmsCounterRange || current >= kSmsCounterRange) return;
  sms.total += current >= sms.base ? current - sms.base : current + kSmsCounterRange - sms.base;
  sms.base = current;
}

void add_data_sample(CounterSample& tx, CounterSample& rx, DataVolume current) {
  tx.current = current.sent;
  rx.current = current.received;
  if (tx.current < tx.base || rx.current < rx.base) {
    LWM2M_WARNING("TX/RX Data Counters are resetted because max value reached");
    tx = rx = {};
    return;
  }
  tx.total += tx.current - tx.base;
  tx.base = tx.current;
  rx.total += rx.current - rx.base;
  rx.base = rx.current;
}

StatisticsObject::~StatisticsObject() {
  const kvax::ScopedLock lock(myMtxConnStat);
  if (lock && sms_received && collector.sms_received == sms_received) {
    collector.sms_received = nullptr;
  }
}

Result define_statistics_object(Lwm2mClient& client, StatisticsObject& object) {
  if (object.profile != Profile::kTmo && object.profile != Profile::kVarlo) return Result::kSuccess;
  const bool maker = object.profile == Profile::kVarlo;
  Result result = Lwm2mClient_DefineObject(client, kStatisticsObject, &object);
  for (const ResourceSpec& resource : kMakerResources) {
    if (maker && result == Result::kSuccess)
      result = Lwm2mClient_DefineResource(client, kConnectivityStatisticsObject, resource);
  }
  if (result == Result::kSuccess)
    result = Lwm2mClient_AddObjectInstance(client, {kConnectivityStatisticsObject, 0});
  if (result == Result::kSuccess) result = add_optionals(client, object, kCommonResources);
  if (result == Result::kSuccess && maker) result = add_optionals(client, object, kMakerResources);
  return result;
}

CollectorState collector_state() {
  const kvax::ScopedLock lock(myMtxConnStat);
  return {collector.collecting, collector.remaining_ms, collector.samples,
          collector.sms,        collector.tx,           collector.rx};
}

void end_statistics_collector() {
  {
    const kvax::ScopedLock lock(myMtxConnStat);
    if (collector.timer) collector.timer.stop();
    if (collector.collecting) end_collection();
    collector.sms_received = nullptr;
  }
  if (collector.events) collector.events.set(kQuit);
  for (int poll = 0; poll < kEndPolls && collector.task.alive(); ++poll) kvax::sleep_ms(kEndPollMs);
  collector.task.reset();
  collector.timer.reset();
  collector.events.reset();
}

}  // namespace lwm2m::objects
