// Sends back whatever arrives on the second UART and on the second USB port, from their callbacks.
#include "kvax/program.h"
#include "kvax/uart.h"
#include "kvax/usb.h"

// Besides holding the handle, this variable lends its address as the user pointer by which
// echo_uart knows its own events.
static int32_t uart;
static int32_t usb;

static void echo_uart(int32_t handle, uint32_t event, uint32_t size, void* data, void* user) {
  (void)size, (void)data;
  char piece[256];
  int32_t count;
  if (event != KVAX_UART_RX_EVENT || user != &uart) return;
  // More bytes may wait than one piece holds, so the loop reads until nothing is left or the read
  // fails. 600 waiting bytes need at least three rounds.
  while ((count = kvax_uart_read(handle, piece, sizeof piece)) > 0) {
    kvax_uart_write(handle, piece, (size_t)count);
  }
}

static void echo_usb(int32_t handle, uint32_t event, uint32_t size, void* data, void* user) {
  (void)size, (void)data;
  char piece[256];
  int32_t count;
  if (event != KVAX_USB_RX_EVENT || user != &usb) return;
  while ((count = kvax_usb_read(handle, piece, sizeof piece)) > 0) {
    kvax_usb_write(handle, piece, (size_t)count);
  }
}

void kvax_main(void) {
  KVAX_UART_CFG config;
  uart = kvax_uart_open("/dev/tty1", 0);
  // The current settings are read first, so that only the callback and its user pointer change
  // when they are written back.
  const int uart_ready = uart >= 0 && kvax_uart_ioctl(uart, KVAX_UART_IOCTL_GET_CFG, &config) == 0;
  if (uart_ready) {
    config.callback = echo_uart;
    config.user = &uart;
  }
  const KVAX_USB_CFG usb_config = {echo_usb, &usb};
  usb = kvax_usb_open("/dev/USB1", 0);
  KVAX_UART_CALLBACK callback = NULL;
  // The chain stops at the first failure, so the USB callback is set only once the UART's has been
  // set and read back.
  const int ready = uart_ready && kvax_uart_ioctl(uart, KVAX_UART_IOCTL_SET_CFG, &config) == 0 &&
                    kvax_uart_ioctl(uart, KVAX_UART_IOCTL_GET_CB_FN, &callback) == 0 &&
                    callback == echo_uart && usb >= 0 &&
                    kvax_usb_ioctl(usb, KVAX_USB_IOCTL_SET_CFG, &usb_config) == 0;
  KVAX_LOG(ready ? "echo ready" : "echo not ready");
}
