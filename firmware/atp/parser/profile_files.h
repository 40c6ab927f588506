// How profile parameters are stored. A file holds the flags, the default, then the value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "kvax/atp.h"
#include "util/text.h"

namespace atp::profile {

inline constexpr char kStoredFolder[] = "nv/item_files/varlo/profile";
inline constexpr char kCurrentFolder[] = "nv/item_files/varlo/profile/current";
inline constexpr unsigned kStoredCount = 2;

using Path = util::FixedText<63>;

Path stored_path(std::string_view name, unsigned instance, unsigned profile);
Path current_path(std::string_view name, unsigned instance);

struct StoredName {
  std::string_view parameter;
  unsigned instance;
  unsigned profile;
};

// Takes "nKset_21" apart; nothing for the name of any other kind of file.
std::optional<StoredName> parse_stored_name(std::string_view file_name);

struct Record {
  uint8_t flags;
  util::Bytes default_value;
  util::Bytes value;
};

using RecordBuffer = std::array<uint8_t, 1 + 2 * KVAX_ATP_PARAM_SIZE_MAX>;

std::optional<Record> read_record(const Path& path, RecordBuffer& buffer);
bool write_record(const Path& path, const Record& record);

// Makes the folders and empties that of the current values.
bool prepare_folders();

// The byte that says which stored profile is loaded at start.
std::optional<uint8_t> read_active(unsigned instance);
bool write_active(unsigned instance, uint8_t value);

}  // namespace atp::profile
