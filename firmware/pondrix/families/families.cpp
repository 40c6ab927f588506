#include "pondrix/families/families.h"

#include "pondrix/rm/dispatcher.h"

namespace pondrix {

bool serve_programs() {
  static constexpr const Family* kFamilies[] = {
#define FAMILY(name) &name,  // NOLINT(bugprone-macro-parentheses): names a variable
#include "pondrix/families/families.inc"
#undef FAMILY
  };
  return start_dispatcher(kFamilies);
}

}  // namespace pondrix
