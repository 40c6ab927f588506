// The library that reaches the ports of a serial device server. Calls answer 0 for success unless
// something else is said.
#pragma once

#include <cstdint>

#include "devkit/libraries/api.h"

namespace devkit::ip_serial {

// The mode word.
constexpr int kEightBits = 3;  // less one for each bit fewer, down to five
constexpr int kTwoStopBits = 4;
constexpr int kEvenParity = 8;
constexpr int kOddParity = 16;
constexpr int kMarkParity = 24;

constexpr int kNoFlow = 0;
constexpr int kHardwareFlow = 3;
constexpr int kSoftwareFlow = 12;

// The line status.
constexpr int kCtsOn = 1;
constexpr int kDsrOn = 2;
constexpr int kRiOn = 4;
constexpr int kDcdOn = 8;

}  // namespace devkit::ip_serial

DEVKIT_API int nsio_init();
DEVKIT_API int nsio_end();
// The port's id, or a negative number.
DEVKIT_API int nsio_open(const char* address, int port_number, uint32_t timeout_ms);
DEVKIT_API int nsio_close(int port);
DEVKIT_API int nsio_ioctl(int port, int baud_index, int mode);
DEVKIT_API int nsio_flowctrl(int port, int flow);
// The count moved; 0 or less means nothing.
DEVKIT_API int nsio_read(int port, void* buffer, int length);
DEVKIT_API int nsio_write(int port, const void* bytes, int length);
DEVKIT_API int nsio_DTR(int port, int on);
DEVKIT_API int nsio_RTS(int port, int on);
// The line status, or a negative number.
DEVKIT_API int nsio_lstatus(int port);
