// The one place that knows every transport, and which settings each is made from.
#pragma once

#include <memory>

#include "devkit/tdevice.h"
#include "devkit/treport.h"

namespace devkit {

// The tag of every line that a channel logs while it is being made.
constexpr char kChannelTag[] = "TChannel::TChannel";

// The device that ChnlType names, open or not. Null, and an error in the log, if there is none.
std::unique_ptr<TDevice> make_device(const TConfig& config, const TReport& log);

}  // namespace devkit
