// The image and the backup area in sectors, as one delta sees them, over the port's blocks.
#pragma once

#include "fota/delta/files.h"
#include "fota/delta/inner_delta.h"

namespace fota::delta {

// What the deltas of a section share.
struct Flash {
  uint32_t start_address = 0;
  std::span<const uint32_t> backup_offsets;
  File* backup_file = nullptr;  // takes the place of the backup blocks
  bool dry_run = false;
  uint32_t block_size = 0;
  MutableBytes buffer;  // one sector, for whoever needs it just now
};

class Sectors {
 public:
  static constexpr uint32_t kMarkerSize = 6;

  Sectors(Engine& engine, const Flash& flash, const InnerDelta& delta)
      : engine_(engine), flash_(flash), delta_(delta) {}

  bool dry_run() const { return flash_.dry_run; }
  MutableBytes buffer() const { return flash_.buffer; }

  // `image` is the delta's source or its target.
  Status read(const Image& image, uint32_t offset, MutableBytes out) const;
  // Continues `signature` over what the flash holds of the image in a sector. Uses the buffer.
  Status sign(const Image& image, uint32_t sector, uint32_t& signature) const;
  // The same over what the buffer holds.
  uint32_t sign_buffer(const Image& image, uint32_t sector, uint32_t seed = 0) const;
  Status matches_whole(const Image& image, bool& matches) const;
  // Fails if the delta would write beyond the partition, which only the port knows.
  Status probe_extent() const;

  // Writes the buffer.
  Status write_sector(uint32_t sector) const;

  // The bytes of a backup sector that the resume marker leaves for data.
  uint32_t backup_capacity(uint32_t backup) const;
  Status read_backup(uint32_t backup, uint32_t offset, MutableBytes out) const;
  // Writes the buffer, with the marker if it belongs there.
  Status write_backup(uint32_t backup) const;
  // The inner delta that wrote the backup last, if there is a marker.
  Status find_marker(std::optional<uint16_t>& index) const;
  Status erase_internal_sectors() const;

 private:
  enum class Area { kImage, kBackup, kBackupFile };
  struct Place {
    Area area;
    uint32_t address;
  };

  Place backup_place(uint32_t backup, uint32_t offset) const;
  Status read_place(Place place, MutableBytes out) const;
  Status write_block(Place place, MutableBytes block) const;
  Status check_written(Place place, MutableBytes block) const;
  void log_transfer(uint32_t flag, const char* verb, const char* what, uint32_t address,
                    Bytes bytes) const;

  Engine& engine_;
  const Flash& flash_;
  const InnerDelta& delta_;
};

}  // namespace fota::delta
