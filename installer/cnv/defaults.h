// The "defaults": the part of a CNV backup that goes back into a module whose file system has been
// erased. It is the calibration and identity, less what the package's bundles set per variant.
#pragma once

#include <string>

#include "installer/cnv/cnv.h"
#include "installer/package/names.h"
#include "installer/package/package.h"

namespace wzk {

constexpr char kDefaultCnvName[] = "default_cnv.bin";

struct CnvSelection {
  ItemList items;
  PathList files;
};

bool supports_defaults(Flavor flavor);
void report_no_defaults_support(Flavor flavor);

// The flavour's tables. The item numbers follow the modem firmware's NV layout, so each release
// carries them in its package. Returns 0; 0x200 for a flavour without defaults; 0x300 when the
// package has no usable item table.
int load_defaults_tables(const Toc& toc, Flavor flavor, CnvSelection& tables);

// The table's items that some bundles set and others do not. 0, or 0x400 plus the cause.
int collectCnvItems(const Toc& toc, const ItemList& table, ItemList& excluded);

// The table's files that any bundle sets. 0, or 0x400 plus the cause.
int collectCnvFiles(const Toc& toc, const PathList& table, PathList& excluded);

// Writes the CNV file of those records of `backup` that are in `tables` and not in `excluded`.
// 0; 0x100 empty backup, 0x400 no CNV file, 0x500 damaged, 0x600 output not written.
int extractDefCnv(ByteSpan backup, const CnvSelection& tables, const CnvSelection& excluded,
                  const std::string& output_path);

// The installation and the command that extracts defaults report these failures alike.
constexpr char kItemsToExcludeFailed[] =
    "something went wrong extracting the items to exclude list from cnv(s) embedded in WZK!";
constexpr char kFilesToExcludeFailed[] =
    "something went wrong extracting the files to exclude list from cnv(s) embedded in WZK!";
constexpr char kExtractionFailed[] = "something went wrong extracting the defaults from cnv file!";

}  // namespace wzk
