#include <cmath>
#include <limits>
#include <utility>

#include "lwm2m/client/serdes.h"
#include "lwm2m/client/value_format.h"

namespace lwm2m {
namespace {

constexpr std::string_view kHexMark = "{hex}";
constexpr std::string_view kSealedMark = "{sealed}";
constexpr std::string_view kLineBreakers("\r\n\0", 3);

std::optional<IdPair> entry_ids(std::string_view text) {
  constexpr size_t kLongestHead = sizeof "65535_65535=" - 1;
  const size_t equals = text.substr(0, kLongestHead).find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return parse_id_pair(text.substr(0, equals));
}

std::string_view without_line_ends(std::string_view text) {
  return text.substr(0, text.find_last_not_of(kLineEnd) + 1);
}

bool append_head(Value& file, int32_t resource, int32_t resource_instance) {
  return file.append(util::format<24>("%d_%d=", resource, resource_instance).view());
}

bool append_marked_entry(Value& file, const Path& path, std::string_view mark, util::Bytes bytes) {
  return append_head(file, path.resource, path.resource_instance) && file.append(mark) &&
         append_hex(file, bytes) && file.append(kLineEnd);
}

bool needs_escape(std::string_view text) {
  return text.find_first_of(kLineBreakers) != std::string_view::npos || text.starts_with(kHexMark);
}

bool parse_hex(std::string_view text, Value& value) {
  return value.resize(text.size() / 2) && util::decode_hex(text, value.bytes());
}

bool parse_integer(std::string_view text, Value& value) {
  const auto integer = util::parse_number<int64_t>(util::trim(text));
  if (!integer) return false;
  const auto narrow = static_cast<int32_t>(*integer);
  return succeeded(value.set(narrow == *integer ? ValueView::of(narrow) : ValueView::of(*integer)));
}

bool parse_float(std::string_view text, Value& value) {
  const auto real = parse_real(text);
  if (!real) return false;
  if (std::abs(*real) > std::numeric_limits<float>::max()) return succeeded(value.set_float(*real));
  return succeeded(value.set(ValueView::of(static_cast<float>(*real))));
}

}  // namespace

std::optional<IdPair> parse_id_pair(std::string_view text) {
  const auto first = parse_id(util::take_until(text, '_'));
  const auto second = parse_id(text);
  if (!first || !second) return std::nullopt;
  return IdPair{*first, *second};
}

std::optional<Path> ListReader::next() {
  while (!rest_.empty()) {
    std::string_view line = util::trim(util::take_until(rest_, '\n'));
    if (line.empty()) continue;
    const auto ids = parse_id_pair(util::take_until(line, '='));
    if (ids) return Path{ids->first, ids->second};
    malformed_ = true;
    break;
  }
  return std::nullopt;
}

std::optional<FileEntry> EntryReader::next() {
  rest_.remove_prefix(std::min(rest_.find_first_not_of(kLineEnd), rest_.size()));
  const auto ids = entry_ids(rest_);
  if (!ids) return std::nullopt;
  util::take_until(rest_, '=');
  const std::string_view from_value = rest_;
  do {
    util::take_until(rest_, '\n');
  } while (!rest_.empty() && !entry_ids(rest_));
  return FileEntry{ids->first, ids->second,
                   without_line_ends(from_value.substr(0, from_value.size() - rest_.size()))};
}

std::optional<std::string_view> find_entry(std::string_view file, int32_t resource) {
  for (EntryReader reader(file); const auto entry = reader.next();) {
    if (entry->resource == resource && entry->resource_instance == 0) return entry->text;
  }
  return std::nullopt;
}

bool append_hex(Value& text, util::Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t byte) {
    return text.append(util::format<2>("%02X", byte).view());
  });
}

bool append_entry(Value& file, const FileEntry& entry) {
  return append_head(file, entry.resource, entry.resource_instance) && file.append(entry.text) &&
         file.append(kLineEnd);
}

bool append_value_entry(Value& file, const Path& path, ResourceType type, ValueView value) {
  const auto append_text = [&](std::string_view text) {
    return append_entry(file, {path.resource, path.resource_instance, text});
  };
  switch (type) {
    case ResourceType::kString:
    case ResourceType::kOpaque:
      return needs_escape(value.text()) ? append_marked_entry(file, path, kHexMark, value.bytes())
                                        : append_text(value.text());
    case ResourceType::kInteger:
    case ResourceType::kTime:
    case ResourceType::kFloat:
    case ResourceType::kBoolean: {
      const auto text = number_text(type, value);
      return text && append_text(*text);
    }
    default:
      CORE_DEBUG("..... Type %d not supported!!", static_cast<int>(type));
      return append_text("");
  }
}

bool append_sealed_entry(Value& file, const Path& path, util::Bytes sealed) {
  return append_marked_entry(file, path, kSealedMark, sealed);
}

bool parse_value(ResourceType type, std::string_view text, Value& value) {
  switch (type) {
    case ResourceType::kString:
    case ResourceType::kOpaque:
      return text.starts_with(kHexMark) ? parse_hex(text.substr(kHexMark.size()), value)
                                        : succeeded(value.set_text(text));
    case ResourceType::kInteger:
    case ResourceType::kTime:
    case ResourceType::kBoolean:
      return parse_integer(text, value);
    case ResourceType::kFloat:
      return parse_float(text, value);
    default:
      return false;
  }
}

bool is_sealed(std::string_view text) { return text.starts_with(kSealedMark); }

bool parse_sealed(std::string_view text, Value& sealed) {
  return is_sealed(text) && parse_hex(text.substr(kSealedMark.size()), sealed);
}

}  // namespace lwm2m
