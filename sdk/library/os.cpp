// The one call of the os family that a program makes to the firmware; its other OS calls run
// inside the program.
#include "kvax/os.h"

#include "library/call.h"
#include "records/os.h"

using namespace kvax::rm;

float kvax_os_getTickPeriodMs() { return call(os::kTickPeriod, {}); }
