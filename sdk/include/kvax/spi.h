// Devices on the SPI masters: "/dev/spidev" followed by "BUS.CHIP_SELECT" (bus 1 to 6, chip
// select 0 to 6). "/dev/spidev" alone is bus 5, chip select 0.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

enum { KVAX_SPI_MIN_FREQUENCY = 960000 };

// After each transfer, when set: (the firmware's number for the device, as a pointer, event 0, 4,
// the driver's 32-bit status, context). It runs on a firmware task.
typedef struct {
  uint32_t shift_mode;
  uint32_t cs_polarity;
  uint32_t cs_mode;
  uint32_t byte_order;  // Its low byte.
  KVAX_IND_CALLBACK callback;
  void* context;
  uint32_t frequency;  // In Hz.
  uint8_t bits_per_word;
  uint8_t cs_clock_delay;  // In cycles.
  uint8_t inter_word_delay;
  uint8_t loopback;
} KVAX_SPI_CFG;

// Every request takes a pointer: to a KVAX_SPI_CFG for the first two, to the field otherwise.
typedef enum {
  KVAX_SPI_SET_CFG = 0,
  KVAX_SPI_GET_CFG = 1,
  KVAX_SPI_SET_SHIFT_MODE = 2,
  KVAX_SPI_GET_SHIFT_MODE = 3,
  KVAX_SPI_SET_CS_POLARITY = 4,
  KVAX_SPI_GET_CS_POLARITY = 5,
  KVAX_SPI_SET_CS_MODE = 6,
  KVAX_SPI_GET_CS_MODE = 7,
  KVAX_SPI_SET_BYTE_ORDER = 8,
  KVAX_SPI_GET_BYTE_ORDER = 9,
  KVAX_SPI_SET_CALLBACK = 10,
  KVAX_SPI_GET_CALLBACK = 11,
  KVAX_SPI_SET_CONTEXT = 12,
  KVAX_SPI_GET_CONTEXT = 13,
  KVAX_SPI_SET_FREQUENCY = 14,
  KVAX_SPI_GET_FREQUENCY = 15,
  KVAX_SPI_SET_BITS_PER_WORD = 16,
  KVAX_SPI_GET_BITS_PER_WORD = 17,
  KVAX_SPI_SET_CS_CLOCK_DELAY = 18,
  KVAX_SPI_GET_CS_CLOCK_DELAY = 19,
  KVAX_SPI_SET_INTER_WORD_DELAY = 20,
  KVAX_SPI_GET_INTER_WORD_DELAY = 21,
  KVAX_SPI_SET_LOOPBACK = 22,
  KVAX_SPI_GET_LOOPBACK = 23
} KVAX_SPI_IOCTL_E;

int32_t kvax_spi_open(const char* name, int32_t flags, ...);
int32_t kvax_spi_close(int32_t handle);
int32_t kvax_spi_ioctl(int32_t handle, int32_t request, void* value);
// Each gives the length, or -1.
int32_t kvax_spi_read(int32_t handle, void* buffer, uint32_t length);
int32_t kvax_spi_write(int32_t handle, const void* data, uint32_t length);
int32_t kvax_spi_write_read(int32_t handle, const void* data, void* buffer, uint32_t length);

KVAX_END_DECLS
