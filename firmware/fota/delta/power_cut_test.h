// The sweep that every kind of image delta has to survive.
#pragma once

#include <gtest/gtest.h>

#include "support/delta_device.h"

namespace fota::delta {

using support::DeltaDevice;

// Cuts the power at each write in each way, and once more while the update recovers.
inline void expect_survives_every_cut(const DeltaDevice& fresh, Bytes target, size_t offset = 0) {
  using enum DeltaDevice::Tear;
  for (const DeltaDevice::Tear tear : {kNotBegun, kErased, kHalfWritten, kUnreadable}) {
    bool was_cut = true;
    for (uint32_t cut = 0; was_cut; ++cut) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << ", tear " << static_cast<int>(tear));
      DeltaDevice device = fresh;
      was_cut = device.run_and_cut(cut, tear);
      if (cut % 2 == 1) device.run_and_cut(cut / 2 % 3, kHalfWritten);
      ASSERT_EQ(device.run(), Status::kOk) << device.log;
      ASSERT_TRUE(device.holds(target, offset));
    }
  }
}

}  // namespace fota::delta
