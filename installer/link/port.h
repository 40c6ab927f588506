// What the installer needs of an open serial port. The device kit's TChannel stands behind it.
#pragma once

#include "installer/base/bytes.h"
#include "installer/base/log.h"

namespace wzk {

class Port : public LogSink {
 public:
  virtual bool is_open() = 0;

  // Both return a count, which may be short, or a negative code once the port has gone.
  // A read returns at once.
  virtual int write(ByteSpan bytes) = 0;
  virtual int read(std::span<uint8_t> buffer) = 0;

  // Sleeps briefly, and no longer than until there is something to read. False if it cannot.
  virtual bool wait_for_input() { return false; }

  // Whether the bytes that pass are copied to the log. They are at first.
  virtual void set_traffic_logging(bool on) = 0;
};

}  // namespace wzk
