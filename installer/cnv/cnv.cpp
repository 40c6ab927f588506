#include "installer/cnv/cnv.h"

#include <array>
#include <optional>

#include "installer/base/log.h"

namespace wzk {
namespace {

constexpr uint16_t kFileTags[] = {60000, 19999};
constexpr size_t kMaxPathLength = 255;
constexpr size_t kAlignment = 4;
constexpr size_t kFieldSize = 2;
constexpr char kOddCheckSize[] = "Got something strange...\nChecksum leght must be 2!";
constexpr char kOverrunText[] = "CNV file is corrupted, a record overruns its limits!";

constexpr auto kCrcTable = [] {
  constexpr uint16_t kPolynomial = 0x1021;
  std::array<uint16_t, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    auto crc = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ kPolynomial : crc << 1);
    }
    table[byte] = crc;
  }
  return table;
}();

// Takes a 16-bit length and that many bytes.
std::optional<ByteSpan> take_counted(ByteSpan rest, size_t& position) {
  const size_t size = le16_at(rest, position);
  if (position + kFieldSize + size > rest.size()) return std::nullopt;
  position += kFieldSize + size;
  return rest.subspan(position - size, size);
}

std::optional<CnvRecord> parse_record(ByteSpan rest) {
  CnvRecord record{.id = le16_at(rest, 0)};
  size_t position = kFieldSize;
  if (record.is_file()) {
    const auto path = take_counted(rest, position);
    if (!path || path->size() > kMaxPathLength) return std::nullopt;
    record.path = text_of(*path);
  }
  const auto data = take_counted(rest, position);
  if (!data) return std::nullopt;
  record.data = *data;
  record.pad = record.is_end() ? 0 : (kAlignment - position % kAlignment) % kAlignment;
  if (position + record.pad > rest.size()) return std::nullopt;
  record.whole = rest.first(position + record.pad);
  return record;
}

// The check covers everything in front of the end record's data.
bool check_matches(ByteSpan buffer, const CnvRecord& end) {
  return !end.data.empty() &&
         checkCnvCrc(buffer, static_cast<size_t>(end.data.data() - buffer.data()));
}

void list_records(const CnvContent& content, ItemList& items, PathList& files) {
  for (const CnvRecord& record : content.records) {
    if (record.data.empty()) continue;
    if (record.is_file()) {
      files.emplace_back(record.path);
    } else {
      items.push_back(record.id);
    }
  }
}

int collect(ByteSpan buffer, ItemList& items, PathList& files) {
  if (buffer.empty()) return fail(-2, "invalid cnvSize value!");
  const CnvContent content = parse_cnv(buffer);
  list_records(content, items, files);
  return verify_cnv(buffer, content) ? 0 : kCnvCorrupt;
}

void print_header(ByteSpan buffer) {
  constexpr char kRule[] = "----------------------------------------\n";
  print(kRule);
  print("| header                               |\n");
  print(kRule);
  print(format("  header.name[%c%c%c%c]\n", u8_at(buffer, 0), u8_at(buffer, 1), u8_at(buffer, 2),
               u8_at(buffer, 3)));
  print(format("  header.version[0x%04X]\n", le16_at(buffer, 4)));
  print(format("  header.pad[0x%04X]\n", le16_at(buffer, 6)));
}

// Each of these lines shows its number in decimal and in hexadecimal.
void print_number(const char* pattern, size_t value) {
  print(format(pattern, static_cast<int>(value), static_cast<unsigned>(value)));
}

void print_record(const CnvRecord& record) {
  print_number("\n  item id: %d -> 0x%04X\n", record.id);
  if (record.is_file()) {
    print_number("  file_path_size: %d -> 0x%04X\n", record.path.size());
    print(format("  file_path: [%s]\n", std::string(record.path).c_str()));
    print_number("  file_data_size: %d -> 0x%04X\n", record.data.size());
  } else {
    print_number("  item size: %d -> 0x%04X\n", record.data.size());
  }
  if (!record.data.empty()) printCnvBytes(record.data);
  if (!record.is_end()) print_number("  pad_size: %d -> 0x%04X\n\n", record.pad);
}

template <typename List>
void keep_shared(List& common, const List& other) {
  std::erase_if(common, [&](const auto& entry) { return !holds(other, entry); });
}

}  // namespace

bool CnvRecord::is_file() const { return holds(kFileTags, id); }

