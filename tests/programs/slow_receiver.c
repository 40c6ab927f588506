// Twenty timers that expire together while bytes arrive on the second UART, for a receiver that
// takes its time over each event: every expiry arrives once, for its own timer, and every byte in
// its order.
#include "checks.h"
#include "kvax/hw_timer.h"
#include "kvax/uart.h"

enum { kTimers = 20, kPeriodUs = 1000, kTicksPerEvent = 5, kSerialBytes = 2000 };

static int32_t uart;
// Also the next byte expected: its low eight bits follow the host's pattern, so byte 256 must be 0
// again.
static uint32_t received;
static int out_of_order;

static KVAX_HWTMR_HANDLE timers[kTimers];
// Slot i belongs to timers[i], and its address is that timer's argument.
static int expiries[kTimers];
static int strangers;

static int all_arrived(void) {
  for (int i = 0; i < kTimers; ++i) {
    // Exactly one: a timer that expired twice keeps the wait from ending, just like one that never
    // did.
    if (expiries[i] != 1) return 0;
  }
  return 1;
}

static void on_expiry(KVAX_HWTMR_HANDLE timer, void* argument) {
  int* count = argument;
  // The distance from the start of the array gives the timer's number. An argument of &expiries[7]
  // yields 7, and the handle must then equal timers[7]; otherwise the event was paired with the
  // wrong argument.
  const long index = count - expiries;
  if (index < 0 || index >= kTimers || timers[index] != timer) {
    ++strangers;
    return;
  }
  ++*count;
  // Five ticks are far longer than the 1 ms period, so the other expiries come due while this one
  // is still being handled.
  kvax_os_taskSleep(kTicksPerEvent);
}

// The host sends the bytes 0, 1, 2 ... 255, 0, 1 ...
static void on_serial(int32_t handle, uint32_t event, uint32_t size, void* data, void* user) {
  (void)size, (void)data, (void)user;
  uint8_t piece[64];
  int32_t count;
  if (event != KVAX_UART_RX_EVENT) return;
  while ((count = kvax_uart_read(handle, piece, sizeof piece)) > 0) {
    // The expected value moves on even after a mismatch, so a single lost byte also puts those
    // behind it out of order.
    for (int32_t i = 0; i < count; ++i) out_of_order += piece[i] != (uint8_t)received++;
  }
  kvax_os_taskSleep(kTicksPerEvent);
}

static void open_serial(void) {
  KVAX_UART_CFG config;
  uart = kvax_uart_open("/dev/tty1", 0);
  CHECK(uart >= 0 && kvax_uart_ioctl(uart, KVAX_UART_IOCTL_GET_CFG, &config) == 0);
  config.callback = on_serial;
  CHECK(kvax_uart_ioctl(uart, KVAX_UART_IOCTL_SET_CFG, &config) == 0);
  KVAX_LOG("serial open");
  // Bytes must already be flowing before run_checks starts the timers, or the two kinds of event
  // might not overlap.
  CHECK_WITHIN_MS(10000, received > 0);
}

static void run_checks(void) {
  open_serial();
  for (int i = 0; i < kTimers; ++i) {
    KVAX_HWTMR_ATTR_HANDLE attr;
    kvax_hwTmr_setAttrItem(&attr, 4, KVAX_HWTMR_ITEM_CREATE, KVAX_HWTMR_CALLBACK_FUNCTION,
                           KVAX_HWTMR_ARGUMENT, KVAX_HWTMR_PERIOD_US, NULL, on_expiry, &expiries[i],
                           kPeriodUs);
    CHECK(kvax_hwTmr_init(&timers[i], &attr) == KVAX_HWTMR_SUCCESS);
  }
  // Started in a loop of their own, so that they expire close together and every handle is in
  // timers before on_expiry looks for it.
  for (int i = 0; i < kTimers; ++i) CHECK(kvax_hwTmr_start(timers[i]) == KVAX_HWTMR_SUCCESS);
  CHECK_WITHIN_MS(10000, all_arrived());
  CHECK_WITHIN_MS(10000, received == kSerialBytes);
  CHECK(strangers == 0 && out_of_order == 0);
  CHECK(kvax_uart_close(uart) == 0);
  for (int i = 0; i < kTimers; ++i) CHECK(kvax_hwTmr_deinit(timers[i]) == KVAX_HWTMR_SUCCESS);
}
