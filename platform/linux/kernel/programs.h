// How the module manager learns which threads are a program's.
#pragma once

#include "platform/kernel.h"

namespace platform {

void note_thread_created(Thread& thread);
void note_thread_destroyed(Thread& thread);

}  // namespace platform
