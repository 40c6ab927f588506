// The interpreter behind SECURE_MS_ID: runs a list of tag-length-value elements over sixteen buffer
// slots, so that the firmware can work with keys and stored items without seeing them.
#pragma once

#include "bytes.h"

namespace trezlet {

// Returns 0 when the whole program ran, and otherwise the code that stopped it. Elements that hold
// an item or an IV may be changed in place.
uint32_t secure_ms_run(MutableBytes program, MutableBytes output);

}  // namespace trezlet
