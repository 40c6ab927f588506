// The streaming download: the partition table and the partition images go to the flash programmer.
#pragma once

#include "installer/download/programmer.h"
#include "installer/module/session.h"
#include "installer/package/package.h"

namespace wzk {

// Runs on the port that the Sahara upload left open, and closes it. With the erase settings it
// empties flash or file systems and writes no firmware. Returns 0, or 0x100 to 0x1D00 plus the
// cause.
int DoStreamDownload(Session& session, const Toc& toc, const DownloadLimits& limits);

}  // namespace wzk
