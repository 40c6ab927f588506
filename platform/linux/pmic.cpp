// The power-management chip, and the time service, which is an offset from the chip's clock.
//
// Control commands:
//   fault pmic N [COUNT]     accesses to the clock fail
//   pmic                     "triggers=0x.. rtc=SECONDS alarm=SECONDS|none"
//   calendar [SECONDS]       gives or sets the calendar time, in seconds since 1970
#include "platform/pmic.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/calendar.h"
#include "platform/diag.h"
#include "platform/kernel.h"
#include "platform/linux/board.h"
#include "platform/linux/file_modes.h"
#include "platform/linux/storage.h"

namespace platform {
namespace {

namespace chrono = std::chrono;

constexpr int64_t kMsPerSecond = 1000;
constexpr int kEpochYear = 1980;

// What the backup battery keeps. It is DIR/pmic.bin, mapped, so that a power cut loses nothing;
// only the host that wrote it reads it.
struct Retained {
  int64_t rtc_ms;   // At the last reading.
  int64_t host_ms;  // The host's time then; 0 in a new module.
  int64_t calendar_offset_ms;
  uint32_t alarm;
  uint8_t alarm_set;
  uint8_t power_on_triggers;
};

int64_t host_time_ms() {
  return chrono::floor<chrono::milliseconds>(chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

Retained& map_retained() {
  const int file =
      ::open((host::folder() / "pmic.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, host::kFileMode);
  void* memory = MAP_FAILED;
  if (file >= 0 && ::ftruncate(file, sizeof(Retained)) == 0) {
    memory = ::mmap(nullptr, sizeof(Retained), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  if (memory == MAP_FAILED) fatal_error("cannot keep the PMIC's state");
  ::close(file);
  return *static_cast<Retained*>(memory);
}

// The clock follows the kernel's while the module is on, and the host's since its last reading
// before that, so it never runs backwards at any speed.
class Chip {
 public:
  Chip() : state(map_retained()) {
    const int64_t now = host_time_ms();
    if (state.host_ms == 0) {
      state.host_ms = now;
      state.calendar_offset_ms = now - kGpsEpoch * kMsPerSecond;
    }
    rtc_at_power_on_ = state.rtc_ms + std::max<int64_t>(now - state.host_ms, 0) - uptime();
  }

  int64_t rtc_ms() {
    state.host_ms = host_time_ms();
    return state.rtc_ms = rtc_at_power_on_ + uptime();
  }
  uint32_t rtc_seconds() { return static_cast<uint32_t>(rtc_ms() / kMsPerSecond); }

  Retained& state;

 private:
  static int64_t uptime() { return static_cast<int64_t>(uptime_ms()); }

  int64_t rtc_at_power_on_;
};

Chip& chip() {
  static Chip instance;
  return instance;
}

host::OperationCounter accesses;

std::optional<host::Reply> show_chip(host::Arguments&) {
  const Retained& state = chip().state;
  const auto triggers = static_cast<char>(state.power_on_triggers);
  return host::Reply{true, "triggers=0x" + host::to_hex({&triggers, 1}) +
                               " rtc=" + std::to_string(chip().rtc_seconds()) + " alarm=" +
                               (state.alarm_set ? std::to_string(state.alarm) : "none")};
}

std::optional<host::Reply> calendar_command(host::Arguments& arguments) {
  if (!arguments.empty()) {
    const auto seconds = arguments.number<uint32_t>();
    if (!seconds || *seconds < kGpsEpoch) return std::nullopt;
    set_gps_time_ms(uint64_t{*seconds - kGpsEpoch} * kMsPerSecond);
  }
  return host::Reply{true, std::to_string(gps_time_ms() / kMsPerSecond + kGpsEpoch)};
}

const host::ControlCommand kCommands[] = {
    {"fault pmic", "N [COUNT]", [](host::Arguments& arguments) { return accesses.arm(arguments); }},
    {"pmic", "", show_chip},
    {"calendar", "[SECONDS]", calendar_command},
};

chrono::year_month_day date_of(const CalendarTime& time) {
  return {chrono::year{time.year}, chrono::month{time.month}, chrono::day{time.day}};
}

}  // namespace

namespace pmic {

bool write_masked(unsigned chip_number, uint16_t address, uint8_t mask, uint8_t value) {
  if (chip_number != 0 || address != kPowerOnTriggerEnable) return false;
  uint8_t& triggers = chip().state.power_on_triggers;
  triggers = static_cast<uint8_t>((triggers & ~mask) | (value & mask));
  return true;
}

std::optional<uint32_t> rtc_seconds() {
  if (accesses.fails_now()) return std::nullopt;
  return chip().rtc_seconds();
}

std::optional<uint32_t> alarm_seconds() {
  if (accesses.fails_now() || !chip().state.alarm_set) return std::nullopt;
  return chip().state.alarm;
}

bool set_alarm(uint32_t seconds) {
  if (accesses.fails_now()) return false;
  chip().state.alarm = seconds;
  chip().state.alarm_set = true;
  return true;
}

bool reset_alarm() {
  if (accesses.fails_now()) return false;
  chip().state.alarm_set = false;
  return true;
}

}  // namespace pmic

uint64_t gps_time_ms() {
  return static_cast<uint64_t>(chip().rtc_ms() + chip().state.calendar_offset_ms);
}

void set_gps_time_ms(uint64_t time) {
  chip().state.calendar_offset_ms = static_cast<int64_t>(time) - chip().rtc_ms();
}

bool is_valid(const CalendarTime& time) {
  return time.year >= kEpochYear && date_of(time).ok() && time.hour < 24 && time.minute < 60 &&
         time.second < 60;
}

uint64_t to_gps_seconds(const CalendarTime& time) {
  const chrono::sys_seconds moment = chrono::sys_days{date_of(time)} + chrono::hours{time.hour} +
                                     chrono::minutes{time.minute} + chrono::seconds{time.second};
  return static_cast<uint64_t>(std::max<int64_t>(moment.time_since_epoch().count() - kGpsEpoch, 0));
}

CalendarTime from_gps_seconds(uint64_t seconds) {
  const chrono::sys_seconds moment{chrono::seconds{seconds + kGpsEpoch}};
  const auto midnight = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date{midnight};
  const chrono::hh_mm_ss clock{moment - midnight};
  return {
      .year = static_cast<uint16_t>(int{date.year()}),
      .month = static_cast<uint8_t>(unsigned{date.month()}),
      .day = static_cast<uint8_t>(unsigned{date.day()}),
      .hour = static_cast<uint8_t>(clock.hours().count()),
      .minute = static_cast<uint8_t>(clock.minutes().count()),
      .second = static_cast<uint8_t>(clock.seconds().count()),
  };
}

}  // namespace platform
