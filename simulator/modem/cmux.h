// AT+CMUX: the 27.010 multiplexer, basic option, with three channels to the modem's AT parser.
#pragma once

namespace modem::cmux {

void start();

}  // namespace modem::cmux
