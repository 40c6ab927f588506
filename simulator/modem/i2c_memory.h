// Small memories on the modem's I2C bus, reached through its typed commands: a write gives the
// pins, the device and register in hexadecimal, the length and the bytes in hexadecimal; a read
// gives the same without the bytes and is answered with them.
//
// Control command: `i2c ADDRESS` gives the first 16 bytes of that device, in hexadecimal.
#pragma once

namespace modem {

void add_i2c_commands();

}  // namespace modem
