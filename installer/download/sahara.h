// Sahara: the module's boot code asks for the flash programmer piece by piece, and we serve it.
#pragma once

#include "installer/download/streaming.h"
#include "installer/module/session.h"
#include "installer/package/package.h"

namespace wzk {

// Switches the module to download mode, unless it is there already, and serves the programmer.
// Returns 0 or 0x200 to 0x1300 plus the cause, and leaves the port open for the download, whose
// `limits` it learns on the way.
int saharaUpload(Session& session, const Toc& toc, DownloadLimits& limits);

// The transfer by itself. With `assume_hello`, a HELLO that went out before the port was open is
// answered all the same.
int serve_programmer(Channel* channel, const Toc& toc, bool assume_hello);

}  // namespace wzk
