// The text of the value files. An instance file has a line "RESOURCE_INSTANCE=value" for each
// resource instance, and an object list a line "OBJECT_INSTANCE" for each saved instance.
//
// A value that a line cannot hold as it is gets written as "{hex}" and its bytes in hexadecimal;
// a secret as "{sealed}" and its encrypted bytes likewise.
#pragma once

#include <optional>
#include <string_view>

#include "lwm2m/client/object.h"

namespace lwm2m {

inline constexpr std::string_view kLineEnd = "\r\n";

struct IdPair {
  int32_t first;
  int32_t second;
};

// "3_0", as in the name of an instance file.
std::optional<IdPair> parse_id_pair(std::string_view text);

// Goes through the text of an object list, past blank lines.
class ListReader {
 public:
  explicit ListReader(std::string_view text) : rest_(text) {}

  // Nothing at the end, and at a line that is not an instance.
  std::optional<Path> next();
  bool malformed() const { return malformed_; }

 private:
  std::string_view rest_;
  bool malformed_ = false;
};

struct FileEntry {
  int32_t resource;
  int32_t resource_instance;
  std::string_view text;  // With any lines that follow and begin no entry of their own.
};

// Goes through the text of an instance file.
class EntryReader {
 public:
  explicit EntryReader(std::string_view text) : rest_(text) {}

  // Nothing at the end, and when the file does not begin with an entry.
  std::optional<FileEntry> next();
  bool malformed() const { return !rest_.empty(); }

 private:
  std::string_view rest_;
};

// The text of the first entry for instance 0 of a resource.
std::optional<std::string_view> find_entry(std::string_view file, int32_t resource);

// Each appends a whole line. False when memory is short or a number has no such length.
bool append_entry(Value& file, const FileEntry& entry);
bool append_value_entry(Value& file, const Path& path, ResourceType type, ValueView value);
bool append_sealed_entry(Value& file, const Path& path, util::Bytes sealed);

// False for a text that is no value of this type.
bool parse_value(ResourceType type, std::string_view text, Value& value);
bool is_sealed(std::string_view text);
bool parse_sealed(std::string_view text, Value& sealed);

bool append_hex(Value& text, util::Bytes bytes);

}  // namespace lwm2m
