// Where a package may lie: every image header and all the data that its phases apply must be
// covered by the header digest, and the package must end before the blocks at the end of the
// partition that its agents use as scratch space.
#pragma once

#include <cstdint>

#include "fota/update/package.h"
#include "util/bytes.h"

namespace fota::update {

// Reads package bytes from wherever the package is kept.
class PackageSource {
 public:
  virtual bool read(uint64_t offset, util::MutableBytes out) = 0;

 protected:
  ~PackageSource() = default;
};

struct ScratchGeometry {
  uint32_t block_size;      // of the package partition
  uint32_t partition_size;  // of the package partition
  uint32_t ico_block_size;
};

enum class Layout {
  kSound,
  kUnreadable,
  kOutsideDigest,
  kReachesScratch,
  kBadRecord,      // a record that sizes the scratch blocks is cut short or out of range
  kTooManyPhases,  // more than the state record can count
};

// The blocks at the end of the package partition that the customisation agents fill with the
// backup of "0:ICO".
uint32_t customisation_backup_blocks(uint32_t ico_block_size);

// Bytes at the end of the package partition that the phase's agent writes; nothing when its
// records cannot be read or are out of range.
std::optional<uint64_t> scratch_size(PackageSource& package, const ImageHeader& image,
                                     const ScratchGeometry& geometry);

Layout check_layout(PackageSource& package, const UpdatePackageHeader& header,
                    const ScratchGeometry& geometry);

}  // namespace fota::update
