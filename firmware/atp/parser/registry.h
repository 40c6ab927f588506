// The commands that run on this processor.
#pragma once

#include <string_view>

#include "kvax/atp.h"
#include "kvax/os/string.h"

struct atp_cmd_entry {
  KVAX_ATP_HANDLE owner;
  kvax::String name;  // In upper case.
  uint16_t flags;
  KVAX_IND_CALLBACK callback;
  void* user;
  // An entry outlives its registration while its command runs, but is not called any more.
  bool registered = true;
};

// Null when there is none. The name may be in either case.
kvax::SharedPtr<atp_cmd_entry> _kvax_find_command(std::string_view name);
