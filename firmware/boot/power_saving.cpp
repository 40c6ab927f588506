#include "boot/power_saving.h"

#include "fota/factory/factory_record.h"
#include "kvax/trace/trace.h"
#include "platform/device_config.h"
#include "platform/gpio.h"
#include "platform/pmic.h"
#include "platform/power.h"

KVAX_TRACE_SOURCE("psm_core", KVAX_TRACE_MODULE_PSM);

namespace {

namespace gpio = platform::gpio;
namespace pmic = platform::pmic;

enum class Trigger : unsigned { kUsb = 4, kCablePower = 5 };

constexpr unsigned kPrimaryPmic = 0;
constexpr uint8_t kCablePoweredBoard = 2;

bool has_power_on_triggers() {
  return platform::number_property(platform::kPowerSavingDevice, "PowerOnTriggers") == 1U;
}

bool is_cable_powered() { return ico_hw_variant_get(ICO_VARIANT_BOARD) == kCablePoweredBoard; }

void enable_trigger(Trigger trigger, bool enabled) {
  const auto mask = static_cast<uint8_t>(2U << static_cast<unsigned>(trigger));
  pmic::write_masked(kPrimaryPmic, pmic::kPowerOnTriggerEnable, mask, enabled ? UINT8_MAX : 0);
}

void psm_core_gpio_set(bool high) {
  const char* signal = platform::text_property(platform::kPowerSavingDevice, "GpioName");
  const auto pin = signal ? gpio::find_pin(signal) : std::nullopt;
  if (pin && gpio::write(*pin, high))
    gpio::configure(*pin, {.direction = gpio::Direction::kOutput});
}

}  // namespace

void psm_core_init() {
  platform::power::set_deep_sleep_handler(psm_core_shutdown_device);
  if (!has_power_on_triggers()) return;
  enable_trigger(Trigger::kUsb, true);
  if (is_cable_powered()) enable_trigger(Trigger::kCablePower, true);
  KVAX_TRACE_LOG("Triggered USB PON api enable");
}

void psm_core_shutdown_device() {
  KVAX_TRACE_LOG("Shutting down device");
  if (!has_power_on_triggers()) return;
  psm_core_gpio_set(false);
  if (is_cable_powered()) {
    enable_trigger(Trigger::kCablePower, false);
    KVAX_TRACE_LOG("Triggered PON CBLPWR api disable");
  } else {
    enable_trigger(Trigger::kUsb, false);
    KVAX_TRACE_LOG("Triggered USB PON api disable");
  }
}
