// The installer's table of contents, as it stands and with its checksum mended.
#include <cstdlib>

#include "installer/cnv/defaults.h"
#include "installer/testing/fake_host.h"
#include "installer/testing/samples.h"

using namespace wzk;

static void read(const Bytes& file) {
  Toc toc;
  if (readToc(file, toc) != 0) return;
  for (const WzkElement& element : toc.elements) {
    if (!element.data.empty() && element.offset + element.data.size() > file.size()) std::abort();
  }
  dumpToc(toc);
  checkDownloadList(toc);
  CnvSelection tables;
  ItemList excluded;
  load_defaults_tables(toc, Flavor::kM2m, tables);
  collectCnvItems(toc, tables.items, excluded);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSmallestTable = 176;
  const testing::FakeHost quiet;
  Bytes file(data, data + size);
  read(file);
  if (size >= kSmallestTable && testing::table_offset(file) <= size - kSmallestTable) {
    testing::reseal_package(file);
    read(file);
  }
  return 0;
}
