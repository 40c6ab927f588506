// The modem's SIM service.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::uim {

using FileId = uint16_t;
inline constexpr FileId kMasterFile = 0x3F00;
inline constexpr FileId kApplication = 0x7FFF;
inline constexpr FileId kIccidFile = 0x2FE2;      // In the master file.
inline constexpr FileId kImsiFile = 0x6F07;       // In the application.
inline constexpr FileId kSmsStatusFile = 0x6F43;  // In the application.

struct ReadTransparent {
  static constexpr MessageId kId = 0x20;
  struct Request {
    uint8_t session_type = 0;
    FileId file = 0;
    List<FileId, 5> path;
    uint16_t offset = 0;
    uint16_t length = 0;  // 0: up to the end.
  };
  struct Response {
    Result result;
    List<uint8_t, 256> content;
  };
};

enum class CardState : uint8_t { kAbsent = 0, kPresent = 1, kError = 2 };

enum class PinState : uint8_t {
  kUnknown = 0,
  kNotVerified = 1,
  kVerified = 2,
  kDisabled = 3,
  kBlocked = 4,
  kPermanentlyBlocked = 5,
};

struct CardStatus {
  CardState card;
  PinState pin1;
};

struct GetCardStatus {
  static constexpr MessageId kId = 0x2F;
  struct Request {
    bool extended;
  };
  struct Response {
    Result result;
    std::optional<CardStatus> status;
  };
};

}  // namespace platform::qmi::uim
