// The installer's CNV readers, which must agree on what a whole file is.
#include <cstdlib>

#include "installer/cnv/cnv.h"
#include "installer/testing/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const wzk::testing::FakeHost quiet;
  const wzk::ByteSpan cnv(data, size);
  wzk::ItemList items;
  wzk::PathList files;
  const bool readable = wzk::dumpCnv(cnv, items, files) == 0;
  if (wzk::cnv_buffer_check(cnv) == 0 && !readable) std::abort();
  return 0;
}
