#include "pondrix/families/families.h"
#include "pondrix/rm/route.h"

namespace pondrix {
namespace {

OwnerId new_owner(Call& call, BlankRequest<2>&) {
  const bool is_first =
      call.record.owner == KVAX_RM_NO_OWNER && call.record.route == KVAX_RM_FIRMWARE;
  return is_first ? create_owner() : OwnerId{KVAX_RM_NO_OWNER};
}

bool take_family(Call& call, AddRoute& request) {
  return add_route(request.family, call.owner->id);
}

constexpr Subfamily kvax_rm_private_dispatcher[] = {
    serve<new_owner>(kNewOwner),
    serve<take_family>(kAddRoute),
};

}  // namespace

constexpr Family kPrivateFamily{KVAX_RM_FAMILY_PRIVATE, kvax_rm_private_dispatcher};

}  // namespace pondrix
