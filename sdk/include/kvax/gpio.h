// Ten GPIO lines, "/dev/GPIO1" to "/dev/GPIO10". An input can interrupt: its callback then runs
// on a task, or the interrupt is only counted.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

enum { KVAX_GPIO_LINES = 10 };

enum { KVAX_GPIO_INPUT = 0, KVAX_GPIO_OUTPUT = 1 };
enum { KVAX_GPIO_RISING = 0, KVAX_GPIO_FALLING = 1, KVAX_GPIO_BOTH_EDGES = 2 };
// Interrupt types: 0 calls the callback, any other value counts instead.
enum { KVAX_GPIO_CALL = 0, KVAX_GPIO_COUNT = 1 };
// Interrupt states of KVAX_GPIO_CFG: as got, registered or not; as set, what to do.
enum { KVAX_GPIO_INTR_OFF = 0, KVAX_GPIO_INTR_ON = 1, KVAX_GPIO_INTR_KEEP = 2 };

typedef void (*KVAX_GPIO_INTR_CB)(int32_t handle, void* argument);

// Set requests take a value, get requests a pointer to one.
typedef enum {
  KVAX_GPIO_IOCTL_SET_DIR = 0,
  KVAX_GPIO_IOCTL_GET_DIR = 1,
  KVAX_GPIO_IOCTL_SET_PULL = 2,  // 0 to 3
  KVAX_GPIO_IOCTL_GET_PULL = 3,
  KVAX_GPIO_IOCTL_SET_DRIVE = 4,  // 0 to 2
  KVAX_GPIO_IOCTL_GET_DRIVE = 5,
  KVAX_GPIO_IOCTL_INIT_INTR = 6,  // A non-NULL value becomes the callback's argument.
  KVAX_GPIO_IOCTL_DEINIT_INTR = 7,
  KVAX_GPIO_IOCTL_SET_INTR_TYPE = 8,
  KVAX_GPIO_IOCTL_GET_INTR_TYPE = 9,
  KVAX_GPIO_IOCTL_SET_INTR_CB = 10,
  KVAX_GPIO_IOCTL_GET_INTR_CB = 11,
  KVAX_GPIO_IOCTL_SET_INTR_ARG = 12,
  KVAX_GPIO_IOCTL_GET_INTR_ARG = 13,
  KVAX_GPIO_IOCTL_SET_INTR_TRIGGER = 14,
  KVAX_GPIO_IOCTL_GET_INTR_TRIGGER = 15,
  KVAX_GPIO_IOCTL_SET_INTR_COUNT = 16,
  KVAX_GPIO_IOCTL_GET_INTR_COUNT = 17,
  KVAX_GPIO_IOCTL_GET_CFG = 500,  // KVAX_GPIO_CFG*
  KVAX_GPIO_IOCTL_SET_CFG = 501   // KVAX_GPIO_CFG*
} KVAX_GPIO_IOCTL_E;

typedef struct {
  uint32_t direction;
  uint32_t pull;
  uint32_t drive;
  uint32_t trigger;
  KVAX_GPIO_INTR_CB callback;
  void* argument;
  uint32_t counter;
  uint32_t type;
  uint32_t state;
} KVAX_GPIO_CFG;

// A handle, or -1. Only one handle per line.
int32_t kvax_gpio_open(const char* name, int32_t flags, ...);
int32_t kvax_gpio_close(int32_t handle);
int32_t kvax_gpio_ioctl(int32_t handle, int32_t request, ...);
// For an input only: 1 for high, 0 for low.
int32_t kvax_gpio_read(int32_t handle, uint32_t* value);
// For an output only: 1 drives it high, any other value low.
int32_t kvax_gpio_write(int32_t handle, uint32_t value);

KVAX_END_DECLS
