// The UARTs, as "/dev/tty0" and "/dev/tty1".
//
// A port that serves AT commands can be opened all the same. It comes with the default settings,
// and goes back to the AT parser when it is closed.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

// Both come with a uint32_t, the number of bytes.
enum { KVAX_UART_TX_EVENT = 0, KVAX_UART_RX_EVENT = 1 };

typedef void (*KVAX_UART_CALLBACK)(int32_t handle, uint32_t event, uint32_t size, void* data,
                                   void* user);

// A new handle has 115200 bit/s, stop bits 1, character bits 3, and 0 for all else.
typedef struct {
  uint32_t rate;
  uint8_t flow_control;    // 1 is RTS/CTS.
  uint8_t parity;          // 0 to 3; 0 is none.
  uint8_t stop_bits;       // 0 to 3; 1 is one.
  uint8_t character_bits;  // 0 to 3, for five to eight.
  uint8_t loopback;
  uint8_t spare;
  uint16_t tx_timeout_ms;  // For both time-outs, 0 is for ever.
  uint16_t rx_timeout_ms;
  uint16_t reserved;
  KVAX_UART_CALLBACK callback;  // With one, reads and writes do not wait.
  void* user;
} KVAX_UART_CFG;

// Requests of kvax_uart_ioctl(). The first two take a KVAX_UART_CFG*. Any other SET takes the
// value, and its GET a pointer to a variable of that member's type.
enum {
  KVAX_UART_IOCTL_SET_CFG = 0,
  KVAX_UART_IOCTL_GET_CFG = 1,
  KVAX_UART_IOCTL_SET_SPEED = 2,
  KVAX_UART_IOCTL_GET_SPEED = 3,
  KVAX_UART_IOCTL_SET_FCTL = 4,
  KVAX_UART_IOCTL_GET_FCTL = 5,
  KVAX_UART_IOCTL_SET_PARITY = 6,
  KVAX_UART_IOCTL_GET_PARITY = 7,
  KVAX_UART_IOCTL_SET_STOP = 8,
  KVAX_UART_IOCTL_GET_STOP = 9,
  KVAX_UART_IOCTL_SET_BITS = 10,
  KVAX_UART_IOCTL_GET_BITS = 11,
  KVAX_UART_IOCTL_SET_LOOPBACK = 12,
  KVAX_UART_IOCTL_GET_LOOPBACK = 13,
  KVAX_UART_IOCTL_SET_TX_TIMEOUT = 14,
  KVAX_UART_IOCTL_GET_TX_TIMEOUT = 15,
  KVAX_UART_IOCTL_SET_RX_TIMEOUT = 16,
  KVAX_UART_IOCTL_GET_RX_TIMEOUT = 17,
  KVAX_UART_IOCTL_SET_CB_FN = 18,
  KVAX_UART_IOCTL_GET_CB_FN = 19,
  KVAX_UART_IOCTL_SET_CB_USERDATA = 20,
  KVAX_UART_IOCTL_GET_CB_USERDATA = 21,
  KVAX_UART_IOCTL_GET_DEV_HANDLE = 22  // void**, for the driver's handle.
};

// A handle, or -1.
int32_t kvax_uart_open(const char* path, int32_t flags, ...);
// These give 0, or -1 on failure. A request that fails changes nothing.
int32_t kvax_uart_close(int32_t handle);
int32_t kvax_uart_ioctl(int32_t handle, int32_t request, ...);

// These give the number of bytes, or -1. Nothing more arrives until all that has is read.
int32_t kvax_uart_read(int32_t handle, void* buffer, size_t size);
// Counts only what has left by the time it returns; the event tells of the rest.
int32_t kvax_uart_write(int32_t handle, const void* data, size_t size);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(void*) != 4 || sizeof(KVAX_UART_CFG) == 24);
static_assert(offsetof(KVAX_UART_CFG, callback) == 16);
#endif
