#include "records/os.h"

#include "pondrix/families/families.h"

namespace pondrix {
namespace {

// Calls that run inside the program.
constexpr Subfamily group(uint16_t first, uint16_t last) {
  return {.first = first, .last = last, .takes_any_size = true};
}

constexpr Subfamily kvax_os_dispatcher_req_priv[] = {
    plain<kvax_os_getTickPeriodMs>(os::kTickPeriod),
    group(256, 281),
    group(512, 518),
    group(768, 775),
    group(1024, 1032),
    group(1280, 1287),
    group(1536, 1542),
};

}  // namespace

constexpr Family kOsFamily{KVAX_RM_FAMILY_OS, kvax_os_dispatcher_req_priv};

}  // namespace pondrix
