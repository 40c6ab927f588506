// The permissions of what the virtual module keeps on the host: readable by all, written by its
// owner, so that a test or a debugger may look at a module's files while it runs.
#pragma once

#include <sys/types.h>

namespace platform::host {

inline constexpr mode_t kFileMode = 0644;
inline constexpr mode_t kFolderMode = 0755;

}  // namespace platform::host
