#include "pondrix/rm/route.h"

#include "pondrix/rm/delivery.h"

namespace pondrix {
namespace {

using kvax::ScopedLock;

// The handle under which a family's server knows a requester.
struct Requester {
  uint16_t family;
  OwnerId owner;
  OwnerId handle;
};

constexpr OwnerId kFirmwareServes = 0;

constinit kvax::StaticMutex mutex;
constinit std::atomic<OwnerId> servers[KVAX_RM_FAMILY_COUNT] = {};
constinit kvax::Vector<Requester> requesters;

template <typename Predicate>
std::optional<Requester> find_requester(uint16_t family, Predicate matches) {
  const ScopedLock lock(mutex);
  const Requester* found = requesters.find_if(
      [&](const Requester& requester) { return requester.family == family && matches(requester); });
  return found ? std::optional(*found) : std::nullopt;
}

OwnerId ask_for_handle(Owner& server) {
  Response<OwnerId> response{.size = kNewOwner.kResponseSize, .result = KVAX_RM_NO_OWNER};
  KVAX_RM_REQUEST record{
      .size = sizeof record, .owner = KVAX_RM_NO_OWNER, .route = server.id, .response = &response};
  const int32_t result = kvax_rm_deliver(DeliveryKind::kRequest, server, record);
  return result == KVAX_REQIND_HANDLED ? response.result : OwnerId{KVAX_RM_NO_OWNER};
}

// A failure is not remembered, so the next request asks again.
OwnerId handle_at_server(Owner& server, Owner& caller, uint16_t family) {
  const auto is_caller = [&](const Requester& each) { return each.owner == caller.id; };
  if (const auto known = find_requester(family, is_caller)) return known->handle;
  const OwnerId handle = ask_for_handle(server);

  const ScopedLock lock(mutex);
  // Another of the caller's tasks may have asked meanwhile.
  if (const auto known = find_requester(family, is_caller)) return known->handle;
  const bool stored = handle != KVAX_RM_NO_OWNER && !server.ended && !caller.ended &&
                      requesters.push_back({family, caller.id, handle});
  return stored ? handle : OwnerId{KVAX_RM_NO_OWNER};
}

int32_t to_server(Owner& server, Owner& caller, KVAX_RM_REQUEST record) {
  record.owner = handle_at_server(server, caller, record.family);
  record.route = server.id;
  return kvax_rm_deliver(DeliveryKind::kRequest, server, record);
}

int32_t to_requester(KVAX_RM_REQUEST record) {
  const auto requester = find_requester(
      record.family, [&](const Requester& each) { return each.handle == record.route; });
  const OwnerPtr owner = requester ? find_owner(requester->owner) : nullptr;
  if (!owner) return KVAX_REQIND_ERROR_OWNER;
  record.owner = KVAX_RM_FIRMWARE;
  record.route = owner->id;
  return kvax_rm_deliver(DeliveryKind::kIndication, *owner, record);
}

}  // namespace

bool add_route(uint16_t family, OwnerId server) {
  if (family == KVAX_RM_FAMILY_PRIVATE || family >= KVAX_RM_FAMILY_COUNT) return false;
  OwnerId expected = kFirmwareServes;
  return servers[family].compare_exchange_strong(expected, server);
}

void remove_routes(OwnerId owner) {
  const ScopedLock lock(mutex);
  requesters.erase_if(
      [&](const Requester& each) { return each.owner == owner || servers[each.family] == owner; });
  if (requesters.empty()) requesters = {};
  for (auto& server : servers) {
    if (server == owner) server = kFirmwareServes;
  }
}

std::optional<int32_t> follow_route(Owner& caller, const KVAX_RM_REQUEST& record) {
  const OwnerId id = servers[record.family];
  const OwnerPtr server = id == kFirmwareServes ? nullptr : find_owner(id);
  if (!server) return std::nullopt;
  return id == caller.id ? to_requester(record) : to_server(*server, caller, record);
}

}  // namespace pondrix
