// The request dispatcher: where the calls of customer programs enter the firmware. It runs on the
// calling program's thread.
#pragma once

#include "pondrix/rm/family.h"

namespace pondrix {

// Starts the support tasks and takes the programs' requests from then on. The families must last.
bool start_dispatcher(std::span<const Family* const> families);

int32_t kvax_rm_request_entry(EntryKind kind, const Receiver* receiver, KVAX_RM_REQUEST* record);

// Leaves nothing behind that points into the program. The module manager calls it at a stop.
void release_program(platform::ProgramId program);

}  // namespace pondrix
