// What the firmware keeps for each customer program: its receivers and the objects it has open.
#pragma once

#include <atomic>
#include <optional>

#include "kvax/os/sync.h"
#include "kvax/os/vector.h"
#include "platform/module.h"
#include "records/rm.h"

namespace pondrix {

using namespace kvax::rm;

using FamilyId = KVAX_RM_FAMILY_E;

// A firmware object, whatever its family's type of handle: see to_word().
using Object = uintptr_t;
// Ends an object that its program has left open. It also tells the kinds of object apart.
using Closer = void (*)(Object);

// The copies that an event was delivered with.
struct EventData {
  uint16_t event;
  kvax::Vector<kvax::Buffer> blocks;
};

struct HandlePair {
  FamilyId family;
  Object object;
  HandleValue value;
  Closer close;
  kvax::Vector<EventData> lasting_events;
};

struct Owner {
  Owner(OwnerId new_id, platform::ProgramId its_program) : id(new_id), program(its_program) {}

  const OwnerId id;
  const platform::ProgramId program;
  std::atomic<const Receiver*> receivers[KVAX_RM_FAMILY_COUNT] = {};
  std::atomic<bool> ended = false;

  // Held from the making of an object until it is mapped, as its first event may come in between.
  kvax::StaticMutex opening;

  kvax::StaticMutex mutex;           // Guards the rest.
  kvax::Vector<HandlePair> handles;  // Of all families, oldest first.
  kvax::Vector<platform::Thread*> waiting_for_reply;
};

using OwnerPtr = kvax::SharedPtr<Owner>;

// A new owner for the calling program, or KVAX_RM_NO_OWNER.
OwnerId create_owner();
// Null for a handle that was never made, or whose program has stopped.
OwnerPtr find_owner(OwnerId id);
// Takes one of the program's owners out of the list and marks it as ended. Null when none is left.
OwnerPtr retire_owner_of(platform::ProgramId program);
// Newest first, since an object may stand on an older one.
void close_handles(Owner& owner);

// ---- Handle maps

enum class By { kObject, kValue };

// Refuses a value of 0, and a value or an object that the family's map already has.
[[nodiscard]] bool kvax_rm_handle_put(Owner& owner, FamilyId family, Object object,
                                      HandleValue value, Closer close);
// The other half of the pair. With `kind`, only of a pair that has this closer.
std::optional<uintptr_t> kvax_rm_handle_get(Owner& owner, FamilyId family, By by, uintptr_t key,
                                            Closer kind = nullptr);
bool kvax_rm_handle_del(Owner& owner, FamilyId family, By by, uintptr_t key);

// Keeps the data in place of that of the object's last such event, until the pair is deleted.
void keep_event_data(Owner& owner, FamilyId family, Object object, EventData data);

}  // namespace pondrix
