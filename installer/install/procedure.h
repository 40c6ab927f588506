// The installation: save the module's own data, write the firmware, give the data back, customise,
// write the package's files, and see the module come up again.
#pragma once

#include "installer/module/session.h"

namespace wzk {

// 0, or the failing step's multiple of 0x10000 plus the code of the worker that failed in it.
int installPackage(Session& session);

}  // namespace wzk
