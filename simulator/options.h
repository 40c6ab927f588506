// What rk520 was asked to do.
#pragma once

#include <filesystem>

namespace simulator {

struct Options {
  std::filesystem::path folder;
  std::filesystem::path firmware;  // Empty: boot from flash.
  unsigned speed = 1;
  bool powered = true;
};

}  // namespace simulator
