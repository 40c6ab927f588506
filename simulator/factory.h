// What the factory does to a new module.
#pragma once

namespace simulator {

// Gives each partition that has no file yet this build's image for it. An erased one stays erased.
void write_missing_images();

}  // namespace simulator
