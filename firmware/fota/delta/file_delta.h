// The delta of one file: a row of steps, each of which builds one block of the new file.
#pragma once

#include "fota/delta/chunks.h"
#include "fota/delta/file_tables.h"

namespace fota::delta {

class FileDelta {
 public:
  struct Block {
    uint32_t offset;
    MutableBytes bytes;
  };

  FileDelta(Engine& engine, const FileEntry& entry) : engine_(engine), entry_(entry) {}

  Status open(uint32_t block_size);
  uint32_t steps() const { return steps_; }

  // Without a source the step is only checked and passed over.
  Status next_step(Source* source, Block& block);
  // Runs all the steps. `target` must begin as a copy of `source`, unless the file is compressed.
  Status apply(Source& source, Sink& target);
  // Passes over all the steps.
  Status check();

 private:
  Status run_steps(Source& source, Sink& target);
  Status read_copy(Source* source, MutableBytes& rest);

  Engine& engine_;
  const FileEntry& entry_;
  Stream in_{engine_};
  ChunkMap source_map_;
  ChunkMap target_map_;
  uint32_t source_size_ = 0;  // both expanded
  uint32_t target_size_ = 0;
  uint32_t steps_ = 0;
  MutableBytes buffer_;
};

}  // namespace fota::delta
