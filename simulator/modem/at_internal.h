// What the files of the modem's AT parser share.
#pragma once

#include "simulator/modem/at_parser.h"

namespace modem::at {

// The +CMEE setting, which holds for all ports.
unsigned& error_mode();

void indicate_state(unsigned slot, State state);
void indicate_function_level(unsigned level);

void start_service();
void add_general_commands();
void add_setting_commands();

}  // namespace modem::at
