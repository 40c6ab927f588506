// The commands for a port's echo and flow control, and for the module's identity. Each of these
// starts a module, once the parser exists.
#pragma once

#include <cstdint>

void app_init_atbase();  // E
void app_init_atamp();   // &K
void app_init_atplus();  // +IFC
void app_init_atm2m();   // #M2MBACKUP, #TID

namespace atp {

// The flag that allows partition backups, which the backup service keeps. Each call opens the
// service and closes it again; false when it could not be reached or refused. #M2MBACKUP uses the
// backup service itself unless another switch is set, as tests do.
struct BackupSwitch {
  bool (*read)(uint8_t* enabled);
  bool (*write)(uint8_t enabled);
};

void set_backup_switch(const BackupSwitch& backup);

}  // namespace atp
