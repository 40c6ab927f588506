// The firmware's own answer. A program asks the dispatcher for it (sdk/library/os.cpp), so that
// the period it is told is the firmware's whatever build of the library it carries.
#include "kvax/os/core/object.h"

float kvax_os_getTickPeriodMs() { return kvax::core::kMsPerTick; }
