// +M2M, which sets how programs start after boot, and #M2MRUN, which sets their run flags and
// starts or stops them at once.
#pragma once

namespace pondrix {

// Also registers the file commands on the same module. False at the first failure.
bool init_m2mapps_AT_cmd();

}  // namespace pondrix
