// Applies or verifies one image section: checks it against the device, scouts every inner delta,
// and only then lets them write.
#pragma once

#include "fota/delta/sectors.h"

namespace fota::delta {

// Of `flash`, the caller gives the start address and the backup.
Status qx_image_update(Engine& engine, uint64_t section_offset, Flash flash, Operation operation);

// The lines with which image and file-system updates open their logs.
void log_start(const Engine& engine);

}  // namespace fota::delta
