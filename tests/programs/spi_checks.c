// An SPI loopback from a program, with a completion callback.
#include <string.h>

#include "checks.h"
#include "kvax/spi.h"

enum { PATIENCE_MS = 120000 };

static volatile int completed;
static int32_t device;

static void on_done(void* handle, uint32_t event, uint32_t size, void* status, void* context) {
  CHECK(handle != NULL && event == 0 && size == 4 && *(uint32_t*)status == 0);
  CHECK(context == &completed);
  ++completed;
}

static void run_checks(void) {
  static const uint8_t kSent[] = {0x9F, 0x00, 0x00, 0x42};
  uint8_t received[sizeof kSent] = {0};
  uint32_t frequency = KVAX_SPI_MIN_FREQUENCY - 1;
  KVAX_SPI_CFG config;
  CHECK(kvax_spi_open("/dev/spidev2.7", 0) == -1);
  device = kvax_spi_open("/dev/spidev", 0);
  CHECK(device > 0 && kvax_spi_open("/dev/spidev5.0", 0) == -1);
  CHECK(kvax_spi_ioctl(device, KVAX_SPI_SET_FREQUENCY, &frequency) == -1);
  CHECK(kvax_spi_ioctl(device, KVAX_SPI_GET_CFG, &config) == 0);
  config.loopback = 1;
  config.callback = on_done;
  config.context = (void*)&completed;
  CHECK(kvax_spi_ioctl(device, KVAX_SPI_SET_CFG, &config) == 0);
  CHECK(kvax_spi_write_read(device, kSent, received, sizeof kSent) == sizeof kSent);
  CHECK(memcmp(received, kSent, sizeof kSent) == 0);
  CHECK_WITHIN_MS(PATIENCE_MS, completed == 1);
  CHECK(kvax_spi_write_read(0x7777, kSent, received, sizeof kSent) == -1);
  CHECK(kvax_spi_close(device) == 0 && kvax_spi_close(device) == -1);
}
