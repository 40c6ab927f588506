// What every stand-in exports beside its library's functions: named numbers, through which a test
// tells it how to behave and sees what it was asked. Each stand-in lists its own. All start at 0.
#pragma once

#include <cstdint>

#include "devkit/libraries/api.h"

DEVKIT_API void stand_in_reset();
DEVKIT_API void stand_in_set(const char* name, int32_t value);
DEVKIT_API int32_t stand_in_get(const char* name);
