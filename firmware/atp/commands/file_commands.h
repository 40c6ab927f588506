// The file commands: #M2MWRITE, #M2MREAD, #M2MLIST, #M2MDEL, #M2MMKDIR and #M2MRMDIR.
#pragma once

#include "atp/parser/atptask.h"

// False when any of them could not be registered.
bool atp_write_register(KVAX_ATP_HANDLE handle, atp::Module* module, uint16_t flags);

namespace atp {

// The list of customer programs, which uploading and deleting one keep up to date. A name is the
// program's path without "/mod/". Both may wait, and give false on failure.
struct ProgramList {
  bool (*add)(const char* name);  // To be run at start, with no delay, address or arguments.
  bool (*remove)(const char* name);
  // Before its file goes: nothing could stop it later. False when it still runs.
  bool (*stop)(const char* name);
};

void set_program_list(const ProgramList& list);

}  // namespace atp
