// A stretch of the delta, stored or compressed, read as bytes and numbers.
#pragma once

#include <LzmaDec.h>

#include "fota/delta/codec.h"
#include "fota/delta/engine.h"

namespace fota::delta {

struct Extent {
  uint64_t offset = 0;
  uint32_t length = 0;
};

enum class Coding {
  kStored,
  kLzma,
  kLzmaWhole,  // decoded into RAM when it is opened
  kBareLzma,   // only the five bytes of properties in front, and an end mark behind
  kBlockedDeflate,
};

// The first failure sticks: later numbers read as 0, so read a whole record, then ask status().
// Reading past the end is a failure.
class Stream : Source {
 public:
  explicit Stream(Engine& engine) : engine_(engine) {}

  Status open(Extent extent, Coding coding, From from = From::kStart);
  // Decodes all of it into RAM allocated from the start, after which seeking costs nothing.
  Status open_whole(Extent extent, Coding coding);
  // All the bytes of a stream that was opened whole.
  Bytes contents() const { return chunk_; }

  Status status() const { return status_; }
  uint32_t size() const { return size_; }
  uint32_t position() const { return position_; }
  void seek(uint32_t position) { position_ = position; }

  Status read(MutableBytes out);
  // Adds the next bytes to `target`, one by one and modulo 256.
  Status add(MutableBytes target);

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint32_t u16x();
  uint32_t uvar();
  int32_t svar();

 private:
  Status read(uint32_t offset, MutableBytes out) override;  // the bytes as the delta holds them
  Bytes take(size_t at_most);
  Status refill();

  Status refill_stored();
  Status open_lzma(From from);
  Status read_lzma_header(MutableBytes header);
  void restart_lzma();
  Status decode_lzma(uint32_t count);
  Status refill_lzma();
  Status open_deflate(From from);
  Status refill_deflate();

  Engine& engine_;
  Status status_ = Status::kOk;
  Extent extent_;
  Coding coding_ = Coding::kStored;
  uint32_t size_ = 0;
  uint32_t position_ = 0;

  MutableBytes buffer_;  // for LZMA, the dictionary
  Bytes chunk_;          // the part of the buffer that is decoded
  uint32_t chunk_offset_ = 0;

  CLzmaDec lzma_{};
  MutableBytes input_buffer_;
  Bytes input_;
  uint32_t input_offset_ = 0;

  Inflater inflater_;
  std::span<uint32_t> block_offsets_;
};

// The table in front of an image delta's four streams.
class StreamTable {
 public:
  enum Role { kLiterals, kDiffs, kRuns, kPlan, kCount };

  // `end` is where the delta ends.
  Status read(const Engine& engine, uint64_t offset, uint64_t end);
  Extent extent(Role role) const { return extents_[role]; }
  Coding coding(Role role) const;

 private:
  uint8_t flags_ = 0;
  Extent extents_[kCount];
};

}  // namespace fota::delta
