// The two ways to make a target sector: straight from the instructions, or by compressing what
// they give.
#pragma once

#include "fota/delta/backups.h"
#include "fota/delta/chunks.h"
#include "fota/delta/layout.h"

namespace fota::delta {

class SectorBuilder {
 public:
  // Reads the instructions, which follow the plan in its stream.
  virtual Status prepare(Stream& plan) = 0;
  // Tells the backups which source bytes build() will read for these target bytes.
  virtual Status plan_reads(Range range) = 0;
  // `range` is the target's part of a sector.
  virtual Status build(Range range, MutableBytes out) = 0;

 protected:
  SectorBuilder(Engine& engine, const InnerDelta& delta, Layout& layout, Backups& backups)
      : engine_(engine), delta_(delta), layout_(layout), backups_(backups) {}
  ~SectorBuilder() = default;

  Engine& engine_;
  const InnerDelta& delta_;
  Layout& layout_;
  Backups& backups_;
  std::span<Layout::Cursor> entry_points_;
};

class PlainBuilder final : public SectorBuilder {
 public:
  PlainBuilder(Engine& engine, const InnerDelta& delta, Layout& layout, Backups& backups)
      : SectorBuilder(engine, delta, layout, backups) {}

  Status prepare(Stream& plan) override;
  Status plan_reads(Range range) override;
  Status build(Range range, MutableBytes out) override;
};

// A chunk that straddles two sectors is compressed for each, so that no step depends on the state
// in which another left the compressor.
class CompressedBuilder final : public SectorBuilder {
 public:
  CompressedBuilder(Engine& engine, const InnerDelta& delta, Layout& layout, Backups& backups)
      : SectorBuilder(engine, delta, layout, backups) {}

  // Fails for a compression type that is not known.
  static Status accept_type(const Engine& engine, uint32_t type);

  Status prepare(Stream& plan) override;
  Status plan_reads(Range range) override;
  Status build(Range range, MutableBytes out) override;

 private:
  Status need_source_chunks(const CopyBlock& part, uint32_t user);
  Status build_stored(const Chunk& chunk, Range range, MutableBytes out);

  ChunkMap source_;
  ChunkMap target_;
  ChunkReader reader_{engine_, source_, backups_};
  ChunkPacker packer_{engine_, target_};
  MutableBytes plain_;
  std::span<uint32_t> last_user_;  // of each source chunk, so that a step saves it only once
};

}  // namespace fota::delta
