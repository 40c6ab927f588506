// The support tasks. Each event gets a task of its own, a slot, so that no service waits for a
// program. One more task runs the calls that must not overlap.
#pragma once

#include "pondrix/rm/owner.h"

namespace pondrix {

inline constexpr uint32_t kMaxBusySlots = 8;

struct SlotMessage {
  OwnerId owner;
  void (*function)(void* data, Owner* owner);  // The owner is null when it has ended meanwhile.
  void* data;
};

bool kvax_rm_support_init();

// Waits for a free slot. False when the function will not be run.
[[nodiscard]] bool kvax_rm_support_post(const SlotMessage& message);

// Runs the handler on TaskSuppReqInd, one caller at a time, and gives its result.
struct Call;
int32_t kvax_rm_support_call(int32_t (*handler)(Call&), Call& call);

struct SlotUsage {
  uint8_t dynamic;
  uint8_t peak_dynamic;
};

SlotUsage slot_usage();

}  // namespace pondrix
