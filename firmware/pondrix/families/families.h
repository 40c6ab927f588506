// The families of the customer API. Each is defined in its own file of this folder.
#pragma once

#include "pondrix/rm/family.h"

namespace pondrix {

#define FAMILY(name) extern const Family name;
#include "pondrix/families/families.inc"
#undef FAMILY

// Starts the dispatcher with all of them.
bool serve_programs();

}  // namespace pondrix
