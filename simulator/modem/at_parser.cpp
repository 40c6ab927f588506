#include "simulator/modem/at_parser.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "platform/bridge.h"
#include "platform/linux/control.h"
#include "platform/linux/modem_channel.h"
#include "simulator/modem/at_internal.h"
#include "simulator/modem/service.h"

namespace modem::at {
namespace {

namespace host = platform::host;

constexpr std::string_view kExtendedPrefixes = "+#$^*";
constexpr std::string_view kBasicPrefixes = "&\\%";
constexpr size_t kMaxLine = 8192;

constexpr std::pair<unsigned, const char*> kErrorTexts[] = {
    {3, "operation not allowed"}, {4, "operation not supported"}, {10, "SIM not inserted"},
    {11, "SIM PIN required"},     {30, "no network service"},
};

std::map<std::string, std::function<Result(Command&)>>& commands() {
  static auto& table = *new std::map<std::string, std::function<Result(Command&)>>;
  return table;
}

Port* bridge_ports[platform::bridge::kSlotCount];

std::string upper_case(std::string_view text) {
  std::string upper(text);
  for (char& character : upper) {
    character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  }
  return upper;
}

std::string_view take(std::string_view& text, size_t count) {
  const std::string_view taken = text.substr(0, count);
  text.remove_prefix(taken.size());
  return taken;
}

bool skip(std::string_view& text, std::string_view prefix) {
  take(text, text.find_first_not_of(' '));
  return text.starts_with(prefix) && !take(text, prefix.size()).empty();
}

// Where the text's first `wanted` outside quotes is; its length when there is none.
size_t find_unquoted(std::string_view text, char wanted) {
  bool quoted = false;
  const auto is_wanted = [&](char character) {
    quoted ^= character == '"';
    return character == wanted && !quoted;
  };
  return static_cast<size_t>(std::find_if(text.begin(), text.end(), is_wanted) - text.begin());
}

// These take one command from the line and give its name; none when it is malformed.
std::string take_basic(std::string_view& line, Command& command) {
  const bool prefixed = kBasicPrefixes.find(line.front()) != std::string_view::npos;
  std::string name = upper_case(take(line, prefixed ? 2 : 1));
  command.parameters = split_parameters(take(line, line.find_first_not_of("0123456789")));
  return name;
}

std::string take_extended(std::string_view& line, Command& command) {
  std::string_view text = take(line, find_unquoted(line, ';'));
  if (std::ranges::count(text, '"') % 2 != 0) return {};
  std::string name = upper_case(take(text, text.find_first_of("=? ")));
  if (skip(text, "=")) command.form = Form::kSet;
  if (skip(text, "?")) command.form = command.form == Form::kSet ? Form::kTest : Form::kRead;
  if (command.form == Form::kSet) command.parameters = split_parameters(take(text, text.size()));
  return text.find_first_not_of(' ') == std::string_view::npos ? name : std::string();
}

Result run_commands(Port& port, std::string_view line) {
  for (;;) {
    take(line, line.find_first_not_of(" ;"));
    if (line.empty()) return kOk;
    Command command{port};
    const bool extended = kExtendedPrefixes.find(line.front()) != std::string_view::npos;
    const auto found = commands().find((extended ? take_extended : take_basic)(line, command));
    if (found == commands().end()) return kError;
    const Result result = found->second(command);
    if (result.kind != Result::Kind::kOk) return result;
  }
}

std::string error_text(unsigned code) {
  for (const auto& [known, text] : kErrorTexts) {
    if (known == code && error_mode() == 2) return text;
  }
  return std::to_string(code);
}

std::string result_text(Result result, bool verbose) {
  const auto framed = [verbose](const std::string& word, const std::string& number) {
    return verbose ? "\r\n" + word + "\r\n" : number + "\r";
  };
  switch (result.kind) {
    case Result::Kind::kOk:
      return framed("OK", "0");
    case Result::Kind::kNoCarrier:
      return framed("NO CARRIER", "3");
    case Result::Kind::kCmeError:
      if (error_mode() != 0) return "\r\n+CME ERROR: " + error_text(result.code) + "\r\n";
      [[fallthrough]];
    case Result::Kind::kError:
      return framed("ERROR", "4");
    case Result::Kind::kNone:
      break;
  }
  return {};
}

}  // namespace

Port::Port(Writer writer, std::optional<unsigned> slot) : writer_(std::move(writer)), slot_(slot) {
  host::spawn("modem at", host::kModemPriority, [this] { serve(); });
}

void Port::receive(std::string_view bytes) {
  input_ += bytes;
  arrived_.put(/*ceiling=*/1);
}

std::string Port::read(platform::Ticks timeout) {
  if (input_.empty() && slot_) return host::receive_on_bridge(*slot_, timeout);
  while (input_.empty() && arrived_.get(timeout) == platform::Status::kOk) continue;
  return std::exchange(input_, {});
}

void Port::report(State state) {
  if (state == State::kIdle || state == State::kNoCmux) state_ = State::kIdle;
  if (state == State::kRunning || state == State::kCommand) state_ = State::kRunning;
  if (state == State::kOnline || state == State::kCmux) state_ = State::kOnline;
  if (slot_) indicate_state(*slot_, state);
}

std::string Port::read_line() {
  std::string line;
  size_t end = 0;
  while ((end = line.find('\r')) == std::string::npos) {
    line.resize(std::min(line.size(), kMaxLine));
    line += read();
  }
  unread(std::string_view(line).substr(end + 1));
  return line.substr(0, end);
}

void Port::run(std::string_view line) {
  report(State::kRunning);
  platform::sleep_us(kAnswerDelay);
  const Result result = run_commands(*this, line);
  // In this order, or the next line of a quick host would find the firmware still waiting.
  report(State::kIdle);
  write(result_text(result, verbose));
}

void Port::serve() {
  constexpr std::string_view kAttention = "AT";
  for (;;) {
    const std::string line = read_line();
    const size_t start = upper_case(line).find(kAttention);
    if (start != std::string::npos) run(std::string_view(line).substr(start + kAttention.size()));
  }
}

Port& bridge_port(unsigned slot) { return *bridge_ports[slot]; }

std::optional<unsigned> Command::number(size_t index) const {
  if (index >= parameters.size()) return std::nullopt;
  const std::string& text = parameters[index];
  if (text.find_first_not_of("0123456789 ") != std::string::npos) return std::nullopt;
  return host::Arguments(text).number();
}

void Command::reply(std::string_view line) {
  const bool first = !std::exchange(replied, true);
  port.write((first && port.verbose ? "\r\n" : "") + std::string(line) + "\r\n");
}

void add_command(const std::string& name, std::function<Result(Command&)> handler) {
  commands()[name] = std::move(handler);
}

std::vector<std::string> split_parameters(std::string_view text) {
  std::vector<std::string> parameters;
  for (bool more = !text.empty(); more; more = !take(text, 1).empty()) {
    std::erase(parameters.emplace_back(take(text, find_unquoted(text, ','))), '"');
  }
  return parameters;
}

unsigned& error_mode() {
  static unsigned mode = 0;
  return mode;
}

void start() {
  add_general_commands();
  add_setting_commands();
  for (unsigned slot = 0; slot < platform::bridge::kSlotCount; ++slot) {
    const auto send = [slot](std::string_view bytes) { host::send_on_bridge(slot, bytes); };
    bridge_ports[slot] = new Port(send, slot);
  }
  start_service();
}

}  // namespace modem::at
