#include "records/trace.h"

#include "kvax/trace.h"
#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::trace;

// The program's text is never a format.
KVAX_RESULT_E print(Call& call, Print& request) {
  if (!request.text) return KVAX_BAD_ARGUMENT;
  return kvax_trace_print(request.file, request.line, request.module, request.level, "QZ[%08X]:%s",
                          call.owner->id, request.text);
}

constexpr Subfamily kvax_trace_dispatcher_req_priv[] = {
    plain<kvax_trace_enable_all>(kEnableAll),
    plain<kvax_trace_enable, &Switch::module>(kEnable),
    plain<kvax_trace_disable, &Switch::module>(kDisable),
    serve<print>(kPrint),
};

}  // namespace

constexpr Family kTraceFamily{KVAX_RM_FAMILY_TRACE, kvax_trace_dispatcher_req_priv};

}  // namespace pondrix
