// Repeatable images for the delta engine's tests, fuzzer and benchmark.
#pragma once

#include <initializer_list>

#include "delta/maker.h"

namespace support {

using delta_maker::Buffer;
using delta_maker::View;

// No compressor can shrink noise, so a small delta of it proves that the source was used.
Buffer noise(size_t size, uint32_t seed);
Buffer prose(size_t size, uint32_t seed);

Buffer concatenated(std::initializer_list<View> parts);
Buffer inserted(View bytes, size_t offset, View addition);
// With one byte in every `period` changed.
Buffer speckled(View bytes, size_t period);

// Functions that refer to each other. The second version has new ones among them.
Buffer program(delta_maker::Code code, uint32_t functions, bool second_version,
               uint32_t load_address = 0);

struct PackedSample {
  Buffer bytes;
  delta_maker::Packing packing;
};
// A chunk size of 0 gives one stream. With `varied`, there are bytes in front and behind, stored
// chunks, several levels and, if `members`, chunks that are compressed twice.
PackedSample packed(View contents, uint32_t chunk_size, bool wrapped, bool varied = false,
                    bool members = false);

}  // namespace support
