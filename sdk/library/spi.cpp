#include "kvax/spi.h"

#include "library/call.h"
#include "records/spi.h"

using namespace kvax::rm;
using namespace kvax::rm::spi;

int32_t kvax_spi_open(const char* name, int32_t flags, ...) {
  return open_device(kOpen, {.path = name, .flags = flags});
}

int32_t kvax_spi_close(int32_t handle) { return close_device(kClose, handle); }

int32_t kvax_spi_ioctl(int32_t handle, int32_t request, void* value) {
  return call(kIoctl, {.handle = to_word(handle), .request = request, .value = value});
}

int32_t kvax_spi_read(int32_t handle, void* buffer, uint32_t length) {
  return call(kRead, {.handle = to_word(handle), .length = length, .data = buffer});
}

int32_t kvax_spi_write(int32_t handle, const void* data, uint32_t length) {
  return call(kWrite, {.handle = to_word(handle), .length = length, .data = data});
}

int32_t kvax_spi_write_read(int32_t handle, const void* data, void* buffer, uint32_t length) {
  return call(kWriteRead,
              {.handle = to_word(handle), .length = length, .data = data, .buffer = buffer});
}
