// The AT-parser service that the firmware offers to the modem: one command number with a few
// numbers and one text, answered with a result and up to 100 bytes.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::at_parser {

inline constexpr size_t kTextSize = 64;
inline constexpr size_t kDataSize = 100;

struct Command {
  static constexpr MessageId kId = 0x0001;
  struct Request {
    uint32_t command;
    uint8_t param1;
    uint16_t param2;
    uint16_t param3;
    uint16_t param4;
    uint16_t param5;
    uint16_t param6;
    uint32_t param7;
    uint32_t param8;
    // Text or raw bytes: zero bytes are part of it.
    List<uint8_t, kTextSize> param_string1;
  };
  struct Response {
    uint32_t result = 1;  // 0 success, 1 failure
    uint32_t error = 0;
    uint32_t command = 0;
    uint8_t data[kDataSize] = {};
  };
};

}  // namespace platform::qmi::at_parser
