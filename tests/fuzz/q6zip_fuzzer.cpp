// Gives the q6zip codec its input as a description with its segment, as a compressor's image, and
// as code, which must come back from a round trip as it went in.
#include <cstdlib>

#include "fota/q6zip/q6zip.h"
#include "fota/q6zip/test_support.h"
#include "q6zip/segment_maker.h"

namespace q6zip {
namespace {

// A few bytes can ask for 65535 pages; a small sink ends such a run early.
constexpr size_t kSinkCapacity = 3 * kPageSize;

std::vector<uint8_t> decompress(util::Bytes record, util::Bytes segment) {
  HeapHost host;
  MemorySource description(record), compressed(segment);
  MemorySink output;
  output.capacity = kSinkCapacity;
  q6zip_decompress_segment(compressed, output, description, Mode::kAtDescribedStart, host);
  return output.bytes;
}

void compress(util::Bytes bytes) {
  HeapHost host;
  MemorySource image(bytes);
  MemorySink output;
  output.capacity = kPageSize;
  q6zip_compress_segment(image, output, host);
}

void round_trip(util::Bytes bytes) {
  util::ByteReader in(bytes);
  const uint8_t widths = in.u8().value_or(0);
  const uint8_t layout = in.u8().value_or(0);
  Recipe recipe = layout & 1 ? kVersion7 : kVersion6Chunked;
  recipe.parameters.dictionary1_bits = widths & 3;
  recipe.parameters.dictionary2_bits = widths >> 2 & 3;
  recipe.parameters.lookback_bits = widths >> 4;
  recipe.parameters.splits = layout >> 1;
  if (recipe.parameters.splits == 0) recipe.parameters.chunked_blocks = 0;

  const auto segment = make_segment(in.take(kPageSize).value_or(in.rest()), recipe);
  if (segment && decompress(segment->description(0), segment->compressed) != segment->expanded) {
    std::abort();
  }
}

}  // namespace
}  // namespace q6zip

// The first byte chooses the use.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  util::ByteReader in({data, size});
  const auto use = in.u8();
  if (use == 'c') {
    q6zip::compress(in.rest());
  } else if (use == 'r') {
    q6zip::round_trip(in.rest());
  } else if (const auto description = in.take(q6zip::SegmentDescription::kSize)) {
    q6zip::decompress(*description, in.rest());
  }
  return 0;
}
