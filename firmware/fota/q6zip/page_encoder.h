// Turns one page into its compressed block.
#pragma once

#include "fota/q6zip/block_writer.h"
#include "fota/q6zip/dictionary.h"
#include "fota/q6zip/match_finder.h"

namespace q6zip {

struct EncodedPage {
  enum class Status {
    kOk,
    kTooFewSplits,  // The page has too few words after which a chunk may end...
    kUnevenChunk,   // ...or one lies too far from where it is wanted.
    kOverflow,
  };

  Status status;
  size_t size = 0;          // Of the block, with kOk.
  size_t splits_found = 0;  // With kTooFewSplits.
};

class PageEncoder {
 public:
  // Too large for a task's stack.
  struct Workspace {
    MatchTables tables;
    StreamBuffer stream;
  };

  // The parameters must be valid. `dictionaries` holds both, back to back; `order` is room for one
  // index per dictionary word.
  PageEncoder(const Parameters& parameters, uint16_t algorithm_version, Words dictionaries,
              std::span<uint16_t> order, Workspace& workspace, PairBitmap& pair_bitmap);

  // `index` is the page's place in the segment, which decides whether it is chunked.
  EncodedPage encode(size_t index, const Page& page, Block& block);

 private:
  class Chooser;

  EncodedPage encode_version6(const Page& page, size_t splits, Block& block);
  EncodedPage encode_version7(const Page& page, Block& block);

  Parameters parameters_;
  bool version6_;
  Dictionary dictionary1_;
  Dictionary dictionary2_;
  Workspace& workspace_;
  PairBitmap& pair_bitmap_;
};

}  // namespace q6zip
