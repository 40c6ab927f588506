#include <cstdlib>

#include "lwm2m/client/util.h"
#include "lwm2m/common/clock.h"

namespace lwm2m {

std::optional<int32_t> parse_id(std::string_view text) {
  return util::parse_number<uint16_t>(text);
}

std::optional<Path> parse_path(std::string_view text) {
  if (text == "/") return Path{};
  if (!text.starts_with('/') || text.ends_with('/')) return std::nullopt;
  text.remove_prefix(1);
  Path path;
  while (!text.empty()) {
    const auto id = parse_id(util::take_until(text, '/'));
    if (!id || path.level() == Level::kResource) return std::nullopt;
    path = path.child(*id);
  }
  return path;
}

util::FixedText<27> path_text(const Path& path) {
  util::FixedText<27> text;
  for (const int32_t id : {IDS4(path)}) {
    if (id != kNoId) text.appendf("/%d", id);
  }
  if (text.empty()) text.append('/');
  return text;
}

std::optional<double> parse_real(std::string_view text) {
  // "%f" of the largest double has 317 characters.
  util::FixedText<320> terminated;
  if (!terminated.assign(text)) return std::nullopt;
  char* end = nullptr;
  const double real = std::strtod(terminated.c_str(), &end);
  if (end == terminated.c_str()) return std::nullopt;
  return real;
}

int64_t timeout_ms(uint32_t setting) {
  return setting < kMsPerSecond ? setting * kMsPerSecond : setting;
}

}  // namespace lwm2m
