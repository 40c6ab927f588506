// The module's end of its diagnostic USB function, "DIR/ports/diag". It lasts one power-on: when
// the module resets, the host sees the port vanish and a new one appear under the same name.
#pragma once

#include "platform/kernel.h"
#include "platform/linux/board.h"
#include "simulator/diag/wire.h"

namespace simulator::diag {

class Port {
 public:
  // Appends what the host sent to `into`. False when nothing came within `timeout`.
  bool receive(Bytes& into, platform::Micros timeout);
  // Readable when the host has sent something.
  int descriptor() const;
  // Waits while the host does not read.
  void send(ByteView bytes);

  // Once the host has read the last answer (closing the port would destroy it), the power-on
  // ends; the supervisor then replaces the port.
  [[noreturn]] void leave(platform::host::PowerEvent next);
};

}  // namespace simulator::diag