bool has_cnv_tag(ByteSpan buffer) { return text_of(buffer).starts_with("CNV*"); }

CnvContent parse_cnv(ByteSpan buffer) {
  CnvContent content;
  for (ByteSpan rest = slice(buffer, kCnvHeaderSize); !rest.empty();) {
    const auto record = parse_record(rest);
    if (record) content.records.push_back(*record);
    if (!record || record->is_end()) {
      content.ending = record ? CnvContent::Ending::kEndRecord : CnvContent::Ending::kOverrun;
      break;
    }
    rest = rest.subspan(record->whole.size());
  }
  return content;
}

bool verify_cnv(ByteSpan buffer, const CnvContent& content) {
  if (content.ending == CnvContent::Ending::kMissing) return true;
  if (content.ending == CnvContent::Ending::kOverrun) {
    logError(kOverrunText);
    return false;
  }
  const CnvRecord& end = content.records.back();
  if (end.data.size() != kCnvCheckSize) logError(std::string(kOddCheckSize) + "\n");
  if (check_matches(buffer, end)) return true;
  logError("CNV file checksum check failed!\n");
  return false;
}

uint16_t cnvCrc16(uint16_t previous, ByteSpan bytes) {
  auto crc = static_cast<uint16_t>(~previous);
  for (const uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc << 8 ^ kCrcTable[(crc >> 8) ^ byte]);
  }
  return static_cast<uint16_t>(~crc);
}

bool checkCnvCrc(ByteSpan buffer, size_t size) {
  logInfo(format("NV: CRC Calculation on %d bytes\n", static_cast<int>(size)), 3);
  if (size + kCnvCheckSize > buffer.size()) {
    logError("Unable to read CNV data!\n");
    return false;
  }
  const uint16_t evaluated = le16_at(Packet().be16(cnvCrc16(0, buffer.first(size))).bytes(), 0);
  const uint16_t expected = le16_at(buffer, size);
  if (evaluated == expected) return true;
  logError(format("Evaluated CRC: 0x%04X - Expected CRC: 0x%04X", evaluated, expected));
  return false;
}

int cnv_buffer_check(ByteSpan buffer) {
  logInfo(format("cnv_buffer_check - size: %d", static_cast<int>(buffer.size())), 1);
  if (buffer.empty()) return fail(-1, "Invalid cnv buffer!");
  if (!has_cnv_tag(buffer)) return fail(-2, "Missing CNN start tag!");

  const CnvContent content = parse_cnv(buffer);
  if (content.ending == CnvContent::Ending::kOverrun) logError(kOverrunText);
  if (content.ending != CnvContent::Ending::kEndRecord) return -5;

  const CnvRecord& end = content.records.back();
  if (end.data.size() != kCnvCheckSize) logInfo(kOddCheckSize);
  if (!check_matches(buffer, end)) return fail(-4, "CNV checksum check failed!");
  logInfo("CNV checksum is OK!", 2);
  return 0;
}

void printCnvBytes(ByteSpan bytes) {
  constexpr size_t kBytesPerLine = 16;
  std::string text = "\t";
  for (size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
    const ByteSpan line = slice(bytes, offset, kBytesPerLine);
    text += hex_bytes(line);
    if (line.size() == kBytesPerLine) text += "\n\t";
  }
  print(text + "\n\n");
}

int dumpCnv(ByteSpan buffer, ItemList& items, PathList& files) {
  print_header(buffer);
  const CnvContent content = parse_cnv(buffer);
  for (const CnvRecord& record : content.records) print_record(record);
  list_records(content, items, files);
  return verify_cnv(buffer, content) ? 0 : kCnvCorrupt;
}

int collectCnvItemsFromBuffer(ByteSpan buffer, ItemList& items) {
  PathList ignored;
  return collect(buffer, items, ignored);
}

int collectCnvFilesFromBuffer(ByteSpan buffer, PathList& files) {
  ItemList ignored;
  return collect(buffer, ignored, files);
}

void lookForCommonItems(ItemList& common, const ItemList& items) {
  if (!common.empty()) return keep_shared(common, items);
  common = items;
  std::erase_if(common, [](uint16_t id) { return id >= kFirstReservedId; });
}

void lookForCommonFiles(PathList& common, const PathList& files) {
  if (!common.empty()) return keep_shared(common, files);
  common = files;
}

}  // namespace wzk
