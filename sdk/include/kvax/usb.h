// The USB serial ports, as "/dev/USB0" to "/dev/USB7".
//
// A port that serves AT commands can be opened all the same, and goes back to the AT parser when it
// is closed.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

// Both come with a uint32_t, the number of bytes.
enum { KVAX_USB_RX_EVENT = 0, KVAX_USB_TX_EVENT = 1 };

typedef void (*KVAX_USB_CALLBACK)(int32_t handle, uint32_t event, uint32_t size, void* data,
                                  void* user);

typedef struct {
  KVAX_USB_CALLBACK callback;
  void* user;
} KVAX_USB_CFG;

// Requests of kvax_usb_ioctl(), with the argument of each.
enum {
  KVAX_USB_IOCTL_SET_CFG = 0,          // const KVAX_USB_CFG*
  KVAX_USB_IOCTL_GET_CFG = 1,          // KVAX_USB_CFG*
  KVAX_USB_IOCTL_SET_CB_FN = 2,        // KVAX_USB_CALLBACK
  KVAX_USB_IOCTL_GET_CB_FN = 3,        // KVAX_USB_CALLBACK*
  KVAX_USB_IOCTL_SET_CB_USERDATA = 4,  // void*
  KVAX_USB_IOCTL_GET_CB_USERDATA = 5,  // void**
  KVAX_USB_IOCTL_GET_DEV_HANDLE = 6    // void**, for the driver's open block.
};

// A handle, or -1.
int32_t kvax_usb_open(const char* path, int32_t flags, ...);
// These give 0, or -1 on failure.
int32_t kvax_usb_close(int32_t handle);
int32_t kvax_usb_ioctl(int32_t handle, int32_t request, ...);

// These give the number of bytes, or -1. A read never waits; a write waits for a slow host.
int32_t kvax_usb_read(int32_t handle, void* buffer, size_t size);
int32_t kvax_usb_write(int32_t handle, const void* data, size_t size);

KVAX_END_DECLS
