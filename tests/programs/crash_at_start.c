// Writes through a null pointer as soon as it starts.
#include "kvax/program.h"

void kvax_main(void) {
  KVAX_LOG("crashing");
  // The crash is the point of this program.
  *(volatile int*)0 = 1;  // NOLINT(clang-analyzer-core.NullDereference)
}
