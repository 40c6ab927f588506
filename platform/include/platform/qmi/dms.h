// The modem's device-management service.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::dms {

// The error for a value that the SIM does not hold.
inline constexpr uint16_t kErrorNotProvisioned = 16;

// ---- Identity

inline constexpr size_t kMaxText = 255;

template <MessageId Id>
struct GetText {
  static constexpr MessageId kId = Id;
  struct Request {};
  struct Response {
    Result result;
    Text<kMaxText> text;
  };
};

using GetManufacturer = GetText<0x21>;
using GetModel = GetText<0x22>;
using GetHardwareRevision = GetText<0x23>;
using GetMsisdn = GetText<0x24>;
using GetSoftwareVersion = GetText<0x51>;  // Several lines: the package, then its components.

struct GetSerialNumbers {
  static constexpr MessageId kId = 0x25;
  struct Request {};
  struct Response {
    Result result;
    std::optional<Text<32>> imei;
    std::optional<Text<32>> imei_svn;
  };
};

// ---- Operating mode

enum class OperatingMode : uint32_t {
  kOnline = 0,
  kLowPower = 1,
  kFactoryTest = 2,
  kOffline = 3,
  kResetting = 4,
  kShuttingDown = 5,
  kPersistentLowPower = 6,
};

struct SetEventReport {
  static constexpr MessageId kId = 0x01;
  struct Request {
    std::optional<bool> report_operating_mode;
  };
  struct Response {
    Result result;
  };
};

struct EventReport {
  static constexpr MessageId kId = 0x01;
  std::optional<OperatingMode> operating_mode;
};

struct GetOperatingMode {
  static constexpr MessageId kId = 0x2D;
  struct Request {};
  struct Response {
    Result result;
    OperatingMode mode;
  };
};

struct SetOperatingMode {
  static constexpr MessageId kId = 0x2E;
  struct Request {
    OperatingMode mode;
  };
  struct Response {
    Result result;
  };
};

// ---- The AT parser's +CMEE setting

struct GetErrorMode {
  static constexpr MessageId kId = 0x63;
  struct Request {
    uint8_t reserved = 0;
  };
  struct Response {
    Result result;
    std::optional<uint8_t> mode;
  };
};

// ---- Power saving

struct PsmSettings {
  std::optional<bool> enabled;
  std::optional<uint32_t> active_timer;
  std::optional<uint32_t> periodic_update_timer;
};

struct GetPsmConfig {
  static constexpr MessageId kId = 0x60;
  struct Request {};
  struct Response {
    Result result;
    PsmSettings settings;
  };
};

// Only the fields that the request holds change.
struct SetPsmConfig {
  static constexpr MessageId kId = 0x66;
  struct Request {
    PsmSettings settings;
  };
  struct Response {
    Result result;
  };
};

}  // namespace platform::qmi::dms
