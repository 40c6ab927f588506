// Takes a request to the handler of its command.
#pragma once

#include "bytes.h"

namespace trezlet {

// Returns 10 for a command id out of range and otherwise 0: the outcome is in the response. The
// request is the application's own copy, and may be changed.
int32_t add_nums(MutableBytes request, MutableBytes response);

}  // namespace trezlet
