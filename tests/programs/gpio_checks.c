// Pins from a program. Its test drives line 3 (pin 35) from the control socket: three rising edges
// that call back, then three that are only counted.
#include "checks.h"
#include "kvax/gpio.h"

enum { EDGES = 3, PATIENCE_MS = 120000 };

static volatile int calls;
static int32_t line;
static int context;

static void on_edge(int32_t handle, void* argument) {
  CHECK(handle == line && argument == &context);
  ++calls;
}

static void run_checks(void) {
  uint32_t level = 9;
  uint32_t counted = 0;
  CHECK(kvax_gpio_open("/dev/GPIO11", 0) == -1);
  line = kvax_gpio_open("/dev/GPIO3", 0);
  CHECK(line > 0 && kvax_gpio_open("/dev/gpio3", 0) == -1);
  CHECK(kvax_gpio_read(line, &level) == 0 && level == 0);
  CHECK(kvax_gpio_read(line, NULL) == -1);
  CHECK(kvax_gpio_write(line, 1) == -1);
  CHECK(kvax_gpio_read(0x7777, &level) == -1);
  CHECK(kvax_gpio_ioctl(line, KVAX_GPIO_IOCTL_SET_INTR_CB, on_edge) == 0);
  CHECK(kvax_gpio_ioctl(line, KVAX_GPIO_IOCTL_INIT_INTR, &context) == 0);
  CHECK(kvax_gpio_ioctl(line, KVAX_GPIO_IOCTL_INIT_INTR, &context) == -1);
  KVAX_LOG("GPIO READY");
  CHECK_WITHIN_MS(PATIENCE_MS, calls == EDGES);

  CHECK(kvax_gpio_ioctl(line, KVAX_GPIO_IOCTL_SET_INTR_TYPE, KVAX_GPIO_COUNT) == 0);
  KVAX_LOG("GPIO COUNTING");
  CHECK_WITHIN_MS(
      PATIENCE_MS,
      kvax_gpio_ioctl(line, KVAX_GPIO_IOCTL_GET_INTR_COUNT, &counted) == 0 && counted == EDGES);
  CHECK(calls == EDGES);
  CHECK(kvax_gpio_close(line) == 0 && kvax_gpio_close(line) == -1);
}
