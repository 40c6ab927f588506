// Deflate and inflate, with all of zlib's memory taken from the working RAM.
#pragma once

#include <zlib.h>

#include "fota/delta/engine.h"

namespace fota::delta {

// A buffer as a Source and a Sink.
class Memory final : public Source, public Sink {
 public:
  explicit Memory(MutableBytes bytes) : bytes_(bytes) {}
  Status read(uint32_t offset, MutableBytes out) override;
  Status write(uint32_t offset, Bytes data) override;

 private:
  MutableBytes bytes_;
};

// A z_stream with a work area that it allocates from. zlib keeps the stream's address.
class ZlibStream {
 public:
  ZlibStream() = default;
  ZlibStream(const ZlibStream&) = delete;

 protected:
  static constexpr uint32_t kPieceSize = 4096;

  void clear();
  static int window_bits(bool wrapped) { return wrapped ? MAX_WBITS : -MAX_WBITS; }

  z_stream stream_{};
  MutableBytes work_area_;
  size_t work_used_ = 0;
};

class Inflater : ZlibStream {
 public:
  static constexpr uint32_t kWorkAreaSize = 0xB000;

  Status create(Allocator& ram, From from = From::kStart);
  // Starts on the compressed bytes from `begin` to `end` of what produce() is given.
  Status start(uint32_t begin, uint32_t end, bool wrapped);
  // Fills `out`, and shortens it if the compressed data ends first.
  Status produce(Source& packed, MutableBytes& out);
  // Fails if the data ends first.
  Status produce_exactly(Source& packed, MutableBytes out);
  // Goes on from where `other` stands, which is how a state is both saved and restored.
  Status copy(Inflater& other);

 private:
  uint32_t position_ = 0;
  uint32_t end_ = 0;
  MutableBytes input_;
};

class Deflater : ZlibStream {
 public:
  static constexpr uint32_t kWorkAreaSize = 336624;

  Status create(Engine& engine);
  // The output will go to `packed`, from `begin` up to at most `end`.
  Status start(int level, int strategy, bool wrapped, Sink& packed, uint32_t begin, uint32_t end);
  Status compress(Bytes plain, bool finish);
  uint32_t position() const { return position_; }

 private:
  const Tracer* tracer_ = nullptr;
  Sink* packed_ = nullptr;
  uint32_t position_ = 0;
  uint32_t end_ = 0;
  MutableBytes output_;
};

}  // namespace fota::delta
