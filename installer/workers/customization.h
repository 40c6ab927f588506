// Applying the package's customisation bundles. A module with a factory partition stores each in
// the slot of one firmware variant; one without takes the only bundle as a CNV.
#pragma once

#include "installer/module/session.h"
#include "installer/package/package.h"

namespace wzk {

constexpr char kRebootFailed[] = "cannot reboot the modem!";

// 0, or 0x200 to 0xD00 plus the failing worker's code.
int applySkuCustomization(Session& session, const Toc& toc);

}  // namespace wzk
