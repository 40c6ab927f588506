#include "fota/delta/builders.h"

namespace fota::delta {
namespace {

struct CompressionType {
  uint32_t number;
  const char* name;
  ChunkMap::Codec codec;
};

constexpr CompressionType kCompressionTypes[] = {
    {4, "core", {.members = false}},          {6, "pkzip", {}},
    {7, "squashfs", {.wrapped = true}},       {8, "zImage", {.members = false}},
    {13, "13", {.members = false}},           {15, "15", {}},
    {17, "readfilecvecs", {.wrapped = true}}, {18, "romfsreadfilecvecs", {}},
};

const CompressionType* find_type(uint32_t number) {
  const auto* type = std::ranges::find(kCompressionTypes, number, &CompressionType::number);
  return type == std::end(kCompressionTypes) ? nullptr : type;
}

// Keeps what is written within one range and drops the rest.
class Window final : public Sink {
 public:
  Window(Range range, MutableBytes bytes) : range_(range), bytes_(bytes) {}

  Status write(uint32_t offset, Bytes data) override {
    const uint32_t begin = std::max(offset, range_.begin);
    const uint32_t end = std::min(offset + size32(data), range_.end);
    if (begin >= end) return Status::kOk;
    return bytes_.write(begin - range_.begin, data.subspan(begin - offset, end - begin));
  }

 private:
  Range range_;
  Memory bytes_;
};

}  // namespace

Status PlainBuilder::prepare(Stream& plan) {
  QX_TRY(layout_.read_blocks(plan, delta_.source.size, delta_.target.size));
  QX_TRY(engine_.ram.allocate(entry_points_, delta_.target.sectors));
  Layout::Cursor cursor = layout_.start();
  for (uint32_t sector = 0; sector < entry_points_.size(); ++sector) {
    layout_.skip(cursor, sector * delta_.sector_size());
    entry_points_[sector] = cursor;
  }
  return Status::kOk;
}

Status PlainBuilder::plan_reads(Range range) {
  return layout_.for_each_copy(range.begin, range.end, [this](const CopyBlock& part) {
    return backups_.need(part.source, part.length);
  });
}

Status PlainBuilder::build(Range range, MutableBytes out) {
  return layout_.decode(entry_points_[range.begin / delta_.sector_size()], backups_, out);
}

Status CompressedBuilder::accept_type(const Engine& engine, uint32_t type) {
  const CompressionType* const known = find_type(type);
  if (!known) {
    return engine.fail(Status::kUnsupportedCompression,
                       "Tolvane: Unsupported compression type %d\n", type);
  }
  engine.log(flag::kLogRun, "Tolvane: compress update type is %s\n", known->name);
  return Status::kOk;
}

Status CompressedBuilder::prepare(Stream& plan) {
  Allocator& ram = engine_.ram;
  const CompressionType* const type = find_type(delta_.header.flags & flag::kCompressionType);
  if (!type) return Status::kUnsupportedCompression;
  QX_TRY(ChunkMap::read_pair(ram, layout_.literals(), type->codec, source_, target_));
  if (source_.packed_size() != delta_.source.size || target_.packed_size() != delta_.target.size) {
    return Status::kCorruptDelta;
  }
  QX_TRY(layout_.read_blocks(plan, source_.plain_size(), target_.plain_size()));

  QX_TRY(ram.allocate(entry_points_, target_.chunks().size()));
  Layout::Cursor cursor = layout_.start();
  for (const Chunk& chunk : target_.chunks()) {
    layout_.skip(cursor, chunk.plain_begin);
    entry_points_[target_.index_of(chunk)] = cursor;
  }
  QX_TRY(ram.allocate(last_user_, source_.chunks().size()));
  QX_TRY(ram.allocate(plain_, target_.largest_compressed()));
  QX_TRY(reader_.create(ram, 1));
  return packer_.create();
}

Status CompressedBuilder::plan_reads(Range range) {
  for (const Chunk& chunk : target_.packed_range(range.begin, range.end)) {
    QX_TRY(layout_.for_each_copy(chunk.plain_begin, chunk.plain_end, [&](const CopyBlock& part) {
      return need_source_chunks(part, range.end);
    }));
  }
  return Status::kOk;
}

Status CompressedBuilder::need_source_chunks(const CopyBlock& part, uint32_t user) {
  for (const Chunk& chunk : source_.plain_range(part.source, part.source + part.length)) {
    uint32_t& last_user = last_user_[source_.index_of(chunk)];
    if (last_user != user) QX_TRY(backups_.need(chunk.packed_begin, chunk.packed_size()));
    last_user = user;
  }
  return Status::kOk;
}

Status CompressedBuilder::build(Range range, MutableBytes out) {
  Window sector(range, out);
  for (const Chunk& chunk : target_.packed_range(range.begin, range.end)) {
    engine_.port.qx_port_tick();
    if (chunk.stored) {
      QX_TRY(build_stored(chunk, range, out));
    } else {
      const MutableBytes plain = plain_.first(chunk.plain_size());
      QX_TRY(layout_.decode(entry_points_[target_.index_of(chunk)], reader_, plain));
      QX_TRY(packer_.pack(chunk, plain, sector));
    }
  }
  return Status::kOk;
}

Status CompressedBuilder::build_stored(const Chunk& chunk, Range range, MutableBytes out) {
  const uint32_t begin = std::max(range.begin, chunk.packed_begin);
  const uint32_t end = std::min(range.end, chunk.packed_end);
  Layout::Cursor cursor = entry_points_[target_.index_of(chunk)];
  layout_.skip(cursor, chunk.plain_begin + (begin - chunk.packed_begin));
  return layout_.decode(cursor, reader_, out.subspan(begin - range.begin, end - begin));
}

}  // namespace fota::delta
