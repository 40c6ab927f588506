// A serial channel's device: a UART or a USB serial port behind the same few calls.
#pragma once

#include "atp/serial/vsd.h"

namespace atp {

class TalIo {
 public:
  // kTaken: the host has taken some of a write that waits for it.
  enum class Event { kReceived, kSent, kTaken };
  // Runs on a thread of the driver.
  using Callback = void (*)(VSD_LPORT_E channel, Event event);

  constexpr explicit TalIo(VSD_LPORT_E channel) : channel_(channel) {}

  // The handle makes way when somebody else opens the port: meanwhile every call here fails.
  bool TalIoOpen(Callback callback);
  // Gives the driver's events to the callback of TalIoOpen.
  void TalIoSetCbFn();
  bool is_open() const { return handle_ > 0; }
  bool is_uart() const { return channel_ == HW_ASC0 || channel_ == HW_ASC1; }
  VSD_LPORT_E channel() const { return channel_; }

  // These never wait, and give the number of bytes. kSent follows each write that took any.
  size_t TalIoRead(util::MutableBytes buffer) const;
  size_t TalIoWrite(util::Bytes bytes) const;

  // A request of the UART or the USB API.
  int32_t control(int32_t request, void* argument) const;
  void* platform_handle() const;

  // USB has none of these settings, and takes any.
  bool set_flow_control(bool on) const;
  bool set_rate_code(uint8_t code) const;
  bool set_format_code(uint8_t code) const;

 private:
  // The drivers' callbacks.
  static void HW_ASC_UartCallback(int32_t handle, uint32_t event, uint32_t size, void* data,
                                  void* self);
  static void HW_ASC_UsbCallback(int32_t handle, uint32_t event, uint32_t size, void* data,
                                 void* self);
  // Each driver numbers the first two events in its own way.
  void on_event(uint32_t event, uint32_t received, uint32_t sent) const;

  VSD_LPORT_E channel_;
  int32_t handle_ = -1;
  Callback callback_ = nullptr;
};

}  // namespace atp
