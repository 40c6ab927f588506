// The file service that the firmware offers to the modem.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::files {

inline constexpr size_t kMaxText = 768;
inline constexpr size_t kMaxData = 1024;

enum class Status : uint16_t { kOk = 0, kFailed = 1, kNothingTransferred = 2 };

struct StatusResponse {
  Status status = Status::kFailed;
};

struct Open {
  static constexpr MessageId kId = 0;
  struct Request {
    Text<kMaxText> path;
    uint8_t flags;
    uint32_t token;  // Comes back in the response.
  };
  struct Response {
    Status status = Status::kFailed;
    int32_t descriptor = -1;
    uint32_t token = 0;
  };
};

struct Close {
  static constexpr MessageId kId = 1;
  struct Request {
    int32_t descriptor;
  };
  using Response = StatusResponse;
};

struct Write {
  static constexpr MessageId kId = 2;
  struct Request {
    int32_t descriptor;
    List<uint8_t, kMaxData> data;
  };
  using Response = StatusResponse;
};

// Fewer bytes than were asked for come with kFailed.
struct Read {
  static constexpr MessageId kId = 3;
  struct Request {
    int32_t descriptor;
    uint32_t length;  // 0: the file's size.
  };
  struct Response {
    Status status = Status::kFailed;
    List<uint8_t, kMaxData> data;
  };
};

// Some commands get no response.
struct Command {
  static constexpr MessageId kId = 4;
  struct Request {
    Text<kMaxText> text;
  };
  using Response = StatusResponse;
};

struct Size {
  static constexpr MessageId kId = 5;
  struct Request {
    Text<kMaxText> path;
  };
  struct Response {
    Status status = Status::kFailed;
    uint32_t size = 0;
  };
};

}  // namespace platform::qmi::files
