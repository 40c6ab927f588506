#include "delta/packed.h"

#include <algorithm>

namespace delta_maker {
namespace {

using Kind = Packing::Kind;

constexpr uint32_t kDeflateMethod = 6;
constexpr uint32_t kMemberMethod = 10;
constexpr uint32_t kWrappedBothWays = 0x1020;
constexpr uint32_t kUnchunked = 0x7FFFFFFF;
constexpr uint32_t kStoredChunk = 0x80000000;
constexpr uint32_t kEndOfRecords = 0xFFFF;
constexpr uint32_t kMemberHeader = 8;
constexpr uint32_t kLongestFixup = 16;
constexpr uint32_t kLongestRecord = 14 + kLongestFixup;
constexpr uint32_t kLongestRepeat = 0x8000;
constexpr uint32_t kDeflaterRam = 333 * 1024;

struct Setting {
  int level;
  View fixup;  // the end of the stream, where the compressor writes something else
};

Setting find_setting(View plain, View wanted, bool wrapped, uint32_t longest_fixup) {
  for (const int level : {9, 6, 1, 2, 3, 4, 5, 7, 8}) {
    const Buffer made = deflated(plain, level, wrapped);
    const View differing(std::ranges::mismatch(wanted, made).in1, wanted.end());
    if (made.size() == wanted.size() && differing.size() <= longest_fixup)
      return {level, differing};
  }
  require(false, "a chunk of the target cannot be compressed again exactly");
  return {};
}

Buffer record(int level, Kind kind, int inner_level, View fixups) {
  Output out;
  out.u16(4).u8(level).u8(0).u8(kind == Kind::kMember ? kMemberMethod : kDeflateMethod);
  return out.u8(inner_level).u16(size_of(fixups)).raw(fixups).bytes;
}

}  // namespace

Packing find_packing(View object, uint32_t first_offset, bool wrapped) {
  require(first_offset < object.size(), "the first chunk lies beyond the image");
  Packing packing{.first_offset = first_offset, .wrapped = wrapped};
  uint32_t at = first_offset;
  while (const auto chunk = inflated(object.subspan(at), wrapped)) {
    if (packing.chunks.empty()) packing.chunk_size = size_of(chunk->plain);
    if (chunk->plain.empty() || chunk->plain.size() > packing.chunk_size) break;
    packing.chunks.push_back({at += chunk->consumed});
    if (chunk->plain.size() < packing.chunk_size) break;
  }
  require(!packing.chunks.empty(), "no deflate stream begins at the first chunk's offset");
  if (packing.chunks.size() == 1 && first_offset == 0 && at == object.size())
    packing.chunk_size = 0;
  return packing;
}

Packed::Packed(View object, const Packing& packing) : object_(object), packing_(packing) {
  require(packing.chunk_size != 0 || packing.chunks.size() == 1, "chunks need a chunk size");
  require(packing.chunks.size() < kEndOfRecords, "too many chunks");
  add(Kind::kStored, packing.first_offset);
  for (const Packing::Chunk& chunk : packing.chunks) {
    const bool last = &chunk == &packing.chunks.back();
    add(chunk.kind, chunk.end, last ? 0 : packing.chunk_size);
    const size_t size = plain(parts_.back()).size();
    require(packing.chunk_size == 0 || size == packing.chunk_size ||
                (last && size < packing.chunk_size),
            "a chunk does not expand to the chunk size");
  }
  add(Kind::kStored, size_of(object));
}

void Packed::add(Kind kind, uint32_t packed_end, uint32_t least_plain_size) {
  Part part{kind, parts_.empty() ? 0 : parts_.back().packed_end, packed_end, size_of(contents())};
  require(part.packed_begin <= packed_end && packed_end <= object_.size(),
          "a chunk is out of place");
  if (kind == Kind::kStored) {
    contents_.raw(packed(part));
    while (contents().size() < part.plain_begin + least_plain_size) contents_.u8(0xFF);
  } else if (const Buffer expanded = expand(packed(part)); kind == Kind::kMember) {
    require(expanded.size() > kMemberHeader, "a member is too short");
    contents_.raw(View(expanded).first(kMemberHeader));
    contents_.raw(expand(View(expanded).subspan(kMemberHeader)));
  } else {
    contents_.raw(expanded);
  }
  part.plain_end = size_of(contents());
  parts_.push_back(part);
}

Buffer Packed::expand(View stream) const {
  auto result = inflated(stream, packing_.wrapped);
  require(result && result->consumed == stream.size(), "a chunk is not one deflate stream");
  return std::move(result->plain);
}

View Packed::packed(const Part& part) const {
  return object_.first(part.packed_end).subspan(part.packed_begin);
}

View Packed::plain(const Part& part) const {
  return contents().first(part.plain_end).subspan(part.plain_begin);
}

std::vector<Unit> Packed::units(uint32_t sector_size) const {
  std::vector<Unit> result;
  for (const Part& part : parts_) {
    result.push_back(
        {part.plain_end, part.packed_begin / sector_size, units_in(part.packed_end, sector_size)});
  }
  return result;
}

void Packed::describe(Output& out, const Packed& source, const Packed& target) {
  source.write_description(out);
  target.write_description(out);
  target.write_records(out, true);
  source.write_records(out, false);
}

void Packed::write_description(Output& out) const {
  out.u16(kDeflateMethod | (packing_.wrapped ? kWrappedBothWays : 0));
  out.u32(packing_.chunk_size == 0 ? kUnchunked : packing_.chunk_size).u32(packing_.first_offset);
  out.u32(size_of(object_)).u32(parts_.back().plain_begin - parts_.front().plain_end);
  if (packing_.chunk_size == 0) return;
  for (const Part& chunk : chunks()) {
    out.u32(chunk.packed_end | (chunk.kind == Kind::kStored ? kStoredChunk : 0));
  }
}

Buffer Packed::record_for(const Part& chunk) const {
  const Buffer first_stage = expand(packed(chunk));
  const Setting outer = find_setting(first_stage, packed(chunk), packing_.wrapped, kLongestFixup);
  Setting inner{};
  if (chunk.kind == Kind::kMember) {
    inner = find_setting(plain(chunk).subspan(kMemberHeader),
                         View(first_stage).subspan(kMemberHeader), packing_.wrapped, 0);
  }
  Output fixups;
  if (!outer.fixup.empty()) fixups.u32(chunk.packed_end).u16(size_of(outer.fixup)).raw(outer.fixup);
  return record(outer.level, chunk.kind, inner.level, fixups.bytes);
}

// To be read, a chunk needs a record only if it is a member.
void Packed::write_records(Output& out, bool to_compress) const {
  std::vector<Buffer> records;
  for (const Part& chunk : chunks()) {
    records.push_back(chunk.kind == Kind::kStored   ? Buffer()
                      : to_compress                 ? record_for(chunk)
                      : chunk.kind == Kind::kMember ? record(0, chunk.kind, 0, {})
                                                    : Buffer());
  }
  Output list;
  uint32_t total = 0;
  for (uint32_t index = 0, same = 0; index < records.size(); index += same) {
    const Buffer& first = records[index];
    for (same = 1; index + same < records.size() && same < kLongestRepeat; ++same) {
      if (records[index + same] != first) break;
    }
    if (first.empty()) continue;
    list.u16(index).u16(size_of(first)).raw(first);
    if (same > 1) list.u16(index + 1).u16(1 - (same - 1));
    total += size_of(first);
  }
  out.u32(total).raw(list.bytes).u16(kEndOfRecords);
}

uint32_t Packed::buffer_size() const {
  return packing_.chunk_size == 0 ? size_of(contents()) : packing_.chunk_size;
}

uint32_t Packed::table_ram() const {
  constexpr uint32_t kPerChunk = 96;  // its row, its entry point and a piece in the backup
  return size_of(parts_) * (kPerChunk + kLongestRecord);
}

uint32_t Packed::reading_ram(uint32_t cached_chunks) const {
  const bool members = std::ranges::count(parts_, Kind::kMember, &Part::kind);
  return kInflaterRam + std::min(cached_chunks, size_of(chunks())) * (buffer_size() + 8) +
         (members ? buffer_size() * 3 / 2 : 0);
}

uint32_t Packed::writing_ram() const { return kDeflaterRam - kInflaterRam + reading_ram(1); }

}  // namespace delta_maker
