// The NV messages of the modem's vendor service.
//
// Chunks carry no offset. The modem keeps a cursor for each client, which a size query rewinds.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::vendor {

inline constexpr size_t kNvChunkSize = 1024;

struct ReadNv {
  static constexpr MessageId kId = 7;
  struct Request {
    uint32_t item;
    uint32_t length;
  };
  struct Response {
    Result result;
    List<uint8_t, kNvChunkSize> data;
  };
};

struct WriteNv {
  static constexpr MessageId kId = 8;
  struct Request {
    uint32_t item;
    List<uint8_t, kNvChunkSize> data;
  };
  struct Response {
    Result result;
    uint32_t written;
  };
};

struct GetNvSize {
  static constexpr MessageId kId = 9;
  struct Request {
    uint32_t item;
  };
  struct Response {
    Result result;
    uint32_t size;
  };
};

}  // namespace platform::qmi::vendor
