// Connectivity Statistics (object 7): the SMS and packet data of a collection period that a
// server starts and stops, counted by one collector for the whole module.
//
// The collector samples the module's SMS sent counter and the data volume of the contexts at
// least every three minutes and adds up the differences, so that a counter that wraps loses
// nothing. Its timer fires on the timer task; the samples are taken on the task "TaskUtility".
#pragma once

#include <cstdint>
#include <optional>

#include "lwm2m/client/client.h"
#include "lwm2m/client/object.h"
#include "lwm2m/common/agent.h"
#include "lwm2m/objects/modem/connectivity_modem.h"

namespace lwm2m::objects {

inline constexpr int32_t kConnectivityStatisticsObject = 7;

// The count of received SMS, which the SMS manager keeps while counting is on. Without one the
// object has no "SMS Rx Counter".
class SmsReceiveCounter {
 public:
  virtual ~SmsReceiveCounter() = default;
  virtual void reset() = 0;
  virtual void set_counting(bool counting) = 0;
  virtual uint32_t received() = 0;
};

struct StatisticsObject {
  explicit StatisticsObject(Profile agent_profile, SmsReceiveCounter* counter = nullptr)
      : profile(agent_profile), sms_received(counter) {}
  // The collector forgets the counter of an object that goes.
  ~StatisticsObject();
  StatisticsObject(const StatisticsObject&) = delete;
  StatisticsObject& operator=(const StatisticsObject&) = delete;

  const Profile profile;
  SmsReceiveCounter* const sms_received;
  ModemLink modem;
  // Seconds; 0 collects until Stop.
  uint64_t collection_period = 0;
  // The values last read.
  uint32_t sms_rx = 0;
  uint32_t sms_tx = 0;
  uint32_t rx_data = 0;
  uint32_t tx_data = 0;
};

// Defines object 7 with instance 0 for the TMO and maker's profiles; nothing for the others.
Result define_statistics_object(Lwm2mClient& client, StatisticsObject& object);

// One counter of the collector: what it last saw of its source, and the sum of the growth.
struct CounterSample {
  uint32_t base = 0;
  uint32_t current = 0;
  uint32_t total = 0;
};

// The module's SMS counter has 8 bits: a current value below the base has wrapped once.
void add_sms_sample(CounterSample& sms, uint32_t current);
// A source below its base was reset: then both counters start again from zero.
void add_data_sample(CounterSample& tx, CounterSample& rx, DataVolume current);

struct CollectorState {
  bool collecting;
  uint64_t remaining_ms;
  uint32_t samples;
  CounterSample sms, tx, rx;
};
CollectorState collector_state();

// Ends the collection and the collector's task, for a module that stops its agents.
void end_statistics_collector();

}  // namespace lwm2m::objects
