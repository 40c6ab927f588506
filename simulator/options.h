// What rk520 was asked to do.
#pragma once

#include <filesystem>

#include "platform/linux/log.h"

namespace simulator {

struct Options {
  std::filesystem::path folder;
  std::filesystem::path firmware;  // Empty: boot from flash.
  unsigned speed = 1;
  unsigned trace_mib = platform::host::kDefaultTraceLimit >> 20;
  bool powered = true;
  bool download_mode = false;  // For the next power-on only.
};

}  // namespace simulator
