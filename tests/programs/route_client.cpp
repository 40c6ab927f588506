// Uses the gnss family that route_server serves, and raises requests that its library would never
// make: with other programs' owners, without a record, of no family.
#include "checks.h"
#include "platform/module.h"
#include "records/record.h"
#include "records/rm.h"

namespace {

using namespace kvax::rm;

int32_t raw_call(EntryKind kind, uintptr_t receiver, KVAX_RM_REQUEST* record) {
  return platform::kernel_call(
      {kApplicationRequest, {to_word(kind), receiver, reinterpret_cast<uintptr_t>(record)}});
}

int32_t served_value(uint16_t subfamily, KVAX_RM_REQUEST* used = nullptr) {
  HandleRequest request{.size = sizeof request};
  WordResponse response{.size = sizeof response, .result = -1};
  KVAX_RM_REQUEST record{.family = KVAX_RM_FAMILY_GNSS,
                         .subfamily = subfamily,
                         .request = &request,
                         .response = &response};
  const int32_t result = kvax_rm_request(&record);
  if (used) *used = record;
  return result == KVAX_REQIND_HANDLED ? response.result : -result;
}

constexpr uintptr_t kBogusReceiver = 0x10;
constexpr uint32_t kOwnersTried = 64;

}  // namespace

static void run_checks(void) {
  KVAX_RM_REQUEST mine{};
  CHECK(served_value(4, &mine) == 40);
  const uint32_t self = mine.owner;
  CHECK(self != KVAX_RM_NO_OWNER);

  // Another program's owner, with a receiver that would crash the firmware if it were stored.
  for (uint32_t forged = 0; forged < kOwnersTried; ++forged) {
    if (forged == self) continue;
    KVAX_RM_REQUEST record = mine;
    record.owner = forged;
    CHECK(raw_call(EntryKind::kRequest, kBogusReceiver, &record) == KVAX_REQIND_ERROR_OWNER);
  }
  CHECK(served_value(5) == 50);

  CHECK(raw_call(EntryKind::kRequest, 0, nullptr) == KVAX_REQIND_ERROR_INVALID_PARAMETER);
  KVAX_RM_REQUEST beyond = mine;
  beyond.family = KVAX_RM_FAMILY_COUNT;
  CHECK(raw_call(EntryKind::kRequest, kBogusReceiver, &beyond) == KVAX_REQIND_ERROR_FAMILY);
  CHECK(raw_call(EntryKind{7}, 0, &beyond) == -5);

  StateAnswer answer{};
  KVAX_RM_REQUEST query{.route = reinterpret_cast<uintptr_t>(&answer)};
  CHECK(raw_call(EntryKind::kStateQuery, 0, &query) == 0 && (answer.state & 2));

  // Larger than the firmware's: still served, and said so.
  struct {
    uint16_t size;
    uint8_t spare[10];
  } large{.size = sizeof large};
  ByteResponse response{.size = sizeof response};
  KVAX_RM_REQUEST trace{.family = KVAX_RM_FAMILY_TRACE, .request = &large, .response = &response};
  CHECK(kvax_rm_request(&trace) == KVAX_REQIND_ERROR_TOO_LARGE && response.result == 1);
  CHECK(served_value(6) == 60);
}
