// What the client reads out of the server's replies. Replies come from the network: these take
// any text and say when it does not hold what they look for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kvax::ftpc {

// The room for one reply line, with its terminating NUL.
inline constexpr size_t kReplySize = 1024;

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)".
struct PassiveAddress {
  std::array<uint8_t, 4> host;
  uint16_t port;
};
// Six numbers after the first '(' , each up to 255; else nothing.
std::optional<PassiveAddress> parse_passive(std::string_view reply);

// A line whose fourth character is '-' opens a reply of several lines, which ends at the line
// that starts with the same code and a space.
using ClosingPrefix = std::array<char, 4>;
std::optional<ClosingPrefix> closing_prefix(std::string_view first_line);
bool closes(std::string_view line, const ClosingPrefix& prefix);

// "213 <size>".
std::optional<uint32_t> parse_size(std::string_view reply);

// The text between the first double quote and the next, or the end.
std::optional<std::string_view> quoted_path(std::string_view reply);

// What follows the code and its separator, without the line end.
std::string_view reply_text(std::string_view reply);

// Whether the text can stand in a command line: CR or LF would start a command of its own.
bool is_command_safe(std::string_view text);

}  // namespace kvax::ftpc
