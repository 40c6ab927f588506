// How firmware serves AT commands: a table of handlers, which run on a task of the module's own.
//
//   atp::Result read_level(atp::Command command) {
//     if (command.type() != KVAX_ATP_CMD_READ) return atp::kNotSupported;
//     command.replyf("#LEVEL: %d", level);
//     return atp::kOk;
//   }
//   constexpr atp::AtCommand kCommands[] = {{"#LEVEL", read_level}};
//   atp::start_module(kCommands);
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "kvax/atp.h"

namespace atp {

// How a command ends.
struct Result {
  std::optional<KVAX_ATP_RESULT_E> kind;
  int16_t code = 0;
  const char* text = nullptr;  // Stands for the code under +CMEE=2.
};

constexpr Result cme_error(int16_t code, const char* text = nullptr) {
  return {KVAX_ATP_RESULT_CME_ERROR, code, text};
}

inline constexpr Result kOk{KVAX_ATP_RESULT_OK};
inline constexpr Result kError{KVAX_ATP_RESULT_ERROR};
inline constexpr Result kNotAllowed = cme_error(3);    // For an operation that failed.
inline constexpr Result kNotSupported = cme_error(4);  // For a form that is refused.
inline constexpr Result kNoResult{KVAX_ATP_RESULT_NONE};
// The handler has released the command itself, or somebody will.
inline constexpr Result kPending{};

// The command that runs on an instance. A copy serves to answer later, from any task.
struct Command {
  KVAX_ATP_HANDLE handle = nullptr;
  uint16_t instance = 0;

  const atp_cmd_info& info() const;
  KVAX_ATP_CMD_TYPE_E type() const { return static_cast<KVAX_ATP_CMD_TYPE_E>(info().type); }
  size_t item_count() const { return info().itemNum; }
  // A parameter with its quotes, terminated; empty when there is none.
  std::string_view item(size_t index) const {
    return index < item_count() ? info().item[index] : "";
  }

  // One line of response, which may hold any bytes. False when it was lost.
  bool reply(std::string_view text) const;
  [[gnu::format(printf, 2, 3)]] bool replyf(const char* format, ...) const;

  // Gives the whole line to the modem's parser. Return the result from the handler.
  [[nodiscard]] Result forward() const;
  void release(Result result) const;
};

// It may wait, which holds up the module's other commands.
using Handler = Result (*)(Command command);

// With or without a SIM or its PIN. Bit 2 has no effect.
inline constexpr uint16_t kAlwaysAvailable = 0x7;
inline constexpr uint16_t kNeedsSim = 0;

struct AtCommand {
  const char* name;
  Handler handler;
  uint16_t flags = kAlwaysAvailable;
  Handler delegation = nullptr;  // Called when raw input waits for kvax_atp_rx().
  bool quiet = false;            // simple_at_init() does not trace its registration.
};

// A task, its queue, and the commands that run on it.
class Module;

// Makes a module that lasts until the power goes; null when that fails.
Module* start_module(std::span<const AtCommand> commands);

// Adds commands to a module. False when one was refused; the others are registered all the same.
bool add_commands(Module* module, std::span<const AtCommand> commands);

}  // namespace atp

// A priority or a stack size of 0 stands for the usual one.
KVAX_RESULT_E atptask_init(atp::Module** module, uint16_t priority, uint32_t stack_size);
KVAX_RESULT_E atptask_register_command(KVAX_ATP_HANDLE handle, const char* name, uint16_t flags,
                                       atp::Handler handler, atp::Handler delegation,
                                       atp::Module* module);
// Also deregisters the module's commands.
KVAX_RESULT_E atptask_deinit(atp::Module* module);
