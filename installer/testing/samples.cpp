#include "installer/testing/samples.h"

#include <numeric>

#include "installer/cnv/cnv.h"

namespace wzk::testing {
namespace {

constexpr size_t kLastRecordFromEnd = 164;

void add_record(Packet& table, const SampleElement& element, size_t offset, size_t size,
                int version) {
  table.le32(static_cast<uint32_t>(element.type)).le32(offset).le32(size);
  table.padded(bytes_of(element.name), 16)
      .padded(bytes_of(element.path), version == 2 ? 1184 : 128);
}

void align(Packet& cnv) {
  while (cnv.bytes().size() % 4 != 0) cnv.u8(0xFF);
}

}  // namespace

Bytes awkward_bytes(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = i % 3 == 0 ? 0x7D + i % 2 : i * 7 + i / 251;
  return bytes;
}

Bytes make_package(std::vector<SampleElement> elements, int version) {
  elements.insert(elements.begin(), {{ElementType::kProgram, to_bytes("program")},
                                     {ElementType::kMarker, to_bytes("VARLOWZKVARLOWZK")}});
  Packet file;
  Packet table;
  table.le32(0x12345678).le32(version).le32(elements.size() + 1);
  for (const SampleElement& element : elements) {
    add_record(table, element, file.bytes().size(),
               element.erase ? WzkElement::kEraseSize : element.data.size(), version);
    file.raw(element.data);
  }
  add_record(table, {ElementType::kTableOfContents, {}, "TOC", "Last Element"}, file.bytes().size(),
             table.bytes().size() + kLastRecordFromEnd, 1);
  Bytes package = file.raw(table.bytes()).le32(0).le32(0xEDCBA987).bytes();
  reseal_package(package);
  return package;
}

size_t table_offset(const Bytes& package) {
  return le32_at(package, package.size() - kLastRecordFromEnd + 4);
}

void reseal_package(Bytes& package) {
  const auto checksum = package.end() - 8;
  const Packet sum =
      Packet().le32(std::accumulate(package.begin() + table_offset(package) + 12, checksum, 0u));
  std::copy(sum.bytes().begin(), sum.bytes().end(), checksum);
}

Bytes make_cnv(const NvItems& items, const Files& files) {
  Packet cnv;
  cnv.text("CNV*").le16(1).le16(0xFFFF);
  for (const auto& [id, data] : items) align(cnv.le16(id).le16(data.size()).raw(data));
  for (const auto& [path, data] : files) {
    align(cnv.le16(60000).le16(path.size()).text(path).le16(data.size()).raw(data));
  }
  cnv.le16(0xFFFF).le16(2);
  return cnv.be16(cnvCrc16(0, cnv.bytes())).bytes();
}

}  // namespace wzk::testing
