#include "installer/cnv/defaults.h"

#include <optional>

#include "installer/base/log.h"
#include "installer/base/pc_file.h"

namespace wzk {
namespace {

constexpr const char* kDefaultFiles[] = {
    "/nv/item_files/modem/uim/gstk/proactive_feature_enable_cfg",
    "/nv/item_files/modem/uim/mmgsdi/features_status_list",
    "/nv/item_files/modem/sms/enable_fdn_control",
};

enum DefaultsError {
  kEmptyBackup = 0x100,
  kUnsupportedFlavor = 0x200,
  kNoItemTable = 0x300,
  kBadBundle = 0x400,
  kNotCnv = 0x400,
  kDamagedBackup = 0x500,
  kNotWritten = 0x600,
};

constexpr char kBadBundleText[] = "error getting items list from cnv buffer!";

// The carried list that holds the flavour's item table, or null.
const char* item_table_name(Flavor flavor) {
  switch (flavor) {
    case Flavor::kM2m:
    case Flavor::kPluvo:
      return "default_nv_items_m2m.txt";
    case Flavor::kGprs:
    case Flavor::kGprsMivano:
    case Flavor::kGprsPluvo:
      return "default_nv_items_gprs.txt";
    default:
      return nullptr;
  }
}

// Decimal numbers with white space between them. A table without the IMEI cannot be a whole one.
std::optional<ItemList> parse_item_table(std::string_view text) {
  constexpr char kSpace[] = " \t\r\n";
  ItemList table;
  for (size_t start = text.find_first_not_of(kSpace); start != std::string_view::npos;) {
    const size_t end = text.find_first_of(kSpace, start);
    const auto number = whole_number(text.substr(start, end - start), kFirstReservedId - 1);
    if (!number) return std::nullopt;
    table.push_back(static_cast<uint16_t>(*number));
    start = text.find_first_not_of(kSpace, end);
  }
  if (!holds(table, kImeiItem)) return std::nullopt;
  return table;
}

// The bundles that hold something.
std::vector<WzkElement> filled_bundles(const Toc& toc) {
  std::vector<WzkElement> bundles;
  int index = 0;
  for (const WzkElement& element : toc.elements) {
    if (element.type == ElementType::kNoItem) break;
    if (element.type == ElementType::kCustomization && !element.is_empty_bundle()) {
      logInfo(format("[%02d] %s", index, element.summary().c_str()), 2);
      bundles.push_back(element);
    }
    ++index;
  }
  return bundles;
}

template <typename List>
void add_tabled(const List& found, const List& table, List& excluded) {
  for (auto entry = found.rbegin(); entry != found.rend(); ++entry) {
    if (holds(table, *entry) && !holds(excluded, *entry)) excluded.push_back(*entry);
  }
}

CnvSelection without(CnvSelection kept, const CnvSelection& excluded) {
  constexpr char kReason[] = " has been excluded from defaults since it is present in custom cnv";
  for (const uint16_t item : excluded.items) {
    if (std::erase(kept.items, item) > 0) logInfo(format("%5d", item) + kReason, 2);
  }
  for (const std::string& path : excluded.files) {
    if (std::erase(kept.files, path) > 0) logInfo(path + kReason, 2);
  }
  return kept;
}

bool selects(const CnvSelection& selection, const CnvRecord& record) {
  if (record.is_file()) return !record.data.empty() && holds(selection.files, record.path);
  return !record.is_end() && holds(selection.items, record.id);
}

}  // namespace

bool supports_defaults(Flavor flavor) { return item_table_name(flavor) != nullptr; }

void report_no_defaults_support(Flavor flavor) {
  logError(format("flavor: %s does NOT support defaults extraction from cnv backup!\n",
                  flavor_name(flavor)));
}

int load_defaults_tables(const Toc& toc, Flavor flavor, CnvSelection& tables) {
  const char* const name = item_table_name(flavor);
  if (!name) {
    report_no_defaults_support(flavor);
    return kUnsupportedFlavor;
  }
  for (const WzkElement& list : toc.of_type(ElementType::kCarriedList)) {
    if (list.path != name) continue;
    const auto items = parse_item_table(text_of(list.data));
    if (!items) return fail(kNoItemTable, format("the defaults table %s is damaged!", name));
    tables = {*items, {std::begin(kDefaultFiles), std::end(kDefaultFiles)}};
    return 0;
  }
  return fail(kNoItemTable, format("this WZK does not carry the defaults table %s!", name));
}

int collectCnvItems(const Toc& toc, const ItemList& table, ItemList& excluded) {
  ItemList common;
  for (const WzkElement& bundle : filled_bundles(toc)) {
    ItemList items;
    if (const int cause = collectCnvItemsFromBuffer(bundle.data, items)) {
      return fail(with_cause(kBadBundle, cause), kBadBundleText);
    }
    lookForCommonItems(common, items);
    add_tabled(items, table, excluded);
  }
  std::erase_if(excluded, [&](uint16_t item) { return holds(common, item); });
  return 0;
}

int collectCnvFiles(const Toc& toc, const PathList& table, PathList& excluded) {
  for (const WzkElement& bundle : filled_bundles(toc)) {
    PathList files;
    if (const int cause = collectCnvFilesFromBuffer(bundle.data, files)) {
      return fail(with_cause(kBadBundle, cause), kBadBundleText);
    }
    add_tabled(files, table, excluded);
  }
  return 0;
}

int extractDefCnv(ByteSpan backup, const CnvSelection& tables, const CnvSelection& excluded,
                  const std::string& output_path) {
  if (backup.empty()) return fail(kEmptyBackup, "bad cnvFile pointer or bad cnvSize!");
  const CnvSelection kept = without(tables, excluded);
  if (!has_cnv_tag(backup)) return fail(kNotCnv, "invalid cnv file header name!");

  const CnvContent content = parse_cnv(backup);
  if (!verify_cnv(backup, content)) return kDamagedBackup;
  // A fresh check would make a backup that was cut short look whole.
  if (content.ending == CnvContent::Ending::kMissing) {
    return fail(kDamagedBackup, "CNV file has no end record!");
  }

  Packet output;
  output.raw(backup.first(kCnvHeaderSize));
  for (const CnvRecord& record : content.records) {
    if (selects(kept, record)) output.raw(record.whole);
  }
  output.le16(kCnvEndId).le16(kCnvCheckSize);
  output.be16(cnvCrc16(0, output.bytes()));
  return writePcFile(output.bytes(), output_path) == 0 ? 0 : kNotWritten;
}

}  // namespace wzk
