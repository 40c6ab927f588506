// Turns one compressed block into its page.
#pragma once

#include "fota/q6zip/format.h"

namespace q6zip {

// Each call returns false for a malformed block, having touched nothing but the block, the
// dictionaries and the page.
class PageDecoder {
 public:
  // The parameters must be valid. `dictionaries` holds both, back to back.
  PageDecoder(const Parameters& parameters, Words dictionaries)
      : parameters_(parameters), dictionaries_(dictionaries) {}

  [[nodiscard]] bool decode_version6(Words block, Page& page) const;
  [[nodiscard]] bool decode_version7(Words block, Page& page) const;
  [[nodiscard]] bool decode_chunked(Words block, Page& page) const;

 private:
  Parameters parameters_;
  Words dictionaries_;
};

}  // namespace q6zip
