// What stands behind a logical port: a serial channel or an internal AT instance.
#pragma once

#include "atp/serial/vsd.h"

namespace atp {

// Carriers are static objects, so a call may still be under way while one is detached.
class Carrier {
 public:
  // None of these waits for room or for input.
  virtual size_t transmit(util::Bytes bytes) = 0;
  virtual size_t transmit_room() const = 0;
  virtual size_t receive(util::MutableBytes buffer) = 0;
  virtual void resume() = 0;

  virtual int32_t set_online(bool online) = 0;
  virtual int32_t set_running(bool running) = 0;

  // VSD_UPORT_NULL detaches. It runs under the lock of the user ports.
  virtual void set_listener(VSD_UPORT_E port) { listener_ = port; }

 protected:
  constexpr Carrier() = default;
  ~Carrier() = default;

  bool attached() const { return listener_ != VSD_UPORT_NULL; }
  // Passes an event on to the consumer of the attached user port.
  void indicate(VSD_EVENT_E event, size_t value = 0) const;

 private:
  VSD_UPORT_E listener_ = VSD_UPORT_NULL;
};

// Puts a carrier behind an internal logical port; null takes it away.
void provide_carrier(VSD_LPORT_E port, Carrier* carrier);

}  // namespace atp
