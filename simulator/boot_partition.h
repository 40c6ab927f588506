// Which partition the boot loader starts "apps" from, by the update's state record.
#pragma once

namespace simulator {

// "0:APPS", or "0:APPS_BACKUP" while an update rewrites "0:APPS" or puts it back: phases under way
// that have not yet asked for the updated apps, or the restore after a failed one.
const char* apps_partition();

}  // namespace simulator
