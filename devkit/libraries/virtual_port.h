// The library that offers a virtual COM port to other applications, with the kit on the device's
// side. It may call back on any thread, but never while it holds a lock that its calls take.
#pragma once

#include <cstdint>

#include "devkit/libraries/api.h"

namespace devkit::virtual_port {

// What the application has done to the port.
enum class Event : int32_t {
  kOpened = 0,
  kClosed = 3,
  kDtr = 5,  // these two: 1 or 0
  kRts = 6,
  kBaudRate = 7,
  kControlHandshake = 22,
  kFlowReplace = 30,
};
using EventHandler = void(void* context, Event event, int32_t value);

enum class ListChange : int32_t { kAdded = 2, kRemoved = 3 };
using ListHandler = void(ListChange change, int32_t number);

}  // namespace devkit::virtual_port

// Reports the ports that exist as added before it returns, and every change after that.
DEVKIT_API bool FtVspcWatchPorts(devkit::virtual_port::ListHandler* handler);
DEVKIT_API bool FtVspcCreatePort(int32_t number);
DEVKIT_API bool FtVspcRemovePort(int32_t number);

// A handle, or null if the port is missing or taken. No event comes after FtVspcDetach returns.
DEVKIT_API void* FtVspcAttach(int32_t number, devkit::virtual_port::EventHandler* handler,
                              void* context);
DEVKIT_API bool FtVspcDetach(void* port);

// Takes all the bytes or none.
DEVKIT_API bool FtVspcWrite(void* port, const void* bytes, uint32_t count);
DEVKIT_API bool FtVspcGetInQueueBytes(void* port, uint32_t* count);
DEVKIT_API bool FtVspcRead(void* port, void* buffer, uint32_t size, uint32_t* count);

DEVKIT_API bool FtVspcSetCts(void* port, bool on);
DEVKIT_API bool FtVspcSetDsr(void* port, bool on);
DEVKIT_API bool FtVspcSetRing(void* port, bool on);
DEVKIT_API bool FtVspcSetDcd(void* port, bool on);
