// #OTAUPW: a host pushes an update package through its AT port into the package partition. After
// CONNECT the port carries raw bytes; a pause of a second and "+++" end the upload. With the
// value 1 the module sends "#" after every 4096 bytes received.
#pragma once

#include "atp/parser/atptask.h"

// False when the command could not be registered.
bool atp_otaupw_register(KVAX_ATP_HANDLE handle, atp::Module* module, uint16_t flags);
