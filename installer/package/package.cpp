#include "installer/package/package.h"

#include <iterator>
#include <numeric>

#include "installer/base/log.h"
#include "installer/base/pc_file.h"

namespace wzk {
namespace {

constexpr const char* kTypeNames[] = {
    "DE_NO_ITEM",   "DE_WZK",     "DE_MARKER",        "DE_RAMLOADER", "DE_E_RAMLOADER",
    "DE_PARTITION", "DE_ITEM",    "DE_LIST",          "DE_CNV_CSTM",  "DE_LWM2M",
    "DE_BCK_LST",   "DE_FS_FILE", "DE_GOLDEN_SAMPLE", "DE_DESC_FILE", "NUM_DE",
};
static_assert(std::size(kTypeNames) == static_cast<size_t>(ElementType::kCount) + 1);

constexpr uint32_t kHeaderMagic = 0x12345678;
constexpr uint32_t kClosingTag = ~kHeaderMagic;
constexpr size_t kHeaderSize = 12;  // magic, version, record count
constexpr size_t kTagSize = 4;
constexpr size_t kTrailerSize = 4 + kTagSize;  // checksum, tag

constexpr size_t kRecordOffsetField = 4;
constexpr size_t kRecordSizeField = 8;
constexpr size_t kRecordNameField = 12;
constexpr size_t kRecordPathField = 28;
constexpr size_t kShortRecord = 156;  // Version 1, and the last record of either version.
constexpr size_t kLongRecord = 1212;

enum TocError {
  kBadClosingTag = 0x200,
  kBadLastRecord = 0x300,
  kBadHeader = 0x400,
  kBadChecksum = 0x500,
  kBadVersion = 0x600,
  kBadRecords = 0x800,
};

// Nothing for a record whose type, path or data range cannot be trusted.
std::optional<WzkElement> parse_record(ByteSpan record, ByteSpan file, size_t table_offset) {
  WzkElement element{
      .type = ElementType{le32_at(record, 0)},
      .offset = le32_at(record, kRecordOffsetField),
      .size = le32_at(record, kRecordSizeField),
      .name = text_at(record, kRecordNameField, kRecordPathField - kRecordNameField),
      .path = text_at(record, kRecordPathField),
  };
  if (element.type >= ElementType::kCount) return std::nullopt;
  if (element.path.size() == record.size() - kRecordPathField) return std::nullopt;
  if (element.type == ElementType::kNoItem || element.is_erase_entry()) return element;

  const size_t limit = element.type == ElementType::kTableOfContents ? file.size() : table_offset;
  if (uint64_t{element.offset} + element.size > limit) return std::nullopt;
  element.data = file.subspan(element.offset, element.size);
  return element;
}

int read_records(ByteSpan file, size_t table_offset, ByteSpan records, Toc& toc) {
  const uint32_t count = le32_at(file, table_offset + 8);
  logInfo(format("toc elements: %d", static_cast<int>(count)), 2);

  const size_t step = toc.tocVersion == 2 ? kLongRecord : kShortRecord;
  if (count == 0 || uint64_t{count - 1} * step + kShortRecord != records.size()) {
    return fail(kBadRecords, "Something got wrong getting Download Elements offsets!");
  }
  std::vector<WzkElement> elements;
  for (size_t index = 0; index < count; ++index) {
    auto element = parse_record(slice(records, index * step, step), file, table_offset);
    if (!element) {
      return fail(kBadRecords, format("Invalid type, range or path in toc element %zu!", index));
    }
    elements.push_back(std::move(*element));
  }
  toc.elements = std::move(elements);
  return 0;
}

// The elements before the first DE_NO_ITEM.
std::span<const WzkElement> listed(const Toc& toc) {
  return {toc.elements.begin(),
          std::find_if(toc.elements.begin(), toc.elements.end(), [](const WzkElement& element) {
            return element.type == ElementType::kNoItem;
          })};
}

// Says so, and returns true, when a DE_NO_ITEM ends the list.
bool note_end_of_list(const Toc& toc) {
  const size_t end = listed(toc).size();
  if (end == toc.elements.size()) return false;
  logInfo(format("list ended (item[%d].type was DE_NO_ITEM)", static_cast<int>(end)), 1);
  return true;
}

// Every package has these, whatever it installs.
bool is_structure(ElementType type) {
  return type == ElementType::kProgram || type == ElementType::kMarker ||
         type == ElementType::kTableOfContents;
}

void note_bundle(int number, const WzkElement& bundle) {
  logInfo(format("Cust[%d] -> %s", number, bundle.path.c_str()), 1);
}

}  // namespace

const char* type_name(ElementType type) {
  return kTypeNames[static_cast<size_t>(std::min(type, ElementType::kCount))];
}

bool WzkElement::is_erase_entry() const {
  return type == ElementType::kFsFile && size == kEraseSize &&
         (name == "ERASE_AFS" || name == "ERASE_FS");
}

std::string WzkElement::summary() const {
  return format("type: %d - offset: 0x%08X - size: 0x%08X - %s", static_cast<int>(type), offset,
                size, type_name(type));
}

std::vector<WzkElement> Toc::of_type(ElementType type) const {
  std::vector<WzkElement> found;
  for (const WzkElement& element : listed(*this)) {
    if (element.type == type) found.push_back(element);
  }
  return found;
}

int readToc(ByteSpan file, Toc& toc) {
  toc.elements.clear();
  if (file.size() < kTagSize || le32_at(file, file.size() - kTagSize) != kClosingTag) {
    return fail(kBadClosingTag, "Invalid ctag in toc struct!");
  }
  const size_t records_end = file.size() - kTrailerSize;
  const size_t last_record = records_end - kShortRecord;
  if (file.size() < kHeaderSize + kShortRecord + kTrailerSize ||
      ElementType{le32_at(file, last_record)} != ElementType::kTableOfContents) {
    return fail(kBadLastRecord, "Cannot find the list tag into the last element of toc!");
  }
  const size_t table_offset = le32_at(file, last_record + kRecordOffsetField);
  if (table_offset > last_record - kHeaderSize || le32_at(file, table_offset) != kHeaderMagic) {
    return fail(kBadHeader, "Invalid tag in toc struct!");
  }
  const ByteSpan records = file.first(records_end).subspan(table_offset + kHeaderSize);
  if (std::accumulate(records.begin(), records.end(), uint32_t{0}) != le32_at(file, records_end)) {
    return fail(kBadChecksum, "TOC checksum doesn't match!");
  }
  toc.tocVersion = signed32_at(file, table_offset + 4);
  if (toc.tocVersion != 1 && toc.tocVersion != 2) {
    return fail(kBadVersion, format("ERROR invalid toc version %d", toc.tocVersion));
  }
  return read_records(file, table_offset, records, toc);
}

void dumpToc(const Toc& toc) {
  for (const WzkElement& element : listed(toc)) logInfo(element.summary(), 1);
  note_end_of_list(toc);
}

const WzkElement* findElement(const Toc& toc, ElementType type) {
  for (const WzkElement& element : listed(toc)) {
    if (element.type == type) return &element;
  }
  return nullptr;
}

bool checkTocTypes(const Toc& toc) {
  const auto elements = listed(toc);
  return std::all_of(elements.begin(), elements.end(), [](const WzkElement& element) {
    return is_structure(element.type) || element.type == ElementType::kLwm2mFile;
  });
}

bool checkDownloadList(const Toc& toc) {
  int index = 0;
  for (const WzkElement& element : listed(toc)) {
    if (!is_structure(element.type) && element.type != ElementType::kFsFile) {
      logInfo(format("item[%d].type: %s)", index, type_name(element.type)), 1);
      return false;
    }
    ++index;
  }
  if (note_end_of_list(toc)) return index > 0;
  logError("Reached MAX_DOWNLOAD_ELEMENTS without finding the end of the list!");
  return false;
}

int listCustomizationBundles(const Toc& toc) {
  int count = 0;
  for (const WzkElement& bundle : toc.of_type(ElementType::kCustomization)) {
    note_bundle(count++, bundle);
  }
  note_end_of_list(toc);
  return count;
}

const WzkElement* getCustomizationBundle(const Toc& toc, int n) {
  int number = 0;
  for (const WzkElement& element : listed(toc)) {
    if (element.type != ElementType::kCustomization) continue;
    note_bundle(number, element);
    if (number++ == n) return &element;
  }
  note_end_of_list(toc);
  logError(format("cnv bundle [%d] not found!", n));
  return nullptr;
}

Package::Outcome Package::load(const std::string& path, const char* bad_toc_text) {
  toc_ = {};
  if (const int cause = readPcFile(path, file_)) {
    return {Fault::kUnreadable, fail(cause, "reading WZK content to RAM buffer!")};
  }
  if (file_.empty()) {
    return {Fault::kEmpty, fail(0, "something went wrong reading WZK content to RAM buffer!")};
  }
  if (const int cause = readToc(file_, toc_)) return {Fault::kBadToc, fail(cause, bad_toc_text)};
  return {};
}

}  // namespace wzk
