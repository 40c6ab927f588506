// The profile parameters' calls for the firmware only. kvax/atp.h has the rest.
#pragma once

#include "kvax/atp.h"

namespace atp {

// The parser's own parameters, of one byte each.
inline constexpr char kEchoParameter[] = "Eset";
inline constexpr char kFlowParameter[] = "nKset";

// What the modem's profile commands do. With `restore` the defaults replace the current and both
// stored profiles; without it `profile` is loaded. Unless `full`, only base parameters are restored
// or loaded, and a load puts the others to their defaults. Non-zero on success.
int apply_profile(bool restore, int instance, int profile, bool full);

}  // namespace atp

// Registers the parameters of the stored profiles, with the values of each instance's active one.
bool kvax_init_profiles();
