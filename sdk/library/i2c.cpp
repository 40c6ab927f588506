#include "kvax/i2c.h"

#include "library/call.h"
#include "records/i2c.h"

using namespace kvax::rm;
using namespace kvax::rm::i2c;

int32_t kvax_i2c_open(const char* name, int32_t flags, ...) {
  return open_device(kOpen, {.path = name, .flags = flags});
}

int32_t kvax_i2c_close(int32_t handle) { return close_device(kClose, handle); }

int32_t kvax_i2c_ioctl(int32_t handle, int32_t request, KVAX_I2C_CFG* config) {
  return call(kIoctl, {.handle = to_word(handle), .request = request, .config = config});
}

int32_t kvax_i2c_read(int32_t handle, void* buffer, uint32_t length) {
  return call(kRead, {.handle = to_word(handle), .length = length, .data = buffer});
}

int32_t kvax_i2c_write(int32_t handle, const void* data, uint32_t length) {
  return call(kWrite, {.handle = to_word(handle), .length = length, .data = data});
}
