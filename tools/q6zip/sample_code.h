// Pages that compress about as code does, to stand in for the modem's image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace q6zip {

// The same seed gives the same bytes everywhere, and a longer sample starts with the shorter one.
// Every fourth word may end a chunk, so the pages can be chunked even after whole words are moved.
std::vector<uint8_t> sample_code(uint32_t seed, size_t pages);

}  // namespace q6zip
