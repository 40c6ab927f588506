// Reading and writing a compressed file as if it were not compressed.
#pragma once

#include "fota/delta/chunks.h"

namespace fota::delta {

// Reads anywhere in one long deflate stream. Each decompressor keeps the window that it produced
// last, and for a large stream their states are saved along the way, to restart from.
class CheckpointReader final : public Source {
 public:
  CheckpointReader(const Engine& engine, const ChunkMap& map, Source& packed)
      : engine_(engine), map_(map), packed_(packed) {}

  Status create(Allocator& ram);
  Status read(uint32_t offset, MutableBytes out) override;

 private:
  struct Decompressor {
    Inflater inflater;
    uint32_t windows_done = 0;  // 0: not started
    uint32_t last_use = 0;
    MutableBytes window;
  };

  Status choose(uint32_t window, Decompressor*& chosen);
  Status advance(Decompressor& decompressor);

  const Engine& engine_;
  const ChunkMap& map_;
  Source& packed_;
  std::span<Decompressor> decompressors_;
  std::span<Inflater> checkpoints_;  // the first stands one interval into the stream
  uint32_t checkpoints_saved_ = 0;
  uint32_t interval_ = 1;  // in windows
  uint32_t uses_ = 0;
};

class DataReader final : public Source {
 public:
  DataReader(const Engine& engine, const ChunkMap& map, Source& packed)
      : map_(map), chunked_(engine, map, packed), unchunked_(engine, map, packed) {}

  Status data_stream_open(Allocator& ram);
  Status read(uint32_t offset, MutableBytes out) override;

 private:
  const ChunkMap& map_;
  ChunkReader chunked_;
  CheckpointReader unchunked_;
};

// Takes the expanded contents from front to back.
class DataWriter final : public Sink {
 public:
  DataWriter(Engine& engine, const ChunkMap& map, Sink& packed)
      : engine_(engine), map_(map), packed_(packed), packer_(engine, map) {}

  Status data_stream_open();
  Status write(uint32_t offset, Bytes data) override;

 private:
  Status write_to_chunk(const Chunk& chunk, Bytes data);

  Engine& engine_;
  const ChunkMap& map_;
  Sink& packed_;
  ChunkPacker packer_;
  MutableBytes gathered_;
  uint32_t position_ = 0;
};

}  // namespace fota::delta
