// One delta of an image section: its header, the ranges it works on and where its streams lie.
#pragma once

#include "fota/delta/stream.h"

namespace fota::delta {

struct Range {
  uint32_t begin;
  uint32_t end;
};

// The source or the target. Offsets count from the delta's start sector.
struct Image {
  uint32_t size = 0;
  uint32_t signature = 0;
  uint32_t sectors = 0;
  std::span<Range> excluded;  // from the signatures, in ascending order

  // The length of the unbroken run of excluded bytes at offset 0.
  uint32_t leading_excluded() const;
};

struct InnerDelta {
  // `end` is where the section ends; `start_address` is the partition's.
  Status read(Engine& engine, uint64_t offset, uint64_t end, uint32_t start_address);

  uint32_t sector_size() const { return header.sector_size; }
  uint32_t backup_sectors() const {
    return header.dwNumOfBufferSectors + header.dwNumOfInnrBufferSectors;
  }
  uint32_t address_of_sector(uint32_t sector) const {
    return (start_sector + sector) * sector_size();
  }
  // How many bytes of an image lie in a sector.
  uint32_t bytes_in_sector(const Image& image, uint32_t sector) const {
    return sector < image.sectors ? std::min(sector_size(), image.size - sector * sector_size())
                                  : 0;
  }

  uint16_t index = 0;
  QxDeltaHeader header{};
  uint32_t start_sector = 0;
  Image source;
  Image target;
  std::span<uint16_t> internal_sectors;
  StreamTable streams;
};

}  // namespace fota::delta
