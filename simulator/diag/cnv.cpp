/*
 * Turns NV items into a CNV buffer and back, and moves them in and out of the modem's store. After
 * an eight-byte header come records of id, length and data, padded to four bytes. A record with
 * the end id closes the buffer and holds a check over all that precedes the check itself.
 */
#include "simulator/diag/cnv.h"

#include "simulator/modem/nv_store.h"

namespace simulator::diag {
namespace {

constexpr std::string_view kTag = "CNV*";
constexpr uint32_t kVersion = 1;
constexpr uint32_t kPad = 0xFFFF;
constexpr uint16_t kEndId = 0xFFFF;
constexpr uint16_t kCheckLength = 2;
constexpr uint16_t kFileTags[] = {60000, 19999};
constexpr size_t kHeaderSize = 8;
constexpr size_t kAlignment = 4;

// Five bytes need 3 more, eight need none.
size_t padding(size_t size) { return (kAlignment - size % kAlignment) % kAlignment; }

}  // namespace

Bytes make_cnv(const NvItems& items) {
  Packet cnv;
  cnv.raw(kTag).le16(kVersion).le16(kPad);
  for (const auto& [id, data] : items) {
    cnv.le16(id).le16(static_cast<uint32_t>(data.size())).raw(data);
    cnv.raw(Bytes(padding(data.size()), '\xFF'));
  }
  cnv.le16(kEndId).le16(kCheckLength);
  const uint16_t check = cnv_check(cnv.bytes());
  // The check goes high byte first, unlike the other fields; parse_cnv swaps it back, so 0x1234 is
  // read as 0x3412 and becomes 0x1234 again.
  return cnv.u8(check >> 8).u8(check).bytes();
}

std::optional<NvItems> parse_cnv(ByteView file) {
  const Fields fields(file);
  if (!file.starts_with(kTag)) return std::nullopt;
  NvItems items;
  for (size_t at = kHeaderSize;;) {
    const auto id = fields.le16(at);
    const auto size = fields.le16(at + 2);
    if (!id || !size) return std::nullopt;
    if (*id == kEndId) {
      const auto check = fields.le16(at + 4);
      if (*size != kCheckLength || !check) return std::nullopt;
      const uint16_t stored = static_cast<uint16_t>((*check & 0xFF) << 8 | *check >> 8);
      if (cnv_check(file.substr(0, at + 4)) != stored) return std::nullopt;
      return items;
    }
    if (*id == kFileTags[0] || *id == kFileTags[1]) {
      const auto data_size = fields.le16(at + 4 + *size);
      if (!data_size || !fields.has(at + 6 + *size, *data_size)) return std::nullopt;
      // These records hold two lengths and are padded as one: sizes 10 and 5 take 4 + 10 + 2 + 5 =
      // 21 bytes, and 3 of padding.
      at += 4 + *size + 2 + *data_size + padding(*size + *data_size + 2);
      continue;
    }
    if (!fields.has(at + 4, *size)) return std::nullopt;
    items[static_cast<uint16_t>(*id)] = Bytes(file.substr(at + 4, *size));
    at += 4 + *size + padding(*size);
  }
}

NvItems stored_nv_items() {
  NvItems items;
  for (const modem::nv::Item item : modem::nv::stored_items()) {
    if (const auto value = modem::nv::read(item); value && item <= UINT16_MAX) {
      items[static_cast<uint16_t>(item)] = *value;
    }
  }
  return items;
}

void replace_nv_items(const NvItems& items) {
  // Erasing first drops items that the new set lacks; an empty set clears the store.
  for (const modem::nv::Item item : modem::nv::stored_items()) modem::nv::erase(item);
  for (const auto& [id, data] : items) modem::nv::write(id, data);
}

}  // namespace simulator::diag
