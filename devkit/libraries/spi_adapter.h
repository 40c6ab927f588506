// The library of the USB adapter whose serial engine (MPSSE) drives the SPI bus. Every call answers
// a status, 0 for success.
#pragma once

#include <cstdint>

#include "devkit/libraries/api.h"

namespace devkit::spi_adapter {

constexpr uint32_t kOpenByDescription = 2;
constexpr uint8_t kBitModeReset = 0;
constexpr uint8_t kBitModeEngine = 2;
constexpr uint16_t kNoFlowControl = 0;
constexpr uint32_t kPurgeBoth = 3;

}  // namespace devkit::spi_adapter

DEVKIT_API uint32_t FT_OpenEx(const char* description, uint32_t flags, void** adapter);
DEVKIT_API uint32_t FT_Close(void* adapter);
DEVKIT_API uint32_t FT_ResetDevice(void* adapter);
DEVKIT_API uint32_t FT_Purge(void* adapter, uint32_t buffers);
DEVKIT_API uint32_t FT_GetQueueStatus(void* adapter, uint32_t* waiting);
// With a read time-out of 0 it waits for ever, so ask for no more than is waiting.
DEVKIT_API uint32_t FT_Read(void* adapter, void* buffer, uint32_t count, uint32_t* read);
DEVKIT_API uint32_t FT_Write(void* adapter, const void* bytes, uint32_t count, uint32_t* written);
DEVKIT_API uint32_t FT_SetUSBParameters(void* adapter, uint32_t in_size, uint32_t out_size);
DEVKIT_API uint32_t FT_SetChars(void* adapter, uint8_t event, uint8_t event_on, uint8_t error,
                                uint8_t error_on);
DEVKIT_API uint32_t FT_SetTimeouts(void* adapter, uint32_t read_ms, uint32_t write_ms);
DEVKIT_API uint32_t FT_SetLatencyTimer(void* adapter, uint8_t ms);
DEVKIT_API uint32_t FT_SetFlowControl(void* adapter, uint16_t flow, uint8_t xon, uint8_t xoff);
DEVKIT_API uint32_t FT_SetBitMode(void* adapter, uint8_t outputs, uint8_t mode);
DEVKIT_API uint32_t FT_GetBitMode(void* adapter, uint8_t* pins);
