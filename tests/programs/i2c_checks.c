// A small memory on the I2C bus, written and read back by a program.
#include <string.h>

#include "checks.h"
#include "kvax/i2c.h"

static void run_checks(void) {
  static const uint8_t kData[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  static uint8_t too_long[120];
  uint8_t read[KVAX_I2C_MAX_READ + 4] = {0};
  KVAX_I2C_CFG config = {.sda = 2, .scl = 3, .reg = 0x02};
  CHECK(kvax_i2c_open("/dev/I2C-0", 0) == -1 && kvax_i2c_open("/dev/I2C-65536", 0) == -1);
  const int32_t memory = kvax_i2c_open("/dev/I2C-80", 0);
  CHECK(memory > 0 && kvax_i2c_open("/dev/i2c-80", 0) == -1);
  CHECK(kvax_i2c_ioctl(memory, KVAX_I2C_SET_CFG, &config) == 0);
  CHECK(kvax_i2c_ioctl(memory, KVAX_I2C_GET_CFG, NULL) == -1);
  CHECK(kvax_i2c_write(memory, kData, sizeof kData) == sizeof kData);
  CHECK(kvax_i2c_read(memory, read, sizeof kData) == sizeof kData);
  CHECK(memcmp(read, kData, sizeof kData) == 0);
  CHECK(kvax_i2c_read(memory, read, sizeof read) == KVAX_I2C_MAX_READ);
  CHECK(kvax_i2c_write(memory, too_long, sizeof too_long) == -1);
  CHECK(kvax_i2c_read(0x7777, read, 1) == -1);
  CHECK(kvax_i2c_close(memory) == 0 && kvax_i2c_close(memory) == -1);
}
