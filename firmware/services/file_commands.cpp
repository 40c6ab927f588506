#include "services/file_commands.h"

#include <optional>

#include "platform/bridge.h"
#include "platform/efs.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "services/agent_files.h"
#include "services/file_hooks.h"
#include "services/lwm2m_channel.h"
#include "util/text.h"

namespace {

QmiFsProfileHook profile_hook = nullptr;

}  // namespace

void qmi_fs_set_profile_hook(QmiFsProfileHook hook) { profile_hook = hook; }

namespace services {
namespace {

namespace bridge = platform::bridge;
namespace efs = platform::efs;
namespace sio = platform::sio;

constexpr uint32_t kIdleDelayMs = 100;
// Lets the answer to the command that changes the rate leave at the old one.
constexpr platform::Micros kRateChangeDelay = 100 * platform::kMicrosPerMs;
constexpr char kSkipAgentsFile[] = "lwm2m_dont_start";

CommandOutcome outcome_of(bool done) {
  return done ? CommandOutcome::kDone : CommandOutcome::kFailed;
}

// What follows the one character, whichever it is, that ends a command's prefix.
std::string_view after_separator(std::string_view rest) {
  return rest.substr(rest.empty() ? 0 : 1);
}

// ---- Ports. Each of these commands succeeds if there is any UART at all.

template <typename Action>
CommandOutcome for_each_uart(Action action) {
  bool found = false;
  for (unsigned port = 0; port < bridge::kSlotCount; ++port) {
    if (!sio::is_uart(bridge::device_of(port))) continue;
    action(port);
    found = true;
  }
  return outcome_of(found);
}

void set(unsigned port, sio::Command request, uint32_t value = 0) {
  bridge::ioctl(port, request, value);
}

void set_rate(unsigned port, uint32_t bits_per_second) {
  const uint32_t code = sio::rate_code(bits_per_second);
  uint32_t present = 0;
  if (bridge::ioctl(port, sio::Command::kGetRate, present) && present == code) return;
  platform::sleep_us(kRateChangeDelay);
  set(port, sio::Command::kSetRate, code);
}

void apply_setting(unsigned port, std::string_view setting) {
  if (setting.starts_with("crtscts"))
    return set(port, sio::Command::kSetFlowControl, sio::kFlowHardware);
  if (setting.starts_with("-crtscts"))
    return set(port, sio::Command::kSetFlowControl, sio::kFlowOff);
  const uint32_t rate = util::parse_number<uint32_t>(util::take_until(setting, ' ')).value_or(0);
  if (rate != 0) set_rate(port, rate);
}

template <sio::PortId kDevice>
CommandOutcome configure_uart(std::string_view rest) {
  const std::string_view setting = after_separator(rest);
  if (setting.empty()) return CommandOutcome::kFailed;
  return for_each_uart([setting](unsigned port) {
    if (bridge::device_of(port) == kDevice) apply_setting(port, util::trim(setting));
  });
}

CommandOutcome set_idle_delay(std::string_view) {
  return for_each_uart([](unsigned port) { set(port, sio::Command::kSetIdleDelay, kIdleDelayMs); });
}

CommandOutcome keep_uarts_powered(std::string_view) {
  return for_each_uart([](unsigned port) { set(port, sio::Command::kKeepPowered); });
}

CommandOutcome leave_uarts(std::string_view) {
  return for_each_uart([](unsigned) {});
}

// ---- Power and files

CommandOutcome shut_down(std::string_view) {
  platform::request_power_off();
  return CommandOutcome::kFailed;  // The answer that the modem knows for this command.
}

CommandOutcome qmi_fs_m2m_delete(std::string_view rest) {
  const util::FixedText<efs::kMaxPath> path(after_separator(rest));
  return outcome_of(modem_may_reach(path.view()) && efs::unlink(path.c_str()) == 0);
}

CommandOutcome skip_agents(std::string_view rest) {
  const auto skip =
      rest.starts_with(',') ? util::parse_number<int>(util::trim(rest.substr(1))) : std::nullopt;
  if (skip == 0) {
    return outcome_of(efs::unlink(kSkipAgentsFile) == 0 ||
                      efs::last_error() == efs::Error::kNoEntry);
  }
  if (skip != 1) return CommandOutcome::kFailed;
  const int file = efs::open(kSkipAgentsFile, efs::kWriteOnly | efs::kCreate);
  return outcome_of(file >= 0 && efs::close(file) == 0);
}

// ---- Profiles

std::optional<int> digit_at(std::string_view text, size_t index) {
  return index < text.size() ? util::parse_number<int>(text.substr(index, 1)) : std::nullopt;
}

CommandOutcome restore_profile(std::string_view rest) {
  const auto instance = digit_at(rest, 0);
  return outcome_of(instance && profile_hook &&
                    profile_hook(true, *instance, 0, digit_at(rest, 1) != 0));
}

template <bool kFull>
CommandOutcome reset_profile(std::string_view rest) {
  const auto instance = digit_at(rest, 0);
  const auto profile = digit_at(rest, 1);
  return outcome_of(instance && profile && profile_hook &&
                    profile_hook(false, *instance, *profile, kFull));
}

// ---- LWM2M. The modem expects no answer to a read or an execute that it worded properly.

template <bool (*kAction)(std::string_view)>
CommandOutcome unanswered(std::string_view rest) {
  return kAction(after_separator(rest)) ? CommandOutcome::kNoAnswer : CommandOutcome::kFailed;
}

CommandOutcome configure_agent(std::string_view rest) {
  return outcome_of(lwm2m::configure(after_separator(rest)));
}

struct Command {
  std::string_view prefix;
  CommandOutcome (*run)(std::string_view rest);
};

constexpr Command kCommands[] = {
    {"lwm2m-read", unanswered<lwm2m::select_resource>},
    {"lwm2m-cmd", unanswered<lwm2m::execute_resource>},
    {"lwm2m-cfg", configure_agent},
    {"lwm2m-skip", skip_agents},
    {"echo 100 > /sys/devices/78b1000.uart/power/autosuspend_delay", set_idle_delay},
    {R"(echo "on" > /sys/devices/78b1000.uart/power/control)", keep_uarts_powered},
    {R"(echo "off" > /sys/devices/78b1000.uart/power/control)", leave_uarts},
    {R"(echo "auto" > /sys/devices/78b1000.uart/power/control)", leave_uarts},
    {"stty -F /dev/ttyHS0", configure_uart<sio::kUart1>},
    {"stty -F /dev/ttyHS1", configure_uart<sio::kUart2>},
    {"shutdown -P -h now", shut_down},
    {"m2m-delete", qmi_fs_m2m_delete},
    {"restore profile_", restore_profile},
    {"soft-reset profile_", reset_profile<false>},
    {"ext-reset profile_", reset_profile<true>},
};

}  // namespace

CommandOutcome run_file_command(std::string_view text) {
  for (const Command& command : kCommands) {
    if (text.starts_with(command.prefix)) return command.run(text.substr(command.prefix.size()));
  }
  return CommandOutcome::kFailed;
}

}  // namespace services
