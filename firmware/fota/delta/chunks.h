// Images and files that are stored as a row of separately compressed chunks.
#pragma once

#include "fota/delta/stream.h"

namespace fota::delta {

// `packed` offsets count in the object as it is stored, `plain` ones in its expanded contents.
struct Chunk {
  uint32_t packed_begin;
  uint32_t packed_end;
  uint32_t plain_begin;
  uint32_t plain_end;
  uint32_t record;  // where its record begins, or kNoRecord
  bool stored;

  static constexpr uint32_t kNoRecord = UINT32_MAX;
  uint32_t packed_size() const { return packed_end - packed_begin; }
  uint32_t plain_size() const { return plain_end - plain_begin; }
};

// How a chunk is compressed so that it comes out exactly as the delta's maker saw it.
struct Recipe {
  int level;
  int strategy = Z_DEFAULT_STRATEGY;
  bool member = false;  // compressed twice, the first time without its header
  int inner_level = 0;
  Bytes fixups;
};

// What lies in front of the first chunk and behind the last counts as two stored chunks, so the
// chunks cover the whole object.
class ChunkMap {
 public:
  // What the object's user allows or imposes.
  struct Codec {
    bool wrapped = false;  // in zlib's header and checksum
    bool members = true;
  };

  // Reads the descriptions of both objects, then their records.
  static Status read_pair(Allocator& ram, Stream& in, Codec codec, ChunkMap& source,
                          ChunkMap& target);

  std::span<const Chunk> chunks() const { return chunks_; }
  uint32_t packed_size() const { return chunks_.back().packed_end; }
  uint32_t plain_size() const { return chunks_.back().plain_end; }
  // The chunks that have bytes in a range, and any empty ones among them.
  std::span<const Chunk> packed_range(uint32_t begin, uint32_t end) const;
  std::span<const Chunk> plain_range(uint32_t begin, uint32_t end) const;
  uint32_t index_of(const Chunk& chunk) const {
    return static_cast<uint32_t>(&chunk - chunks_.data());
  }

  bool is_one_stream() const { return one_stream_; }
  uint32_t largest_compressed() const { return largest_compressed_; }  // in plain bytes
  bool has_members() const { return has_members_; }
  bool inflates_wrapped() const;
  bool deflates_wrapped() const;
  Recipe recipe(const Chunk& chunk) const { return *parse_record(chunk.record); }

 private:
  Status read_description(Allocator& ram, Stream& in);
  Status read_records(Allocator& ram, Stream& in);
  Status check_records();
  std::optional<Recipe> parse_record(uint32_t offset) const;

  Codec codec_;
  uint16_t type_ = 0;
  bool one_stream_ = false;
  bool has_members_ = false;
  uint32_t largest_compressed_ = 0;
  std::span<Chunk> chunks_;
  MutableBytes records_;
};

// The expanded contents of an object, through a cache of the chunks used last.
class ChunkReader final : public Source {
 public:
  ChunkReader(const Engine& engine, const ChunkMap& map, Source& packed)
      : engine_(engine), map_(map), packed_(packed) {}

  Status create(Allocator& ram, uint32_t cached_chunks);
  Status read(uint32_t offset, MutableBytes out) override;

 private:
  struct Slot {
    uint32_t chunk = UINT32_MAX;
    uint32_t last_use = 0;
  };

  Status read_stored(const Chunk& chunk, uint32_t into, MutableBytes out);
  Status read_cached(const Chunk& chunk, uint32_t into, MutableBytes out);
  Status expand(const Chunk& chunk, MutableBytes out);

  const Engine& engine_;
  const ChunkMap& map_;
  Source& packed_;
  Inflater inflater_;
  std::span<Slot> slots_;
  MutableBytes cache_;
  MutableBytes member_;
  uint32_t uses_ = 0;
};

// Compresses one chunk after another, each into the place that the map gives it.
class ChunkPacker {
 public:
  ChunkPacker(Engine& engine, const ChunkMap& map) : engine_(engine), map_(map) {}

  Status create();
  Status pack(const Chunk& chunk, Bytes plain, Sink& packed);

  // The same piece by piece, for a chunk that is no member.
  Status start(const Chunk& chunk, Sink& packed);
  Status add(Bytes plain) { return deflater_.compress(plain, false); }
  Status finish(const Chunk& chunk, Bytes rest, Sink& packed);

 private:
  Engine& engine_;
  const ChunkMap& map_;
  Deflater deflater_;
  MutableBytes member_;
};

}  // namespace fota::delta
