/*
 * Keeps a table of named commands and runs the one that a line of text asks for. Each
 * ControlCommand enters itself in the table while it is constructed; `control` finds the entry,
 * hands its handler the text after the name and turns a refusal into a usage reply. Arguments is a
 * cursor over that text, and each read consumes what it returns.
 */
#include "platform/linux/control.h"

#include <algorithm>
#include <map>
#include <utility>

namespace platform::host {
namespace {

struct Command {
  std::string usage;
  CommandHandler handler;
};

// Created by whichever command registers first, since static objects in different source files are
// constructed in no fixed order.
std::map<std::string, Command, std::less<>>& commands() {
  static auto& table = *new std::map<std::string, Command, std::less<>>;
  return table;
}

std::string synopsis(const std::string& name, const Command& command) {
  return command.usage.empty() ? name : name + ' ' + command.usage;
}

const ControlCommand kHelp("help", "", [](Arguments&) {
  std::string text;
  for (const auto& [name, command] : commands()) {
    text += (text.empty() ? "" : "; ") + synopsis(name, command);
  }
  return Reply{.text = text};
});

}  // namespace

void Arguments::skip_blanks() {
  // With only blanks left the search gives npos, and the minimum then removes them all.
  rest_.remove_prefix(std::min(rest_.find_first_not_of(' '), rest_.size()));
}

std::string_view Arguments::word() {
  const std::string_view word = rest_.substr(0, rest_.find(' '));
  rest_.remove_prefix(word.size());
  skip_blanks();
  return word;
}

std::string_view Arguments::rest() { return std::exchange(rest_, {}); }

std::optional<std::string> Arguments::hex() {
  const std::string_view digits = word();
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (const char* pair = digits.data(); pair != digits.data() + digits.size(); pair += 2) {
    unsigned char byte = 0;
    // Both characters must be digits: "0x" stops after the 0 and is refused. A missing word gives
    // an empty string, not a failure.
    if (std::from_chars(pair, pair + 2, byte, 16).ptr != pair + 2) return std::nullopt;
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

std::string to_hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  for (const unsigned char byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 0x0F]};
  return text;
}

ControlCommand::ControlCommand(std::string name, std::string usage, CommandHandler handler) {
  commands()[std::move(name)] = {std::move(usage), std::move(handler)};
}

Reply control(std::string_view line) {
  // The whole line first, then ever fewer words of it.
  for (size_t end = line.size(); end != 0 && end != line.npos; end = line.rfind(' ', end - 1)) {
    const auto found = commands().find(line.substr(0, end));
    if (found == commands().end()) continue;
    Arguments arguments(line.substr(end));
    if (const auto reply = found->second.handler(arguments)) return *reply;
    return {false, "usage: " + synopsis(found->first, found->second)};
  }
  return {false, "unknown command; try help"};
}

}  // namespace platform::host
