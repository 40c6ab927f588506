// The modem's commands for identity, SIM and function level, and two that loop the host's bytes
// back, through a prompt and in data mode.

#include "platform/linux/control.h"
#include "platform/system.h"
#include "simulator/modem/at_internal.h"
#include "simulator/modem/dms.h"
#include "simulator/modem/nv_store.h"
#include "simulator/modem/uim.h"

namespace modem::at {
namespace {

using qmi::dms::OperatingMode;

constexpr Result kSimNotInserted = cme_error(10);
constexpr Result kSimPinRequired = cme_error(11);
constexpr Result kMemoryFailure = cme_error(23);

// ---- Identity and SIM

Result answer(Command& command, const std::string& text) {
  if (command.form == Form::kTest) return kOk;
  if (command.form != Form::kExec) return kError;
  command.reply(text);
  return kOk;
}

std::string revision() { return identity().version.substr(0, identity().version.find('\r')); }

Result show_product(Command& command) {
  return answer(command, identity().manufacturer + "\r\n" + identity().model + "\r\n" + revision());
}

Result show_imei(Command& command) {
  const auto imei = nv::imei();
  return imei ? answer(command, *imei) : kMemoryFailure;
}

Result show_imsi(Command& command) {
  if (!sim().present()) return kSimNotInserted;
  return sim().ready() ? answer(command, sim().imsi) : kSimPinRequired;
}

Result show_pin_state(Command& command) {
  if (command.form != Form::kRead) return command.form == Form::kTest ? kOk : kError;
  if (!sim().present()) return kSimNotInserted;
  const bool blocked = sim().status.pin1 >= qmi::uim::PinState::kBlocked;
  command.reply(blocked ? "+CPIN: SIM PUK" : sim().ready() ? "+CPIN: READY" : "+CPIN: SIM PIN");
  return kOk;
}

// ---- Function level

constexpr std::pair<unsigned, OperatingMode> kLevels[] = {
    {0, OperatingMode::kLowPower},
    {1, OperatingMode::kOnline},
    {4, OperatingMode::kPersistentLowPower},
};

unsigned present_level() {
  for (const auto& [level, mode] : kLevels) {
    if (mode == operating_mode()) return level;
  }
  return 0;
}

Result set_level(const Command& command) {
  const auto restart = command.parameters.size() == 2 ? command.number(1) : 0U;
  if (command.parameters.size() > 2 || !restart || *restart > 1) return kError;
  for (const auto& [level, mode] : kLevels) {
    if (level != command.number(0)) continue;
    set_operating_mode(mode);
    indicate_function_level(level);
    if (restart == 1U) platform::request_restart();
    return kOk;
  }
  return kError;
}

Result function_level(Command& command) {
  if (command.form == Form::kSet) return set_level(command);
  if (command.form == Form::kExec) return kError;
  command.reply(command.form == Form::kTest ? "+CFUN: (0,1,4),(0,1)"
                                            : "+CFUN: " + std::to_string(present_level()));
  return kOk;
}

// ---- Loops

// What the host sent past the end of its data must not be taken for a command line.
void discard_input(Port& port) {
  platform::sleep_us(kAnswerDelay);
  while (!port.read(platform::kNoWait).empty()) continue;
}

// Takes a text up to Ctrl-Z and shows it in hexadecimal. Escape gives up.
Result loop_text(Command& command) {
  constexpr std::string_view kEnds = "\x1A\x1B";
  if (command.form != Form::kExec) return command.form == Form::kTest ? kOk : kError;
  Port& port = command.port;
  port.report(State::kPromptOpen);
  port.write("\r\n> ");
  std::string text;
  size_t end = 0;
  while ((end = text.find_first_of(kEnds)) == std::string::npos) text += port.read();
  port.report(State::kPromptClosed);
  discard_input(port);
  if (text[end] == kEnds.front()) {
    command.reply("#TEXTLOOP: " + platform::host::to_hex(text.substr(0, end)));
  }
  return kOk;
}

// Sends every byte back, up to and with "+++".
Result loop_data(Command& command) {
  constexpr int kEscapeLength = 3;
  if (command.form != Form::kExec) return command.form == Form::kTest ? kOk : kError;
  Port& port = command.port;
  port.report(State::kOnline);
  port.write("\r\nCONNECT\r\n");
  for (int pluses = 0; pluses < kEscapeLength;) {
    const std::string data = port.read();
    size_t length = 0;
    while (length < data.size() && pluses < kEscapeLength) {
      pluses = data[length++] == '+' ? pluses + 1 : 0;
    }
    port.write(data.substr(0, length));
  }
  discard_input(port);
  port.report(State::kCommand);
  return kNoCarrier;
}

}  // namespace

void add_general_commands() {
  add_command("I", show_product);
  add_command("+CGMI", [](Command& command) { return answer(command, identity().manufacturer); });
  add_command("+CGMM", [](Command& command) { return answer(command, identity().model); });
  add_command("+CGMR", [](Command& command) { return answer(command, revision()); });
  add_command("#CGMR", [](Command& command) { return answer(command, "#CGMR: " + revision()); });
  add_command("+CGSN", show_imei);
  add_command("+CIMI", show_imsi);
  add_command("+CPIN", show_pin_state);
  add_command("+CFUN", function_level);
  add_command("#TEXTLOOP", loop_text);
  add_command("#DATALOOP", loop_data);
}

}  // namespace modem::at
