// Applies or verifies one file-system section.
#pragma once

#include "fota/delta/file_updater.h"

namespace fota::delta {

// `only_file`, if given, restricts the update to the entries of that name.
Status qx_fs_update(Engine& engine, uint64_t section_offset, const Folders& folders,
                    Operation operation, const char* only_file);

}  // namespace fota::delta
