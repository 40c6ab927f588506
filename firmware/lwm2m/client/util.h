// Small things that all of the client core uses: its log, lookups, and the parsing of paths.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>

#include "lwm2m/client/client.h"
#include "lwm2m/common/log.h"

namespace lwm2m {

// Set by Lwm2mClient_SetTraceLevel(). The core drops messages of a higher level.
inline int core_trace_threshold = static_cast<int>(LogLevel::kWarning);

#define CORE_LOG(level, ...)                                                           \
  do {                                                                                 \
    if (static_cast<int>(::lwm2m::LogLevel::level) <= ::lwm2m::core_trace_threshold) { \
      LWM2M_LOG(level, __VA_ARGS__);                                                   \
    }                                                                                  \
  } while (false)
#define CORE_ERROR(...) CORE_LOG(kError, __VA_ARGS__)
#define CORE_WARNING(...) CORE_LOG(kWarning, __VA_ARGS__)
#define CORE_INFO(...) CORE_LOG(kInfo, __VA_ARGS__)
#define CORE_DEBUG(...) CORE_LOG(kDebug, __VA_ARGS__)

// The arguments for "%d/%d", "%d/%d/%d" and "%d/%d/%d/%d".
#define IDS2(path) (path).object, (path).instance
#define IDS3(path) IDS2(path), (path).resource
#define IDS4(path) IDS3(path), (path).resource_instance
// The arguments for "%.*s".
#define TEXT(view) static_cast<int>((view).size()), (view).data()

// Logs why a request is refused and gives the code for it.
#define CORE_REFUSAL(code, ...) \
  [&] {                         \
    CORE_ERROR(__VA_ARGS__);    \
    return ::lwm2m::Code::code; \
  }()

// The first row of a table that `matches`, or null.
template <typename Range, typename Predicate>
auto find_where(Range& range, Predicate matches) {
  const auto found = std::find_if(std::begin(range), std::end(range), matches);
  return found == std::end(range) ? nullptr : &*found;
}

// A decimal number from 0 to kMaxId, and nothing else.
std::optional<int32_t> parse_id(std::string_view text);

// "/", "/3", "/3/0" or "/3/0/1".
std::optional<Path> parse_path(std::string_view text);
util::FixedText<27> path_text(const Path& path);

// The number at the front of the text, as the C library reads it.
std::optional<double> parse_real(std::string_view text);

// An attempt timeout of the settings, in milliseconds.
int64_t timeout_ms(uint32_t setting);

}  // namespace lwm2m
