// What the module keeps for its own DIAG commands in the modem's part of DIR/modem: backups of
// the NV items, customisation bundles by firmware variant, and the variant switch.
#pragma once

#include <optional>

#include "simulator/diag/cnv.h"

namespace simulator::diag {

inline constexpr int kCustSlots = 5;

std::optional<Bytes> load_state(const char* name);
bool store_state(const char* name, ByteView content);
void erase_state(const char* name);

std::string cust_slot_name(int slot);

// The modem's file system, DIR/modem/efs.
class ModuleFiles;
ModuleFiles& modem_files();
// The application processor's, DIR/efs.
ModuleFiles& apps_files();

}  // namespace simulator::diag
