// Ten logical lines over the chip's pins. Interrupts only post the line's handle; TskGpioISR then
// calls the callback or counts, outside interrupt context.

#include "kvax/gpio/gpio.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "fota/factory/factory_record.h"
#include "kvax/list/handle_table.h"
#include "kvax/os/queue.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "platform/gpio.h"

KVAX_TRACE_SOURCE("kvax_gpio", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::gpio {
namespace {

namespace chip = platform::gpio;

constexpr size_t kMaxNameLength = 11;
constexpr std::string_view kPrefixes[] = {"/dev/GPIO", "/dev/gpio"};
constexpr uint8_t kUnused = 255;
constexpr uint32_t kQueueMessages = 40;
constexpr TaskOptions kTaskOptions{
    .name = "TskGpioISR", .priority = 231, .stack_size = 2048, .threshold = 231};
constexpr uint32_t kDriveCodes[] = {1, 3, 7};  // By drive 0 to 2; any other is 0.
constexpr chip::Trigger kTriggers[] = {chip::Trigger::kRising, chip::Trigger::kFalling,
                                       chip::Trigger::kBothEdges};
constexpr uint32_t kLastPull = 3;

using PinTable = std::array<uint8_t, KVAX_GPIO_LINES + 1>;

struct MapTable {
  uint8_t code;
  PinTable pins;
};

constexpr MapTable kMapTables[] = {
    {1, {kUnused, 4, 6, 35, 7, 50, 48, 59, 78, 45, 77}},
    {2, {kUnused, 4, 6, 35, 7, 50, 48, 49, 79, 0, 0}},
    {20, {kUnused, 25, 50, 35, 47, 43, 49, 59, 78, 0, 0}},
};
constexpr PinTable kDefaultPins = {kUnused, 4, 6, 35, 7, 50, 48, 49, 79, 45, 77};

struct Line {
  int32_t handle;
  uint8_t number;
  chip::Pin pin;
  KVAX_GPIO_CFG cfg{};  // Its state is unused: `ignited` stands for it.
  bool ignited = false;
};

struct Family {
  const PinTable* pins = &kDefaultPins;
  Queue<int32_t> interrupts;
  Task task;
  bool initialised = false;
};

constinit HandleTable<Line> lines;
Family family;
std::atomic<int32_t> handles_made = 0;
// Which handle each pin interrupts for; read in interrupt context.
std::array<std::atomic<int32_t>, chip::kPinCount> pin_handles = {};

const PinTable& init_gpio_tables() {
  const uint8_t gpio_map_code = ico_hw_variant_read();
  KVAX_TRACE_LOG("init_gpio_tables  gpio_map_code = %d", gpio_map_code);
  for (const MapTable& table : kMapTables) {
    if (table.code == gpio_map_code) return table.pins;
  }
  return kDefaultPins;
}

void gpio_interrupt(chip::Pin pin) {
  if (pin < pin_handles.size()) family.interrupts.send(pin_handles[pin].load(), kNoWait);
}

// A handle may have been closed since its interrupt was queued: it is looked up, never trusted.
void deliver(int32_t handle) {
  const ScopedLock lock(lines);
  const auto line = lines.find_if([handle](const Line& each) { return each.handle == handle; });
  if (!line || line->number < 1 || line->number > KVAX_GPIO_LINES) return;
  if (line->cfg.type != KVAX_GPIO_CALL) {
    ++line->cfg.counter;  // Wraps from 0xFFFFFFFF to 0.
  } else if (line->cfg.callback) {
    line->cfg.callback(handle, line->cfg.argument);
  }
}

void gpioCbTask() {
  for (;;) {
    const auto handle = family.interrupts.receive();
    if (!handle) continue;
    if (*handle == 0) {
      KVAX_TRACE_ERROR("gpioCbTask h_num == 0");
      continue;
    }
    deliver(*handle);
  }
}

bool gpio_task_callback_init() {
  if (family.task) {
    KVAX_TRACE_LOG("gpio_task_callback_init gpiotaskHandle already created");
    return true;
  }
  if (!family.interrupts.create("tskGpioSupport_Q", kQueueMessages)) {
    KVAX_TRACE_ERROR("gpio_task_callback_init queue not created");
    return false;
  }
  if (!family.task.create<gpioCbTask>(kTaskOptions)) {
    KVAX_TRACE_ERROR("gpio_task_callback_init task not created");
    family.interrupts.reset();
    return false;
  }
  return true;
}

bool initialise() {
  if (family.initialised) return true;
  family.pins = &init_gpio_tables();
  family.initialised = gpio_task_callback_init();
  return family.initialised;
}

void uninitialise() {
  if (!family.task) KVAX_TRACE_ERROR("terminate_dynamic_app_task apptaskHandle INVALID ");
  family.task.reset();
  family.interrupts.reset();
  family.initialised = false;
}

std::optional<uint8_t> line_number(const char* name) {
  if (!name) return std::nullopt;
  const std::string_view text(name, strnlen(name, kMaxNameLength + 1));
  if (text.size() > kMaxNameLength) return std::nullopt;
  for (const std::string_view prefix : kPrefixes) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view digits = text.substr(prefix.size());
    uint32_t number = 0;
    const auto end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, number);
    if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
    if (number < 1 || number > KVAX_GPIO_LINES) return std::nullopt;
    return static_cast<uint8_t>(number);
  }
  return std::nullopt;
}

HandleTable<Line>::Use find(int32_t handle) {
  if (handle == -1 || handle == 0) return {};
  auto line = lines.find_if([handle](const Line& each) { return each.handle == handle; });
  if (!line || line->number < 1 || line->number > KVAX_GPIO_LINES) return {};
  return line;
}

bool configure_pin(const Line& line, uint32_t direction, uint32_t pull, uint32_t drive) {
  if (direction > KVAX_GPIO_OUTPUT || pull > kLastPull) return false;
  const uint32_t code = drive < std::size(kDriveCodes) ? kDriveCodes[drive] : 0;
  return chip::configure(line.pin, {0, static_cast<chip::Direction>(direction),
                                    static_cast<chip::Pull>(pull), static_cast<uint8_t>(code)});
}

bool reconfigure(Line& line, uint32_t KVAX_GPIO_CFG::*field, uint32_t value) {
  KVAX_GPIO_CFG wanted = line.cfg;
  wanted.*field = value;
  if (!configure_pin(line, wanted.direction, wanted.pull, wanted.drive)) return false;
  line.cfg = wanted;
  return true;
}

bool register_interrupt(Line& line) {
  if (line.cfg.trigger >= std::size(kTriggers)) return false;
  pin_handles[line.pin] = line.handle;
  if (!chip::register_interrupt(line.pin, kTriggers[line.cfg.trigger], gpio_interrupt) ||
      !chip::enable_interrupt(line.pin, true)) {
    KVAX_TRACE_ERROR("set_gpio_register_interrupt qapi_GPIOINT_Register_Interrupt nStatus= %d", -1);
    pin_handles[line.pin] = 0;
    return false;
  }
  line.ignited = true;
  return true;
}

void deregister_interrupt(Line& line) {
  if (!line.ignited) return;
  chip::enable_interrupt(line.pin, false);
  chip::register_interrupt(line.pin, chip::Trigger::kBothEdges, nullptr);
  pin_handles[line.pin] = 0;
  line.ignited = false;
}

// ---- Requests

template <typename T>
bool give(va_list values, T value) {
  T* out = va_arg(values, T*);
  if (!out) return false;
  *out = value;
  return true;
}

bool set_trigger(Line& line, uint32_t trigger) {
  if (line.ignited) {
    if (trigger >= std::size(kTriggers) ||
        !chip::register_interrupt(line.pin, kTriggers[trigger], gpio_interrupt)) {
      return false;
    }
  }
  line.cfg.trigger = trigger;
  return true;
}

// The settings that a request reads or writes as a 32-bit number.
struct NumberSetting {
  int32_t request;
  uint32_t KVAX_GPIO_CFG::*field;
};

constexpr NumberSetting kNumberReads[] = {
    {KVAX_GPIO_IOCTL_GET_DIR, &KVAX_GPIO_CFG::direction},
    {KVAX_GPIO_IOCTL_GET_PULL, &KVAX_GPIO_CFG::pull},
    {KVAX_GPIO_IOCTL_GET_DRIVE, &KVAX_GPIO_CFG::drive},
    {KVAX_GPIO_IOCTL_GET_INTR_TYPE, &KVAX_GPIO_CFG::type},
    {KVAX_GPIO_IOCTL_GET_INTR_TRIGGER, &KVAX_GPIO_CFG::trigger},
    {KVAX_GPIO_IOCTL_GET_INTR_COUNT, &KVAX_GPIO_CFG::counter},
};

// The pin's own settings: the pin takes a new one before the line keeps it.
constexpr NumberSetting kPinWrites[] = {
    {KVAX_GPIO_IOCTL_SET_DIR, &KVAX_GPIO_CFG::direction},
    {KVAX_GPIO_IOCTL_SET_PULL, &KVAX_GPIO_CFG::pull},
    {KVAX_GPIO_IOCTL_SET_DRIVE, &KVAX_GPIO_CFG::drive},
};

bool serve_interrupt(Line& line, int32_t request, va_list values) {
  KVAX_GPIO_CFG& cfg = line.cfg;
  switch (request) {
    case KVAX_GPIO_IOCTL_INIT_INTR: {
      if (line.ignited) return false;
      if (void* argument = va_arg(values, void*)) cfg.argument = argument;
      return register_interrupt(line);
    }
    case KVAX_GPIO_IOCTL_DEINIT_INTR:
      deregister_interrupt(line);
      return true;
    case KVAX_GPIO_IOCTL_SET_INTR_TYPE: {
      const auto type = va_arg(values, uint32_t);
      if (type == KVAX_GPIO_CALL && line.ignited && !cfg.callback) return false;
      cfg.type = type;
      return true;
    }
    case KVAX_GPIO_IOCTL_SET_INTR_CB: {
      const auto callback = va_arg(values, KVAX_GPIO_INTR_CB);
      if (!callback || (line.ignited && cfg.callback && callback != cfg.callback)) return false;
      cfg.callback = callback;
      return true;
    }
    case KVAX_GPIO_IOCTL_GET_INTR_CB:
      return give(values, cfg.callback);
    case KVAX_GPIO_IOCTL_SET_INTR_ARG: {
      void* argument = va_arg(values, void*);
      if (!argument || (line.ignited && cfg.callback && argument != cfg.argument)) return false;
      cfg.argument = argument;
      return true;
    }
    case KVAX_GPIO_IOCTL_GET_INTR_ARG:
      return give(values, cfg.argument);
    case KVAX_GPIO_IOCTL_SET_INTR_TRIGGER:
      return set_trigger(line, va_arg(values, uint32_t));
    case KVAX_GPIO_IOCTL_SET_INTR_COUNT:
      cfg.counter = va_arg(values, uint32_t);
      return true;
    default:
      return false;
  }
}

bool serve(Line& line, int32_t request, va_list values) {
  for (const NumberSetting& read : kNumberReads) {
    if (read.request == request) return give(values, line.cfg.*read.field);
  }
  for (const NumberSetting& write : kPinWrites) {
    if (write.request == request) return reconfigure(line, write.field, va_arg(values, uint32_t));
  }
  return serve_interrupt(line, request, values);
}

// The interrupt part of a whole configuration, by the state that the record asks for. The line
// holds the record's fields already; `previous` is what it held before.
bool apply_interrupt(Line& line, const KVAX_GPIO_CFG& wanted, const KVAX_GPIO_CFG& previous) {
  switch (wanted.state) {
    case KVAX_GPIO_INTR_ON:
      return !line.ignited && register_interrupt(line);
    case KVAX_GPIO_INTR_OFF:
      deregister_interrupt(line);
      return true;
    case KVAX_GPIO_INTR_KEEP:
      if (!line.ignited) return true;
      if (wanted.type != KVAX_GPIO_CALL) return false;
      if (wanted.callback != previous.callback) {
        KVAX_TRACE_ERROR("set_gpio_register_interrupt handle_gpio->cfg.cfg_intr.cb_fn != NULL");
        return false;
      }
      if (previous.callback && wanted.argument != previous.argument) {
        KVAX_TRACE_ERROR("set_gpio_register_interrupt handle_gpio->cfg.cfg_intr.arg_cb != NULL");
        return false;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace kvax::gpio

using namespace kvax;
using namespace kvax::gpio;

int32_t kvax_gpio_open(const char* name, int32_t, ...) {
  const auto number = line_number(name);
  if (!number) return -1;
  const ScopedLock lock(lines);
  if (!initialise()) return -1;
  if (lines.find_if([&](const Line& each) { return each.number == *number; })) return -1;
  const int32_t handle = handles_made++ % (INT32_MAX - 1) + 1;
  Line* line = lines.emplace(handle, *number, chip::Pin{(*family.pins)[*number]});
  if (!line) {
    if (lines.empty()) uninitialise();
    return -1;
  }
  return handle;
}

int32_t kvax_gpio_close(int32_t handle) {
  const ScopedLock lock(lines);
  auto line = find(handle);
  if (!line) return -1;
  deregister_interrupt(*line);
  const Line* closing = line.get();
  line.release();  // A close waits for every Use of the line, this one too.
  lines.remove(closing);
  if (lines.empty()) uninitialise();
  return 0;
}

int32_t kvax_gpio_ioctl(int32_t handle, int32_t request, ...) {
  const ScopedLock lock(lines);
  const auto line = find(handle);
  if (!line) return -1;
  va_list values;
  va_start(values, request);
  const bool done = serve(*line, request, values);
  va_end(values);
  return done ? 0 : -1;
}

int32_t kvax_gpio_read(int32_t handle, uint32_t* value) {
  const ScopedLock lock(lines);
  const auto line = find(handle);
  if (!line || !value || line->cfg.direction != KVAX_GPIO_INPUT) return -1;
  const auto level = chip::read(line->pin);
  if (!level) return -1;
  *value = *level ? 1 : 0;
  return 0;
}

int32_t kvax_gpio_write(int32_t handle, uint32_t value) {
  const ScopedLock lock(lines);
  const auto line = find(handle);
  if (!line || line->cfg.direction != KVAX_GPIO_OUTPUT) return -1;
  return chip::write(line->pin, value == 1) ? 0 : -1;
}

int32_t kvax_gpio_get_cfg(int32_t handle, KVAX_GPIO_CFG* config) {
  const ScopedLock lock(lines);
  const auto line = find(handle);
  if (!line || !config) return -1;
  *config = line->cfg;
  config->state = line->ignited ? KVAX_GPIO_INTR_ON : KVAX_GPIO_INTR_OFF;
  return 0;
}

int32_t kvax_gpio_set_cfg(int32_t handle, const KVAX_GPIO_CFG* config) {
  const ScopedLock lock(lines);
  const auto line = find(handle);
  if (!line || !config || !configure_pin(*line, config->direction, config->pull, config->drive)) {
    return -1;
  }
  const KVAX_GPIO_CFG previous = line->cfg;
  line->cfg = *config;
  if (apply_interrupt(*line, *config, previous)) return 0;
  // The pin keeps its new direction, pull and drive; the interrupt part stays as it was.
  line->cfg = previous;
  line->cfg.direction = config->direction;
  line->cfg.pull = config->pull;
  line->cfg.drive = config->drive;
  return -1;
}

int32_t kvax_gpio_apply_config_items(KVAX_GPIO_CFG* config, uint32_t count,
                                     const uint32_t* requests, const uintptr_t* values) {
  if (!config || !requests || !values) return 0;
  config->state = KVAX_GPIO_INTR_KEEP;
  int32_t known = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const auto value = static_cast<uint32_t>(values[i]);
    switch (requests[i]) {
      case KVAX_GPIO_IOCTL_SET_DIR:
        config->direction = value;
        break;
      case KVAX_GPIO_IOCTL_SET_PULL:
        config->pull = value;
        break;
      case KVAX_GPIO_IOCTL_SET_DRIVE:
        config->drive = value;
        break;
      case KVAX_GPIO_IOCTL_SET_INTR_TRIGGER:
        config->trigger = value;
        break;
      case KVAX_GPIO_IOCTL_SET_INTR_CB:
        config->callback = reinterpret_cast<KVAX_GPIO_INTR_CB>(values[i]);
        break;
      case KVAX_GPIO_IOCTL_SET_INTR_ARG:
        config->argument = reinterpret_cast<void*>(values[i]);
        break;
      case KVAX_GPIO_IOCTL_SET_INTR_COUNT:
        config->counter = value;
        break;
      case KVAX_GPIO_IOCTL_SET_INTR_TYPE:
        config->type = value;
        break;
      case KVAX_GPIO_IOCTL_INIT_INTR:
        config->state = KVAX_GPIO_INTR_ON;
        break;
      case KVAX_GPIO_IOCTL_DEINIT_INTR:
        config->state = KVAX_GPIO_INTR_OFF;
        break;
      default:
        known = 0;
    }
  }
  return known;
}

int32_t kvax_gpio_multi_ioctl(int32_t handle, uint32_t count, ...) {
  constexpr uint32_t kMaxItems = 16;
  if (count > kMaxItems) return -1;
  uint32_t requests[kMaxItems] = {};
  uintptr_t values[kMaxItems] = {};
  va_list arguments;
  va_start(arguments, count);
  for (uint32_t i = 0; i < count; ++i) requests[i] = va_arg(arguments, uint32_t);
  for (uint32_t i = 0; i < count; ++i) values[i] = va_arg(arguments, uintptr_t);
  va_end(arguments);
  KVAX_GPIO_CFG config;
  if (kvax_gpio_get_cfg(handle, &config) != 0) return -1;
  if (kvax_gpio_apply_config_items(&config, count, requests, values) != 1) return -1;
  return kvax_gpio_set_cfg(handle, &config);
}
