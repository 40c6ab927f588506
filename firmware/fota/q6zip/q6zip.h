// The q6zip codec: expands a segment of the modem's image so that a delta can patch it, and
// compresses the result again, bit for bit as the maker of the update did.
#pragma once

#include "fota/q6zip/host.h"

namespace q6zip {

enum class Mode : unsigned {
  kAtDescribedStart = 0,
  kAtZero = 1,  // The source holds just the segment; the description's start is ignored.
};

enum class DecompressResult : int {
  kOk = 0,
  kUnknownMode = 1,
  kNoDictionaryMemory = 6,
  kWriteFailed = 9,
  kReadFailed = 10,
  kNoMemory = 11,
  kMalformed = 12,
};

enum class CompressResult : int {
  kOk = 0,
  kNoMemory = -1,
  kMalformed = -2,  // The metadata is out of bounds, or a page cannot be coded as it asks.
  kReadFailed = -3,
  kWriteFailed = -4,
  kDigestMismatch = -5,
};

// Reads a SegmentDescription from position 0 of `description` and that segment from `compressed`.
// Writes both dictionaries and then the pages to `output`, from position 0.
// Allocates the dictionaries, 4 bytes a page and 12 KiB.
DecompressResult q6zip_decompress_segment(Source& compressed, Sink& output, Source& description,
                                          Mode mode, Host& host);

// Reads Metadata, both dictionaries, the address table and the pages from position 0 of `image`.
// Writes the segment to `output`, from position 0. It is only good if the result is kOk: the
// digest that the metadata expects is compared last.
// Allocates 1.5 times the dictionaries, 4 bytes a page and 78 KiB.
CompressResult q6zip_compress_segment(Source& image, Sink& output, Host& host);

}  // namespace q6zip
