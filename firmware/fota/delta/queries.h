// Questions about a delta that its headers answer. Nothing is verified and nothing is written.
#pragma once

#include <optional>

#include "fota/delta/update.h"

namespace fota::delta {

// What the first section's header says.
struct DeltaSummary {
  uint32_t delta_version;
  uint32_t scout_version;
  uint32_t buffer_sectors;
  uint32_t sector_size;
  bool read_ahead_off;
  uint32_t old_size;
  uint32_t new_size;
};
std::optional<DeltaSummary> qx_delta_summary(Port& port);

// The sizes leave out a trailing range that the delta excludes.
struct SectionSummary {
  uint32_t old_offset;
  uint32_t old_size;
  uint32_t new_offset;
  uint32_t new_size;
  uint32_t ram_size;
};
// Shortens `sections` to those that it filled.
Status qx_list_sections(const UpdateDeviceData& device, std::span<SectionSummary>& sections);

// Of a delta for a single file system.
Status qx_partition_name(Port& port, std::span<char> name);

}  // namespace fota::delta
