// Writes through a null pointer as soon as it starts.
#include "kvax/program.h"

void kvax_main(void) {
  KVAX_LOG("crashing");
  *(volatile int*)0 = 1;
}
