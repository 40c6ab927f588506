// Simple-AT: a named command module that remembers which port spoke to it last, and its utilities.
#pragma once

#include <span>
#include <string_view>

#include "atp/parser/atptask.h"
#include "kvax/trace.h"

struct SIMPLE_AT_HANDLE;
using SIMPLE_AT_CMD = atp::AtCommand;

// The name, of at most 32 characters, names the task too. Null when any command was refused.
SIMPLE_AT_HANDLE* simple_at_init(const char* name, std::span<const SIMPLE_AT_CMD> commands);

// To the instance of the module's last command; before the first, to all.
KVAX_RESULT_E simple_at_send_urc(const SIMPLE_AT_HANDLE* module, const char* text);

// Ends the command with "+CME ERROR". The format may be null; the text is cut to what is allowed.
[[gnu::format(printf, 4, 5)]] KVAX_RESULT_E simple_at_release_cmee(const SIMPLE_AT_HANDLE* module,
                                                                   atp::Command command,
                                                                   int16_t code, const char* format,
                                                                   ...);

// The value is 0 when these fail.
KVAX_RESULT_E simple_at_get_echo(atp::Command command, int32_t& value);
KVAX_RESULT_E simple_at_get_cmee(atp::Command command, int32_t& value);

// Traces under a module's name.
[[gnu::format(printf, 3, 4)]] void simple_at_trace(const char* name, KVAX_TRACE_LEVEL_E level,
                                                   const char* format, ...);

// "SET", "READ", ...; null for a number that is no type.
const char* simple_at_type_name(unsigned type);

// ---- Parameters

enum class SimpleAtConversion { kOk = 0, kOverflow = -1, kNoDigits = -2, kBadCharacter = -4 };

SimpleAtConversion simple_at_to_int32(std::string_view text, int32_t& value);
SimpleAtConversion simple_at_to_uint32(std::string_view text, uint32_t& value);
SimpleAtConversion simple_at_to_uint64(std::string_view text, uint64_t& value);
SimpleAtConversion simple_at_hex_to_uint32(std::string_view text, uint32_t& value);
// A number above 255 overflows.
SimpleAtConversion simple_at_to_uint8(std::string_view text, uint8_t& value);

// What stands between the first quote and the next; a text without quotes stays as it is.
std::string_view simple_at_unquote(std::string_view text);
