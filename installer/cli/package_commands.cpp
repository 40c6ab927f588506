// Commands about the package and about CNV files. Only sku_cstm needs a module.
#include "installer/base/pc_file.h"
#include "installer/cli/handlers.h"
#include "installer/cnv/defaults.h"
#include "installer/workers/customization.h"

namespace wzk::command {
namespace {

// 0, or the exit code.
int load_own_package(Session& session, Package& package,
                     const char* bad_toc_text = Package::kTocNotRetrieved) {
  switch (package.load(session.host.own_file(), bad_toc_text).fault) {
    case Package::Fault::kNone:
      break;
    case Package::Fault::kUnreadable:
      return -1;
    case Package::Fault::kEmpty:
      return -2;
    case Package::Fault::kBadToc:
      return -3;
  }
  return 0;
}

void log_element(const Toc& toc, const WzkElement& element) {
  const auto index = static_cast<int>(&element - toc.elements.data());
  logInfo(format("[%02d] %s", index, element.summary().c_str()));
}

// The lists are shown as C arrays, the form in which a release's tables are kept.
struct ArrayHeads {
  const char* items;
  const char* files;
};

constexpr ArrayHeads kOwnArrays{"const unsigned short int NV_Item_In_Cnv[] = {\n  ",
                                "const char NV_Files_In_Cnv[][MAX_FILE_PATH] = {\n"};
constexpr ArrayHeads kCommonArrays{"const unsigned short int Common_NV_Items_In_Cnv[] = {\n  ",
                                   "const char Common_NV_Files_In_Cnv[][MAX_FILE_PATH] = {\n"};

// Leaves out the item numbers from `item_limit` on.
void print_arrays(const ArrayHeads& heads, const CnvSelection& lists, uint16_t item_limit) {
  constexpr int kNumbersPerLine = 8;
  std::string text = heads.items;
  int printed = 0;
  for (const uint16_t item : lists.items) {
    if (item >= item_limit) continue;
    if (printed > 0) text += printed % kNumbersPerLine == 0 ? ",\n  " : ", ";
    text += format("%5d", item);
    ++printed;
  }
  text += "\n};\n\n";
  text += heads.files;
  for (const std::string& path : lists.files) {
    text += "  \"" + path + (&path == &lists.files.back() ? "\"\n" : "\",\n");
  }
  print(text + "};\n\n");
}

int report_bundle(const WzkElement& bundle, CnvSelection& common) {
  CnvSelection own;
  if (dumpCnv(bundle.data, own.items, own.files) != 0) {
    return fail(-4, "something went wrong in lookForCommonItems!");
  }
  lookForCommonItems(common.items, own.items);
  lookForCommonFiles(common.files, own.files);
  print(format("\n\n lookForCommonItems: NV_CommonItems_List->Count (%d)\n",
               static_cast<int>(common.items.size())));
  print(format(" lookForCommonFiles: NV_CommonItems_List->Count (%d)\n\n",
               static_cast<int>(common.files.size())));
  print_arrays(kOwnArrays, own, kCnvEndId);
  return 0;
}

int report_bundles(const Toc& toc, CnvSelection& common) {
  for (const WzkElement& element : toc.elements) {
    if (element.type != ElementType::kCustomization) continue;
    log_element(toc, element);
    if (element.is_empty_bundle()) continue;
    if (const int code = report_bundle(element, common)) return code;
  }
  return 0;
}

int extract_defaults(Session& session, ByteSpan backup, CnvSelection& excluded) {
  const Flavor flavor = flavorFromExeName(session.settings.program_path);
  logInfo(format("flavor: %d -> %s\n", static_cast<int>(flavor), flavor_name(flavor)), 2);
  if (flavor == Flavor::kInvalid) return fail(-3, "invalid flavor!");
  if (!supports_defaults(flavor)) {
    report_no_defaults_support(flavor);
    return -3;
  }

  Package package;
  CnvSelection tables;
  if (load_own_package(session, package) != 0) return fail(-4, kItemsToExcludeFailed);
  const Toc& toc = package.toc();
  if (load_defaults_tables(toc, flavor, tables) != 0) return fail(-6, kExtractionFailed);
  if (collectCnvItems(toc, tables.items, excluded.items) != 0) {
    return fail(-4, kItemsToExcludeFailed);
  }
  if (collectCnvFiles(toc, tables.files, excluded.files) != 0) {
    return fail(-5, kFilesToExcludeFailed);
  }
  if (extractDefCnv(backup, tables, excluded, kDefaultCnvName) != 0) {
    return fail(-6, kExtractionFailed);
  }
  return 0;
}

}  // namespace

int dump_toc(Session& session, const Arguments&) {
  Package package;
  if (const int code = load_own_package(session, package)) return code;
  for (const WzkElement& element : package.toc().elements) log_element(package.toc(), element);
  return 0;
}

int get_wzk_info(Session& session, const Arguments&) {
  logInfo("\n>>> get_wzk_info start");
  const Flavor flavor = flavorFromExeName(session.settings.program_path);
  if (flavor == Flavor::kInvalid) return fail(-1, "Invalid WZK flvaor - 1!");
  std::string model;
  if (modelFromExeName(session.settings.program_path, model) != 0) {
    return fail(-2, "error getting model name from WZK exe name...");
  }
  logInfo(format("wzkType[%d] - wzkModelName: [%s]\n", static_cast<int>(flavor), model.c_str()));
  logInfo(">>> get_wzk_info completed with success!\n");
  return 0;
}

int sku_cstm(Session& session, const Arguments&) {
  Package package;
  int result = load_own_package(session, package, Package::kInvalidFile);
  if (result == 0 && applySkuCustomization(session, package.toc()) != 0) {
    result = fail(-4, "ERRROR applying the customizations!");
  }
  print(result == 0 ? "Done\n" : format("Error: %d\n", result));
  return result;
}

// Made for looking into damaged files too, so a wrong check is shown and is no failure.
int cnv_dump(Session& session, const Arguments& arguments) {
  if (arguments.empty()) return fail(-1, kMissingParameters);
  Bytes cnv;
  if (readPcFile(arguments[0], cnv) != 0) return fail(-3, "error reding cnv file to ram buffer!");
  const Timer timer(session.host);
  CnvSelection lists;
  dumpCnv(cnv, lists.items, lists.files);
  printDuration("cnvDump duration", timer.timerElapsed());
  print("\n\n");
  print_arrays(kOwnArrays, lists, kFirstReservedId);
  return 0;
}

int get_cust_info(Session& session, const Arguments&) {
  logInfo("\n>>> get_cust_info start");
  Package package;
  if (const int code = load_own_package(session, package)) return code;
  CnvSelection common;
  const int result = report_bundles(package.toc(), common);
  logInfo(result == 0 ? ">>> get_cust_info completed with success!\n"
                      : ">>> get_cust_info failed!\n");
  print_arrays(kCommonArrays, common, kCnvEndId);
  return result;
}

int extract_defaults_from_cnv(Session& session, const Arguments& arguments) {
  if (arguments.empty()) return fail(-1, "missing parameters!");
  Bytes backup;
  if (readPcFile(arguments[0], backup) != 0) {
    return fail(-2, "error reading cnv file to RAM buffer!");
  }
  logInfo("\n>>> extract_defaults_from_cnv start");
  CnvSelection excluded;
  const int result = extract_defaults(session, backup, excluded);
  std::for_each(excluded.items.rbegin(), excluded.items.rend(),
                [](uint16_t item) { print(format("%5d\n", item)); });
  std::for_each(excluded.files.rbegin(), excluded.files.rend(),
                [](const std::string& path) { print(path + "\n"); });
  logInfo(result == 0 ? ">>> extract_defaults_from_cnv completed with success!\n"
                      : ">>> extract_defaults_from_cnv failed!\n");
  return result;
}

}  // namespace wzk::command
