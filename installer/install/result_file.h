// The file that closes an installation: PASS, or FAIL with the code and a copy of the log.
#pragma once

#include "installer/module/session.h"

namespace wzk {

// Installs, then tells the user and writes the result file. Returns the installation's code.
int install_and_report(Session& session);

}  // namespace wzk
