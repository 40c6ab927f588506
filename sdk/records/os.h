// The os family. All its other calls run inside the program.
#pragma once

#include "records/record.h"

namespace kvax::rm::os {

inline constexpr Operation<KVAX_RM_FAMILY_OS, BlankRequest<2>, Response<float, 12>> kTickPeriod{
    262};

}  // namespace kvax::rm::os
