// The first request of a program's library, made from a firmware task, which may use any owner.
#pragma once

#include "pondrix/families/families.h"
#include "pondrix/rm/dispatcher.h"
#include "records/os.h"

namespace bench {

// KVAX_RM_NO_OWNER when the dispatcher cannot serve programs.
inline kvax::rm::OwnerId new_program_owner() {
  using namespace kvax::rm;
  if (!pondrix::serve_programs()) return KVAX_RM_NO_OWNER;
  Response<OwnerId> made{.size = kNewOwner.kResponseSize};
  BlankRequest<2> blank{.size = kNewOwner.kRequestSize};
  KVAX_RM_REQUEST first{.size = sizeof first,
                        .owner = KVAX_RM_NO_OWNER,
                        .route = KVAX_RM_FIRMWARE,
                        .request = &blank,
                        .response = &made};
  const bool handled =
      pondrix::kvax_rm_request_entry(EntryKind::kRequest, nullptr, &first) == KVAX_REQIND_HANDLED;
  if (!handled) return KVAX_RM_NO_OWNER;
  return made.result;
}

}  // namespace bench
