// Values that the modem side writes as text through the file service's hooks, converted to the
// type of the resource that they are for.
#pragma once

#include <string_view>

#include "lwm2m/client/object.h"
#include "lwm2m/common/value.h"

namespace lwm2m::agent {

inline constexpr size_t kHookTextMax = 255;

// Strings as they are; booleans from "0" or "1"; opaque values from hexadecimal text; integers
// and floats in 32 bits and times in 64, from decimal text. False when the type cannot take the
// text, or memory is short.
bool hook_value(ResourceType type, std::string_view text, Value& out);

}  // namespace lwm2m::agent
