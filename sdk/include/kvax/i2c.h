// Devices on the modem's I2C bus, "/dev/I2C-" followed by the device address in decimal. Each
// transfer is run by the modem, and waits for it.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

enum { KVAX_I2C_SET_CFG = 0, KVAX_I2C_GET_CFG = 1, KVAX_I2C_MAX_READ = 16 };

typedef struct {
  uint8_t sda;
  uint8_t scl;
  uint8_t reg;  // Where transfers start.
} KVAX_I2C_CFG;

// A handle, or -1. One handle per device address.
int32_t kvax_i2c_open(const char* name, int32_t flags, ...);
int32_t kvax_i2c_close(int32_t handle);
int32_t kvax_i2c_ioctl(int32_t handle, int32_t request, KVAX_I2C_CFG* config);
// Gives the bytes read, at most KVAX_I2C_MAX_READ, or -1.
int32_t kvax_i2c_read(int32_t handle, void* buffer, uint32_t length);
// Gives the length, or -1.
int32_t kvax_i2c_write(int32_t handle, const void* data, uint32_t length);

KVAX_END_DECLS
