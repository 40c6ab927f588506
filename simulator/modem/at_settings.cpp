// The modem's commands for settings and profiles. The profiles and the UARTs are the firmware's,
// so the modem reaches them through the firmware's file service.

#include <algorithm>
#include <iterator>

#include "platform/bridge.h"
#include "platform/efs.h"
#include "platform/qmi/files.h"
#include "simulator/modem/apps_client.h"
#include "simulator/modem/at_internal.h"

namespace modem::at {
namespace {

namespace bridge = platform::bridge;
namespace efs = platform::efs;
namespace files = platform::qmi::files;
namespace sio = platform::sio;
using std::to_string;

constexpr std::string_view kProfileFolder = "/nv/item_files/varlo/profile/";
constexpr std::string_view kCurrentFolder = "/nv/item_files/varlo/profile/current/";
constexpr std::string_view kRateFile = "/nv/item_files/varlo/iprcfg";

// ---- The firmware's files

AppsClient file_service(platform::qmi::Service::kFiles);

template <typename M>
std::optional<typename M::Response> ask(const typename M::Request& request) {
  const auto response = file_service.ask<M>(request);
  return response && response->status == files::Status::kOk ? response : std::nullopt;
}

bool run_on_apps(const std::string& text) { return ask<files::Command>({{text}}).has_value(); }

std::optional<std::vector<uint8_t>> read_file(std::string_view path) {
  const auto file = ask<files::Open>({path, efs::kReadOnly, 0});
  if (!file) return std::nullopt;
  const auto content = ask<files::Read>({file->descriptor, 0});
  ask<files::Close>({file->descriptor});
  if (!content) return std::nullopt;
  return std::vector(content->data.items().begin(), content->data.items().end());
}

bool write_file(std::string_view path, std::span<const uint8_t> content) {
  const auto file = ask<files::Open>({path, efs::kWriteOnly | efs::kCreate, 0});
  if (!file) return false;
  files::Write::Request request{file->descriptor};
  const bool written = request.data.assign(content) && ask<files::Write>(request);
  return ask<files::Close>({file->descriptor}) && written;
}

// The file service has no listing for this folder.
std::vector<std::string> current_files() {
  std::vector<std::string> names;
  efs::Directory* folder = efs::opendir(kCurrentFolder.data());
  if (!folder) return names;
  while (const efs::DirEntry* entry = efs::readdir(folder)) names.emplace_back(entry->name);
  efs::closedir(folder);
  return names;
}

// ---- Basic commands

// The command's number, 0 when it has none; nothing when it is above the limit.
std::optional<unsigned> basic_value(const Command& command, unsigned limit) {
  const auto value = command.parameters.empty() ? 0U : command.number(0);
  return value <= limit ? value : std::nullopt;
}

// Echo and flow control are the firmware's business, but a line that it passes on may hold them.
template <unsigned kLimit>
Result accept_basic(Command& command) {
  return basic_value(command, kLimit) ? kOk : kError;
}

Result accept_flow_control(Command& command) { return command.form == Form::kExec ? kError : kOk; }

Result set_verbose(Command& command) {
  const auto value = basic_value(command, 1);
  if (value) command.port.verbose = value == 1U;
  return value ? kOk : kError;
}

Result error_reporting(Command& command) {
  switch (command.form) {
    case Form::kSet:
      if (command.parameters.size() > 1 || !basic_value(command, 2)) return kError;
      error_mode() = *basic_value(command, 2);
      return kOk;
    case Form::kRead:
      command.reply("+CMEE: " + to_string(error_mode()));
      return kOk;
    case Form::kTest:
      command.reply("+CMEE: (0-2)");
      return kOk;
    default:
      return kError;
  }
}

// ---- Profiles. A port without a slot has none in the firmware.

Result reset_profile(Command& command, const std::string& action) {
  const auto number = basic_value(command, 1);
  if (!number || command.form == Form::kRead) return kError;
  if (command.form == Form::kTest) return kOk;
  command.port.verbose = true;
  const auto slot = command.port.slot();
  return !slot || run_on_apps(action + " profile_" + to_string(*slot) + to_string(*number))
             ? kOk
             : kError;
}

Result store_profile(Command& command) {
  const auto profile = basic_value(command, 1);
  if (!profile) return kError;
  if (!command.port.slot()) return kOk;
  for (const std::string& name : current_files()) {
    if (!name.ends_with('_' + to_string(*command.port.slot()))) continue;
    const auto content = read_file(std::string(kCurrentFolder) + name);
    const std::string stored = std::string(kProfileFolder) + name + to_string(*profile);
    if (!content || !write_file(stored, *content)) return kError;
  }
  return kOk;
}

// ---- +IPR. It is about the port's own UART, or else the first.

unsigned uart_of(const Port& port) {
  return port.slot() && bridge::device_of(*port.slot()) == sio::kUart2 ? 1 : 0;
}

// The firmware would throw the whole file away for one of these codes.
constexpr uint32_t kUnstorableRates[] = {14400, 230400, 460800};

bool can_be_stored(uint32_t rate) {
  return std::ranges::find(kUnstorableRates, rate) == std::end(kUnstorableRates);
}

// Two flag bytes, then two sets of a 16-bit code for each UART.
bool store_rate(unsigned uart, uint32_t code) {
  constexpr uint8_t kUsual = sio::kDefaultRateCode;
  std::vector<uint8_t> content = {0, 0, kUsual, 0, kUsual, 0, kUsual, 0, kUsual, 0};
  if (const auto old = read_file(kRateFile); old && old->size() == content.size()) content = *old;
  for (const unsigned set_offset : {2U, 6U}) {
    content[set_offset + 2 * uart] = static_cast<uint8_t>(code);
  }
  return write_file(kRateFile, content);
}

Result set_rate(const Command& command) {
  const uint32_t rate = command.number(0).value_or(0);
  const uint32_t code = sio::rate_code(rate);
  if (command.parameters.size() != 1 || code == 0) return kError;
  const unsigned uart = uart_of(command.port);
  if (can_be_stored(rate) && !store_rate(uart, code)) return kError;
  return run_on_apps("stty -F /dev/ttyHS" + to_string(uart) + ' ' + to_string(rate)) ? kOk : kError;
}

std::string rate_list() {
  constexpr uint32_t kCodeLimit = 40;
  std::string list;
  for (uint32_t code = 0; code < kCodeLimit; ++code) {
    if (sio::rate_of(code) != 0) list += (list.empty() ? "" : ",") + to_string(sio::rate_of(code));
  }
  return list;
}

Result bit_rate(Command& command) {
  if (command.form == Form::kSet) return set_rate(command);
  if (command.form == Form::kExec) return kError;
  uint32_t code = 0;
  const auto uart = static_cast<sio::PortId>(sio::kUart1 + uart_of(command.port));
  sio::control(uart, sio::Command::kGetRate, code);
  command.reply(command.form == Form::kRead ? "+IPR: " + to_string(sio::rate_of(code))
                                            : "+IPR: (" + rate_list() + ")");
  return kOk;
}

}  // namespace

void add_setting_commands() {
  add_command("E", accept_basic<1>);
  add_command("&K", accept_basic<3>);
  add_command("+IFC", accept_flow_control);
  add_command("V", set_verbose);
  add_command("+CMEE", error_reporting);
  add_command("&F", [](Command& command) { return reset_profile(command, "restore"); });
  add_command("Z", [](Command& command) { return reset_profile(command, "soft-reset"); });
  add_command("#Z", [](Command& command) { return reset_profile(command, "ext-reset"); });
  add_command("&W", store_profile);
  add_command("+IPR", bit_rate);
}

}  // namespace modem::at
