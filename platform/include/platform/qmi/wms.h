// The modem's wireless messaging service: short messages as raw PDUs, two stores and routes.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::wms {

inline constexpr size_t kMaxPdu = 255;
inline constexpr size_t kMaxAddress = 21;
inline constexpr size_t kMaxListed = 255;
inline constexpr size_t kClasses = 5;  // 0 to 3, and 4 for a message without a class.

using Pdu = List<uint8_t, kMaxPdu>;

enum class Storage : uint8_t { kUim = 0, kNv = 1, kNone = 0xFF };

// How the PDU is coded.
enum class Format : uint8_t { kCdma = 0, kGwPointToPoint = 6 };

enum class MessageMode : uint8_t { kCdma = 0, kGw = 1 };

enum class Tag : uint8_t { kRead = 0, kUnread = 1, kSent = 2, kUnsent = 3 };

// What a route does with an incoming message of its class.
enum class ReceiptAction : uint8_t {
  kDiscard = 0,
  kStoreAndNotify = 1,
  kTransferOnly = 2,  // The client acknowledges it.
  kTransferAndAck = 3,
};

// Errors in a result.
inline constexpr uint16_t kErrorInvalidIndex = 0x24;
inline constexpr uint16_t kErrorNoEntry = 0x25;
inline constexpr uint16_t kErrorMemoryFull = 0x26;
inline constexpr uint16_t kErrorInvalidTransaction = 0x2C;
inline constexpr uint16_t kErrorInvalidArgument = 0x30;

// ---- Indications of incoming messages

struct SetEventReport {
  static constexpr MessageId kId = 0x01;
  struct Request {
    std::optional<bool> new_message;
    std::optional<bool> message_waiting;
    std::optional<bool> call_control;
  };
  struct Response {
    Result result;
  };
};

struct StoredMessage {
  Storage storage;
  uint32_t index;
};

struct TransferredMessage {
  bool ack_required;
  uint32_t transaction;
  Format format;
  Pdu pdu;  // Without a service-centre address.
};

struct EventReport {
  static constexpr MessageId kId = 0x01;
  std::optional<StoredMessage> stored;
  std::optional<TransferredMessage> transferred;
  std::optional<MessageMode> mode;
  std::optional<bool> over_ims;
};

struct MemoryFull {
  static constexpr MessageId kId = 0x3F;
  Storage storage;
  MessageMode mode;
};

struct RegisterIndications {
  static constexpr MessageId kId = 0x47;
  struct Request {
    std::optional<bool> flags[10];
  };
  struct Response {
    Result result;
  };
};

// ---- Sending

struct RawSend {
  static constexpr MessageId kId = 0x20;
  struct Request {
    Format format;
    Pdu pdu;
    std::optional<uint8_t> link_timer;
    std::optional<uint8_t> over_ims;
  };
  struct Response {
    Result result;
    std::optional<uint16_t> reference;
    std::optional<uint16_t> cause;
  };
};

struct SendFromStore {
  static constexpr MessageId kId = 0x42;
  struct Request {
    Storage storage;
    uint32_t index;
    MessageMode mode;
    std::optional<uint8_t> over_ims;
  };
  struct Response {
    Result result;
    std::optional<uint16_t> reference;
  };
};

struct GwFailure {
  uint8_t rp_cause;
  uint8_t tp_cause;
};

struct CdmaFailure {
  uint8_t error_class;
  uint8_t status;
};

struct SendAck {
  static constexpr MessageId kId = 0x37;
  struct Request {
    uint32_t transaction;
    MessageMode protocol;
    bool success;
    std::optional<GwFailure> gw_failure;
    std::optional<CdmaFailure> cdma_failure;
  };
  struct Response {
    Result result;
    std::optional<uint8_t> failure_cause;
  };
};

// ---- Stores

struct RawWrite {
  static constexpr MessageId kId = 0x21;
  struct Request {
    Storage storage;
    Format format;
    Pdu pdu;
    std::optional<Tag> tag;
  };
  struct Response {
    Result result;
    std::optional<uint32_t> index;
  };
};

struct RawRead {
  static constexpr MessageId kId = 0x22;
  struct Request {
    Storage storage;
    uint32_t index;
    std::optional<MessageMode> mode;
    std::optional<bool> over_ims;
  };
  struct Response {
    Result result;
    Tag tag;
    Format format;
    Pdu pdu;
  };
};

struct ModifyTag {
  static constexpr MessageId kId = 0x23;
  struct Request {
    Storage storage;
    uint32_t index;
    Tag tag;
  };
  struct Response {
    Result result;
  };
};

struct Delete {
  static constexpr MessageId kId = 0x24;
  struct Request {
    Storage storage;
    std::optional<uint32_t> index;
    std::optional<Tag> tag;
    std::optional<MessageMode> mode;
  };
  struct Response {
    Result result;
  };
};

struct ListedMessage {
  uint32_t index;
  Tag tag;
};

struct ListMessages {
  static constexpr MessageId kId = 0x31;
  struct Request {
    Storage storage;
    std::optional<Tag> tag;
    std::optional<MessageMode> mode;
  };
  struct Response {
    Result result;
    List<ListedMessage, kMaxListed> messages;
  };
};

struct GetStoreMaxSize {
  static constexpr MessageId kId = 0x36;
  struct Request {
    Storage storage;
    std::optional<MessageMode> mode;
  };
  struct Response {
    Result result;
    uint32_t capacity;
    std::optional<uint32_t> free_slots;
  };
};

// ---- Routes and the service centre

struct Route {
  uint8_t type;  // 0: point to point.
  uint8_t message_class;
  Storage storage;
  ReceiptAction action;
};

struct SetRoutes {
  static constexpr MessageId kId = 0x32;
  struct Request {
    List<Route, kClasses> routes;
  };
  struct Response {
    Result result;
  };
};

struct GetRoutes {
  static constexpr MessageId kId = 0x33;
  struct Request {};
  struct Response {
    Result result;
    List<Route, kClasses> routes;
  };
};

struct GetServiceCentre {
  static constexpr MessageId kId = 0x34;
  struct Request {};
  struct Response {
    Result result;
    Text<3> type;
    Text<kMaxAddress> digits;
  };
};

struct SetServiceCentre {
  static constexpr MessageId kId = 0x35;
  struct Request {
    Text<kMaxAddress> digits;
    std::optional<Text<3>> type;
  };
  struct Response {
    Result result;
  };
};

}  // namespace platform::qmi::wms
