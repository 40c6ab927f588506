// The AT messages of the modem's vendor service. A port is named by its SMD channel code.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::vendor {

inline constexpr size_t kMaxAtText = 255;

// Subscribes the client to the indications.
struct StartClient {
  static constexpr MessageId kId = 0;
  struct Request {
    uint32_t client_kind;
  };
  struct Response {
    Result result;
  };
};

enum class TypedCode : uint32_t {
  kGpio = 0,
  kI2cWrite = 1,
  kI2cRead = 2,
  kAdc = 3,
  kSocketConfig = 4,
  kContextActivate = 5,
  kFtpOpen = 6,
  kFtpClose = 7,
  kFtpType = 8,
  kFtpConfig = 9,
  kFtpRestart = 10,
  kFtpChangeDirectory = 11,
  kFtpSize = 12,
  kFtpGetOta = 13,
  kLwm2mRing = 14,
  kLwm2mEnd = 15,
  kLwm2mInfo = 16,
  kFreeText = 17,
  kLwm2mOther = 18,
  kDataVolume = 19,
  kCmuxClosed = 20,
};

// A command that the modem runs on no port. The text holds its parameters.
struct TypedCommand {
  static constexpr MessageId kId = 5;
  struct Request {
    TypedCode code;
    Text<kMaxAtText> text;
  };
  struct Response {
    Result result;
    Text<kMaxAtText> text;
  };
};

enum class ParserState : uint32_t {
  kIdle = 0,
  kRunning = 1,
  kCommand = 2,
  kOnline = 3,
  kPromptOpen = 4,
  kPromptClosed = 5,
  kCmux = 6,
  kNoCmux = 7,
};

struct GetPortState {
  static constexpr MessageId kId = 6;
  struct Request {
    uint32_t channel;
  };
  struct Response {
    Result result;
    uint32_t channel;
    ParserState state;  // Idle, running or on-line.
  };
};

struct SetPortLine {
  static constexpr MessageId kId = 11;
  struct Request {
    uint32_t channel;
    uint32_t value;
  };
  struct Response {
    Result result;
    uint32_t channel;
  };
};

struct TextIndication {
  static constexpr MessageId kId = 5;
  uint32_t first;
  uint32_t second;
  Text<kMaxAtText> text;
};

struct ParserStateIndication {
  static constexpr MessageId kId = 6;
  uint32_t channel;
  ParserState state;
};

struct CfunIndication {
  static constexpr MessageId kId = 10;
  uint32_t level;
  uint32_t dtr_off;
};

}  // namespace platform::qmi::vendor
