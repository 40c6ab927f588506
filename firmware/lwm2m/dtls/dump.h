// Hex dumps for the debug print. Give them only what travels in the clear, never a secret.
#pragma once

#include "util/bytes.h"

namespace lwm2m::dtls {

enum class DumpForm { kOneLine, kLines };

void dump(const char* name, util::Bytes bytes, DumpForm form);

}  // namespace lwm2m::dtls
