#include "records/hw_timer.h"

#include "kvax/hw_timer.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::hw_timer;

constexpr KVAX_HWTMR_CALLBACK kPostExpiry = post_expiry<KVAX_RM_FAMILY_HWTMR>;

struct Settings {
  uint64_t period_us;
  bool periodic;
  bool auto_start;
};

Settings settings_of(const Init& request, ProgramTimer& timer) {
  if (request.version != Init::kHasOptions) {
    timer.flags = 0;
    return {request.period_us, timer.periodic != 0, timer.auto_start != 0};
  }
  const uint64_t high = timer.flags & ProgramTimer::kLongPeriod ? request.period_us_high : 0;
  return {high << 32 | request.period_us, request.periodic != 0, request.auto_start != 0};
}

KVAX_HWTMR_RESULT_E create(const Settings& settings, void* context, KVAX_HWTMR_HANDLE* timer) {
  KVAX_HWTMR_ATTR_HANDLE attr = nullptr;
  auto error = kvax_hwTmr_setAttrItem(
      &attr, 5, KVAX_HWTMR_ITEM_CREATE, KVAX_HWTMR_CALLBACK_FUNCTION, KVAX_HWTMR_ARGUMENT,
      KVAX_HWTMR_PERIODIC, KVAX_HWTMR_AUTO_START, nullptr, kPostExpiry, context,
      uintptr_t{settings.periodic}, uintptr_t{settings.auto_start});
  if (!error) error = kvax_hwTmr_attrSetPeriodUs64(attr, settings.period_us);
  if (!error) error = kvax_hwTmr_init(timer, &attr);
  if (attr) kvax_hwTmr_setAttrItem(&attr, 1, KVAX_HWTMR_ITEM_DELETE, nullptr);
  return error;
}

KVAX_HWTMR_RESULT_E init_timer(Call& call, Init& request) {
  auto* programs = from_word<ProgramTimer*>(request.handle);
  if (!programs) return KVAX_HWTMR_BAD_POINTER;
  const kvax::ScopedLock opening(call.owner->opening);
  KVAX_HWTMR_HANDLE timer = nullptr;
  if (const auto error = create(settings_of(request, *programs), call.context(), &timer)) {
    return error;
  }
  const bool mapped = call.map<kvax_hwTmr_deinit>(request.handle, timer);
  return mapped ? KVAX_HWTMR_SUCCESS : KVAX_HWTMR_NO_MEMORY;
}

KVAX_HWTMR_RESULT_E set_item(Call& call, SetItem& request) {
  const auto timer = call.object<KVAX_HWTMR_HANDLE>(request.handle);
  switch (request.item) {
    case KVAX_HWTMR_PERIOD_TICKS:
    case KVAX_HWTMR_PERIOD_US:
      return kvax_hwTmr_setItem(timer, request.item, request.period);
    case KVAX_HWTMR_PERIODIC:
      return kvax_hwTmr_setItem(timer, request.item, request.periodic);
    default:
      return KVAX_HWTMR_INVALID;
  }
}

KVAX_HWTMR_RESULT_E get_time(Call&, TimeGet& request) {
  uint64_t milliseconds = 0;
  if (const auto error = kvax_hwTmr_timeGet_ms(&milliseconds)) return error;
  request.low = static_cast<uint32_t>(milliseconds);
  request.high = static_cast<uint32_t>(milliseconds >> 32);
  return KVAX_HWTMR_SUCCESS;
}

constexpr Subfamily kvax_hwTmr_dispatcher_req_priv[] = {
    serve<init_timer>(kInit),
    deinit<kvax_hwTmr_deinit, KVAX_HWTMR_SUCCESS>(kDeinit),
    on_handle<kvax_hwTmr_start>(kStart),
    on_handle<kvax_hwTmr_stop>(kStop),
    serve<set_item>(kSetItem),
    serve<get_time>(kTimeGet),
    unserved(kUnused),
};

}  // namespace

constexpr Family kHwTimerFamily{KVAX_RM_FAMILY_HWTMR, kvax_hwTmr_dispatcher_req_priv};

}  // namespace pondrix
