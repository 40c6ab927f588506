// The modem's location service: sessions of periodic fixes.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::loc {

inline constexpr uint64_t kPositionReports = 1;  // Bit of the event mask.

enum class OperationMode : uint32_t {
  kDefault = 1,
  kMsBased = 2,
  kMsAssisted = 3,
  kStandalone = 4
};
enum class Recurrence : uint32_t { kPeriodic = 1, kSingle = 2 };
enum class IntermediateReports : uint32_t { kOn = 1, kOff = 2 };

struct RegisterEvents {
  static constexpr MessageId kId = 0x21;
  struct Request {
    uint64_t mask;
  };
  struct Response {
    Result result;
  };
};

struct Start {
  static constexpr MessageId kId = 0x22;
  struct Request {
    uint8_t session;
    std::optional<Recurrence> recurrence;
    std::optional<IntermediateReports> intermediate_reports;
    std::optional<uint32_t> min_interval_ms;
  };
  struct Response {
    Result result;
  };
};

struct Stop {
  static constexpr MessageId kId = 0x23;
  struct Request {
    uint8_t session;
  };
  struct Response {
    Result result;
  };
};

struct SetOperationMode {
  static constexpr MessageId kId = 0x4A;
  struct Request {
    OperationMode mode;
    std::optional<uint32_t> min_interval_ms;
  };
  struct Response {
    Result result;
  };
};

enum class SessionStatus : uint32_t { kSuccess = 0, kInProgress = 1, kFailure = 2, kTimeout = 3 };

struct PositionReport {
  static constexpr MessageId kId = 0x24;
  SessionStatus status;
  uint8_t session;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<float> altitude_msl;
  std::optional<float> horizontal_uncertainty;
  std::optional<float> horizontal_speed;
  std::optional<float> heading;
  std::optional<float> vertical_speed;
  std::optional<uint64_t> timestamp_utc_ms;
};

}  // namespace platform::qmi::loc
