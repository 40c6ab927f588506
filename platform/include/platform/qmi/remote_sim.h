// The modem's remote-SIM service: a card that lives outside the modem answers its APDUs.
#pragma once

#include "platform/qmi.h"

namespace platform::qmi::remote_sim {

inline constexpr size_t kMaxAtr = 32;
inline constexpr size_t kMaxCommandApdu = 300;
inline constexpr size_t kMaxResponseApdu = 1024;

enum class CardEvent : uint8_t {
  kConnectionUnavailable = 0,  // UIM_REMOTE_CONNECTION_UNAVAILABLE_V01
  kConnectionAvailable = 1,    // UIM_REMOTE_CONNECTION_AVAILABLE_V01
  kCardInserted = 2,
  kCardRemoved = 3,
  kCardError = 4,
  kCardReset = 5,  // UIM_REMOTE_CARD_RESET_V01
};

using Atr = List<uint8_t, kMaxAtr>;

struct Event {
  static constexpr MessageId kId = 0x21;
  struct Request {
    CardEvent event;
    uint8_t slot;
    std::optional<Atr> atr;
  };
  struct Response {
    Result result;
  };
};

struct Apdu {
  static constexpr MessageId kId = 0x22;
  struct Request {
    uint8_t status;  // 0: the card answered.
    uint8_t slot;
    uint32_t apdu_id;
    uint16_t total_size;
    uint16_t offset;
    List<uint8_t, kMaxResponseApdu> segment;
  };
  struct Response {
    Result result;
  };
};

// ---- Indications

struct CommandApdu {
  static constexpr MessageId kId = 0x22;
  uint8_t slot;
  uint32_t apdu_id;
  List<uint8_t, kMaxCommandApdu> apdu;
};

template <MessageId Id>
struct SlotIndication {
  static constexpr MessageId kId = Id;
  uint8_t slot;
};

using Connect = SlotIndication<0x23>;
using Disconnect = SlotIndication<0x24>;
using CardPowerUp = SlotIndication<0x25>;
using CardPowerDown = SlotIndication<0x26>;
using CardReset = SlotIndication<0x27>;

}  // namespace platform::qmi::remote_sim
