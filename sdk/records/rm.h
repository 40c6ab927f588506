// How a request enters the firmware, how a delivery reaches a program, and the family through which
// a program makes itself known.
#pragma once

#include "kvax/os.h"
#include "records/record.h"

namespace kvax::rm {

KVAX_RECORD(KVAX_RM_REQUEST, 32, sub_kind, 2, owner, 4, route, 8, family, 14, subfamily, 16,
            request, 20, response, 24);

// Either kernel call takes an EntryKind, a Receiver and a KVAX_RM_REQUEST.
inline constexpr uint32_t kApplicationRequest = 0x40000;
inline constexpr uint32_t kFileCallRequest = 0x10150;

enum class EntryKind : uintptr_t { kRequest = 0, kNothing = 1, kStateQuery = 2 };

// A state query's `route` points to this.
struct StateAnswer {
  uint32_t reserved;
  uint32_t state;
};

enum StateQuery : uint16_t { kReadiness = 0, kClearedState = 1 };

inline constexpr uint32_t kSupportReady = 1u << 1;

// ---- Deliveries

enum class DeliveryKind : uintptr_t { kRequest = 0, kIndication = 1 };

struct Receiver;
using ReceiverFunction = int32_t (*)(DeliveryKind, const Receiver*, KVAX_RM_REQUEST*);

struct ReceiverTarget {
  KVAX_OS_Q_HANDLE queue;  // Of DeliveryMessage.
  union {
    ReceiverFunction function;
    KVAX_OS_Q_HANDLE reply_queue;  // In the copy that a Delivery holds.
  };
};

// Where a program wants a family's deliveries. It must last as long as the program runs.
struct Receiver {
  enum Kind : uint32_t { kFunction = 1, kQueue = 2 };

  uintptr_t reserved;
  Kind kind;
  uintptr_t reserved_2;
  const ReceiverTarget* target;
};

// The program writes the result, then sends the message back on the reply queue.
struct Delivery {
  const Receiver* receiver;
  KVAX_RM_REQUEST* record;
  int32_t result;
};

struct DeliveryMessage {
  DeliveryKind kind;
  Delivery* delivery;
};

static_assert(!kOnTarget || (sizeof(Receiver) == 16 && sizeof(ReceiverTarget) == 8 &&
                             sizeof(Delivery) == 12 && sizeof(DeliveryMessage) == 8));

// ---- The private family

struct AddRoute {
  uint16_t size;
  uint16_t family;
};
KVAX_RECORD(AddRoute, 4, family, 2);

inline constexpr Operation<KVAX_RM_FAMILY_PRIVATE, BlankRequest<2>, Response<OwnerId>> kNewOwner{0};
inline constexpr Operation<KVAX_RM_FAMILY_PRIVATE, AddRoute> kAddRoute{1};

}  // namespace kvax::rm
