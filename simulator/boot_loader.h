// The boot loader: it starts the firmware that flash holds.
#pragma once

#include <filesystem>

namespace simulator {

// `firmware`, unless empty, is run in place of the image in flash.
[[noreturn]] void boot(const std::filesystem::path& firmware);

}  // namespace simulator
