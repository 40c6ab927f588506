#include "pondrix/rm/owner.h"

namespace pondrix {
namespace {

using kvax::ScopedLock;

constinit kvax::StaticMutex owners_mutex;
constinit kvax::Vector<OwnerPtr> owners;
constinit OwnerId last_id = KVAX_RM_FIRMWARE;

HandlePair* find_pair(Owner& owner, FamilyId family, By by, uintptr_t key) {
  return owner.handles.find_if([&](const HandlePair& pair) {
    return pair.family == family && (by == By::kObject ? pair.object : pair.value) == key;
  });
}

std::optional<HandlePair> take_newest_pair(Owner& owner) {
  const ScopedLock lock(owner.mutex);
  if (owner.handles.empty()) return std::nullopt;
  HandlePair pair = std::move(owner.handles.back());
  owner.handles.pop_back();
  return pair;
}

}  // namespace

OwnerId create_owner() {
  const ScopedLock lock(owners_mutex);
  const auto owner = kvax::try_make_shared<Owner>(++last_id, platform::current_program());
  return owner && owners.push_back(owner) ? owner->id : OwnerId{KVAX_RM_NO_OWNER};
}

OwnerPtr find_owner(OwnerId id) {
  const ScopedLock lock(owners_mutex);
  const OwnerPtr* found = owners.find_if([&](const OwnerPtr& owner) { return owner->id == id; });
  return found ? *found : nullptr;
}

OwnerPtr retire_owner_of(platform::ProgramId program) {
  const ScopedLock lock(owners_mutex);
  OwnerPtr* found = owners.find_if([&](const OwnerPtr& each) { return each->program == program; });
  if (!found) return nullptr;
  OwnerPtr owner = *found;
  owner->ended = true;
  owners.erase(found);
  if (owners.empty()) owners = {};
  return owner;
}

void close_handles(Owner& owner) {
  while (const auto pair = take_newest_pair(owner)) {
    if (pair->close) pair->close(pair->object);
  }
}

bool kvax_rm_handle_put(Owner& owner, FamilyId family, Object object, HandleValue value,
                        Closer close) {
  const ScopedLock lock(owner.mutex);
  if (owner.ended || value == 0 || find_pair(owner, family, By::kObject, object) ||
      find_pair(owner, family, By::kValue, value)) {
    return false;
  }
  return owner.handles.push_back({family, object, value, close});
}

std::optional<uintptr_t> kvax_rm_handle_get(Owner& owner, FamilyId family, By by, uintptr_t key,
                                            Closer kind) {
  const ScopedLock lock(owner.mutex);
  const HandlePair* pair = find_pair(owner, family, by, key);
  if (!pair || (kind && pair->close != kind)) return std::nullopt;
  return by == By::kObject ? pair->value : pair->object;
}

bool kvax_rm_handle_del(Owner& owner, FamilyId family, By by, uintptr_t key) {
  const ScopedLock lock(owner.mutex);
  HandlePair* pair = find_pair(owner, family, by, key);
  if (!pair) return false;
  owner.handles.erase(pair);
  if (owner.handles.empty()) owner.handles = {};
  return true;
}

void keep_event_data(Owner& owner, FamilyId family, Object object, EventData data) {
  const ScopedLock lock(owner.mutex);
  HandlePair* pair = find_pair(owner, family, By::kObject, object);
  if (!pair) return;
  pair->lasting_events.erase_if([&](const EventData& kept) { return kept.event == data.event; });
  static_cast<void>(pair->lasting_events.push_back(std::move(data)));
}

}  // namespace pondrix
