// Which of the parser's instances code inside the module drives, in place of a host on a port.
#pragma once

#include <cstdint>

namespace kvax::ati {

// True while a program, or the firmware itself, holds the instance through kvax_ati_init().
bool drives_instance(uint16_t instance);

}  // namespace kvax::ati
