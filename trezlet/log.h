// The application's log, which the firmware drains after every command. It ends up in the
// firmware's trace, so nothing secret may go into it.
#pragma once

#include "bytes.h"

namespace trezlet {

constexpr size_t kLogSize = 2048;

// The level does not filter.
enum class LogLevel { kDebug = 0, kError = 8 };

[[gnu::format(printf, 2, 3)]] void kvax_qsee_log(LogLevel level, const char* format, ...);

// Moves the text, with a terminator, into `out` and returns its length.
uint32_t kvax_get_log(MutableBytes out);

}  // namespace trezlet

// Two forms of line, each of which names the calling function.
#define TZ_LOG(level, format, ...) \
  kvax_qsee_log(LogLevel::level, "[TZA] %s: " format, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define TZ_LOG_FUNCTION(level, format, ...)                      \
  kvax_qsee_log(LogLevel::level, "[TZA] Function: {%s} " format, \
                __func__ __VA_OPT__(, ) __VA_ARGS__)

// A failure and its place. The calling file defines kSourceName.
#define TZ_ERROR(format, ...) \
  TZ_LOG(kError, format " [ File %s Line %d ]" __VA_OPT__(, ) __VA_ARGS__, kSourceName, __LINE__)

// The same, as an operation's result: `return TZ_FAILED("Invalid Key");`
#define TZ_FAILED(...) (TZ_ERROR(__VA_ARGS__), Result::kFailed)
#define TZ_BAD_ARGUMENT(...) (TZ_ERROR(__VA_ARGS__), Result::kBadArgument)
