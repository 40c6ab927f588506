// The modem's AT parser. Other parts of the modem add their commands to it:
//
//   at::add_command("+CSQ", [](at::Command& command) {
//     command.reply("+CSQ: " + std::to_string(rssi) + ",99");
//     return at::kOk;
//   });
//
// Control commands:
//   at notices                 gives the LWM2M notices since the power came on, as CODE:TEXT words
//   at line SLOT               gives the line state that the firmware last reported
//   at send SLOT TEXT          sends an unsolicited result of the modem's own
// SLOT is one of the bridge's five, 0 to 4; the firmware gives 0 to the first UART.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "platform/qmi/vendor_at.h"

namespace modem::at {

using State = platform::qmi::vendor::ParserState;
using TypedCode = platform::qmi::vendor::TypedCode;

// One conversation with a host, on a thread of its own. It lasts until the power goes.
class Port {
 public:
  using Writer = std::function<void(std::string_view bytes)>;

  // A port with a bridge slot reports its states to the firmware.
  Port(Writer writer, std::optional<unsigned> slot = std::nullopt);

  // Bytes from the host, for a port without a slot. It does not wait.
  void receive(std::string_view bytes);

  // For handlers that take the port over. read() waits for at least one byte, and gives none when
  // the time is up.
  std::string read(platform::Ticks timeout = platform::kWaitForever);
  void unread(std::string_view bytes) { input_.insert(0, bytes); }
  void write(std::string_view bytes) const { writer_(bytes); }
  void report(State state);

  std::optional<unsigned> slot() const { return slot_; }
  // Idle, running or on-line.
  State state() const { return state_; }

  bool verbose = true;

 private:
  [[noreturn]] void serve();
  std::string read_line();
  void run(std::string_view line);

  Writer writer_;
  std::optional<unsigned> slot_;
  State state_ = State::kIdle;
  std::string input_;
  platform::Semaphore arrived_;
};

// The port behind a bridge slot, which is also the number of the firmware's instance.
Port& bridge_port(unsigned slot);

enum class Form { kSet, kRead, kTest, kExec };

struct Command {
  // Nothing for a parameter that is missing or no decimal number.
  std::optional<unsigned> number(size_t index) const;
  // One line of response.
  void reply(std::string_view line);

  Port& port;
  Form form = Form::kExec;
  std::vector<std::string> parameters;  // Without their quotes. E0 has the one parameter "0".
  bool replied = false;
};

struct Result {
  enum class Kind { kOk, kError, kCmeError, kNoCarrier, kNone };

  Kind kind;
  unsigned code = 0;
};

inline constexpr Result kOk{Result::Kind::kOk};
inline constexpr Result kError{Result::Kind::kError};
inline constexpr Result kNoCarrier{Result::Kind::kNoCarrier};
// Ends the line; the handler has written what the host is to see.
inline constexpr Result kNoResult{Result::Kind::kNone};
constexpr Result cme_error(unsigned code) { return {Result::Kind::kCmeError, code}; }

// The name is in upper case, with its prefix. The handler runs on the port's thread and may wait.
// A later call for the same name replaces it. Static initialisers may call these two.
void add_command(const std::string& name, std::function<Result(Command&)> handler);

// The handler is given what follows the "=", and gives the reply or nothing for an error.
void add_typed_command(TypedCode code,
                       std::function<std::optional<std::string>(std::string_view)> handler);

// Splits at the commas outside quotes, and removes the quotes.
std::vector<std::string> split_parameters(std::string_view text);

void start();

}  // namespace modem::at
