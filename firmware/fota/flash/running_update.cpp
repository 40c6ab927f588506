// What belongs to a running update: the vote against low-power modes and the activity signal.
#include <optional>

#include "fota/flash/kvax_fota_base.h"
#include "platform/gpio.h"
#include "platform/kernel.h"
#include "platform/power.h"

namespace {

namespace gpio = platform::gpio;
namespace power = platform::power;

constexpr gpio::Pin kActivityPin = 76;
constexpr uint64_t kTogglePeriodMs = 1000;

power::Client* latency_client = nullptr;
std::optional<uint64_t> last_toggle_ms;
bool activity_level = false;

}  // namespace

int kvax_fota_base_disable_lpm() {
  if (latency_client) return false;
  latency_client = power::create_client(power::kCpuLatency, "FOTA_client", power::kRequiredClient);
  if (!latency_client) return false;
  power::issue_required_request(latency_client, 1);
  return true;
}

int kvax_fota_base_activity_init() {
  if (!last_toggle_ms && !gpio::configure(kActivityPin, {.direction = gpio::Direction::kOutput}))
    return false;
  last_toggle_ms = platform::uptime_ms();
  return true;
}

void kvax_fota_base_activity_tick() {
  const uint64_t now = platform::uptime_ms();
  if (!last_toggle_ms || now - *last_toggle_ms <= kTogglePeriodMs) return;
  last_toggle_ms = now;
  activity_level = !activity_level;
  gpio::write(kActivityPin, activity_level);
}
