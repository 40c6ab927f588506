// "STATIC_POOL": memory outside every heap, reached by physical address. A reset loses its content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Empty unless there is memory behind the whole range. Ranges that overlap share their bytes, and
// stay valid until the reset.
std::span<uint8_t> map_static_pool(uint32_t address, size_t size);

}  // namespace platform
