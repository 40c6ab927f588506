// The alarm service that the firmware offers to the modem.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::rtc_alarm {

enum class Status : int32_t { kFailed = -1, kArmed = 1, kCleared = 2, kExpired = 3 };

struct StatusResponse {
  Status status = Status::kFailed;
};

struct Set {
  static constexpr MessageId kId = 0;
  struct Request {
    uint32_t seconds_from_now;
  };
  using Response = StatusResponse;
};

struct Delete {
  static constexpr MessageId kId = 1;
  struct Request {};
  using Response = StatusResponse;
};

// Answered, and has no effect: the client that set the alarm is told in any case.
struct Subscribe {
  static constexpr MessageId kId = 2;
  struct Request {
    uint32_t unused;
  };
  struct Response {
    uint32_t result = 0;
  };
};

struct Alarm {
  static constexpr MessageId kId = 2;
  Status status;
};

}  // namespace platform::qmi::rtc_alarm
