#include "pondrix/rm/dispatcher.h"

#include "kvax/trace/trace.h"
#include "pondrix/rm/delivery.h"
#include "pondrix/rm/reconciliation.h"
#include "pondrix/rm/route.h"
#include "pondrix/rm/support.h"

KVAX_TRACE_SOURCE("kvax_rm", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {
namespace {

using Fit = ReconciledBuffer::Fit;

constexpr int32_t kUnknownStateQuery = -4;
constexpr int32_t kUnknownKind = -5;
constexpr int32_t kUnknownFileCall = -150019;
constexpr uint16_t kLowByte = 0xFF;

// Stands for a subfamily that is out of its family's range.
constexpr Subfamily kNoSubfamily{};

constinit const Family* families[KVAX_RM_FAMILY_COUNT] = {};
constinit uint32_t readiness = 0;

const Subfamily& find_subfamily(const Family& family, uint16_t number) {
  for (const Subfamily& each : family.subfamilies) {
    if (number >= each.first && number <= each.last) return each;
  }
  return kNoSubfamily;
}

// The buffers are reconciled with the sizes of the subfamily that is served, so that its handler
// never reads past them.
int32_t reconcile_and_serve(const Family& family, Owner* owner, const KVAX_RM_REQUEST& record) {
  const uint16_t served = family.serves_low_byte ? record.subfamily & kLowByte : record.subfamily;
  const Subfamily& subfamily = find_subfamily(family, served);
  const bool sized = served == record.subfamily || !subfamily.handler;
  Call call{record, subfamily, owner, record.request, record.response};
  if ((!record.request && !record.response) || subfamily.takes_any_size) {
    return family.dispatcher(call);
  }

  ReconciledBuffer request(record.request, subfamily.request_size);
  ReconciledBuffer response(record.response, subfamily.response_size);
  Fit fit = response.fit() == Fit::kEqual ? request.fit() : response.fit();
  if (request.fit() == Fit::kNoMemory) fit = Fit::kNoMemory;
  if (fit != Fit::kEqual) {
    // Widened buffers are the usual case of an older program; the others cannot be put right.
    const char* format =
        fit == Fit::kWidened
            ? "pub-priv mismatch o-n: fam %d subf %d Req{ pub %d <-> priv %d } Resp{ %d <-> %d } "
            : "pub-priv mismatch n-o: fam %d subf %d Req{ pub %d <-> priv %d } Resp{ %d <-> %d } ";
    KVAX_TRACE_LOG(format, record.family, record.subfamily, request.program_size(),
                   subfamily.request_size, response.program_size(), subfamily.response_size);
  }
  if (fit == Fit::kNoMemory) return KVAX_REQIND_ERROR_INVALID_PARAMETER;

  call.request = request.get();
  call.response = response.get();
  const int32_t result = family.dispatcher(call);
  return fit == Fit::kTooLarge || !sized ? KVAX_REQIND_ERROR_TOO_LARGE : result;
}

// A program's threads may use only that program's handles. A receiver function runs on one of the
// firmware's.
OwnerPtr owner_of(const KVAX_RM_REQUEST& record) {
  OwnerPtr owner = find_owner(record.owner);
  const platform::ProgramId caller = platform::current_program();
  if (!owner || caller == platform::kNoProgram || caller == owner->program) return owner;
  return nullptr;
}

int32_t kvax_rm_dispatcher_req_priv(const Receiver* receiver, const KVAX_RM_REQUEST* record) {
  if (!record) {
    KVAX_TRACE_ERROR(
        "kvax_rm_dispatcher_req_priv - kvax_data == NULL - KVAX_REQIND_ERROR_INVALID_PARAMETER");
    return KVAX_REQIND_ERROR_INVALID_PARAMETER;
  }
  const OwnerPtr owner = owner_of(*record);
  const bool wants_owner =
      record->family == KVAX_RM_FAMILY_PRIVATE && record->subfamily == kNewOwner.subfamily;
  if (!owner && !wants_owner) return KVAX_REQIND_ERROR_OWNER;
  if (record->family >= KVAX_RM_FAMILY_COUNT) return KVAX_REQIND_ERROR_FAMILY;

  if (owner) {
    owner->receivers[record->family].store(receiver, std::memory_order_release);
    if (const auto routed = follow_route(*owner, *record)) return *routed;
  }
  const Family* family = families[record->family];
  return family ? reconcile_and_serve(*family, owner.get(), *record) : KVAX_REQIND_ERROR_FAMILY;
}

int32_t answer_state_query(const KVAX_RM_REQUEST* record) {
  auto* answer = record ? from_word<StateAnswer*>(record->route) : nullptr;
  if (!answer) return KVAX_REQIND_ERROR_INVALID_PARAMETER;
  if (record->sub_kind == kReadiness) {
    answer->state = readiness;
    return KVAX_REQIND_HANDLED;
  }
  if (record->sub_kind == kClearedState) answer->state = 0;
  return kUnknownStateQuery;
}

int32_t enter(const platform::KernelCall& call) {
  return kvax_rm_request_entry(EntryKind{call.arguments[0]},
                               from_word<const Receiver*>(call.arguments[1]),
                               from_word<KVAX_RM_REQUEST*>(call.arguments[2]));
}

std::optional<int32_t> on_application_request(const platform::KernelCall& call) {
  return call.id == kApplicationRequest ? std::optional(enter(call)) : std::nullopt;
}

int32_t on_file_call(const platform::KernelCall& call) {
  return call.id == kFileCallRequest ? enter(call) : kUnknownFileCall;
}

}  // namespace

int32_t serve_call(Call& call) {
  if (!call.subfamily.handler) return KVAX_REQIND_ERROR_NOT_SERVED;
  if (!call.request || !call.response) return KVAX_REQIND_ERROR_INVALID_PARAMETER;
  return call.subfamily.handler(call);
}

int32_t serve_call_on_support_task(Call& call) { return kvax_rm_support_call(serve_call, call); }

bool start_dispatcher(std::span<const Family* const> served) {
  for (const Family* family : served) families[family->id] = family;
  platform::set_module_hooks({on_application_request, on_file_call, release_program});
  if (!kvax_rm_support_init()) return false;
  readiness |= kSupportReady;
  return true;
}

int32_t kvax_rm_request_entry(EntryKind kind, const Receiver* receiver, KVAX_RM_REQUEST* record) {
  switch (kind) {
    case EntryKind::kRequest:
      return kvax_rm_dispatcher_req_priv(receiver, record);
    case EntryKind::kNothing:
      return KVAX_REQIND_HANDLED;
    case EntryKind::kStateQuery:
      return answer_state_query(record);
  }
  return kUnknownKind;
}

// The slots are freed first: closing an object may wait for a service that waits for a slot.
void release_program(platform::ProgramId program) {
  while (const OwnerPtr owner = retire_owner_of(program)) {
    remove_routes(owner->id);
    abort_deliveries(*owner);
    close_handles(*owner);
  }
}

}  // namespace pondrix
