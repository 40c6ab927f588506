#include "fota/delta/codec.h"

#include <utility>

namespace fota::delta {
namespace {

constexpr int kMemoryLevel = 8;  // zlib's default, which the work area is sized for

Status checked(int zlib_result) { return zlib_result == Z_OK ? Status::kOk : Status::kCodecFailed; }

}  // namespace

Status Memory::read(uint32_t offset, MutableBytes out) {
  if (uint64_t{offset} + out.size() > bytes_.size()) return Status::kCodecFailed;
  std::copy_n(bytes_.begin() + offset, out.size(), out.begin());
  return Status::kOk;
}

Status Memory::write(uint32_t offset, Bytes data) {
  if (uint64_t{offset} + data.size() > bytes_.size()) return Status::kCodecFailed;
  std::ranges::copy(data, bytes_.begin() + offset);
  return Status::kOk;
}

void ZlibStream::clear() {
  work_used_ = 0;
  stream_ = {};
  stream_.opaque = this;
  stream_.zfree = [](void*, void*) {};
  stream_.zalloc = [](void* opaque, uInt items, uInt item_size) -> void* {
    auto& self = *static_cast<ZlibStream*>(opaque);
    const uint64_t size =
        divide_up(uint64_t{items} * item_size, Allocator::kAlignment) * Allocator::kAlignment;
    if (size > self.work_area_.size() - self.work_used_) return nullptr;
    void* const memory = self.work_area_.data() + self.work_used_;
    self.work_used_ += static_cast<size_t>(size);
    return memory;
  };
}

Status Inflater::create(Allocator& ram, From from) {
  QX_TRY(ram.allocate(work_area_, kWorkAreaSize, from));
  return ram.allocate(input_, kPieceSize, from);
}

Status Inflater::start(uint32_t begin, uint32_t end, bool wrapped) {
  clear();
  position_ = begin;
  end_ = end;
  return checked(inflateInit2(&stream_, window_bits(wrapped)));
}

Status Inflater::produce(Source& packed, MutableBytes& out) {
  stream_.next_out = out.data();
  stream_.avail_out = size32(out);
  while (stream_.avail_out != 0) {
    if (stream_.avail_in == 0 && position_ < end_) {
      const MutableBytes piece = input_.first(std::min(kPieceSize, end_ - position_));
      QX_TRY(packed.read(position_, piece));
      position_ += size32(piece);
      stream_.next_in = piece.data();
      stream_.avail_in = size32(piece);
    }
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    QX_TRY(checked(result));
  }
  out = out.first(out.size() - stream_.avail_out);
  return Status::kOk;
}

Status Inflater::produce_exactly(Source& packed, MutableBytes out) {
  MutableBytes produced = out;
  QX_TRY(produce(packed, produced));
  return produced.size() == out.size() ? Status::kOk : Status::kCodecFailed;
}

Status Inflater::copy(Inflater& other) {
  clear();
  // zlib allocates the copy through the original.
  void* const original = std::exchange(other.stream_.opaque, stream_.opaque);
  const int result = inflateCopy(&stream_, &other.stream_);
  other.stream_.opaque = original;

  position_ = other.position_ - other.stream_.avail_in;
  end_ = other.end_;
  stream_.avail_in = 0;
  return checked(result);
}

Status Deflater::create(Engine& engine) {
  tracer_ = &engine;
  QX_TRY(engine.ram.allocate(work_area_, kWorkAreaSize));
  return engine.ram.allocate(output_, kPieceSize);
}

Status Deflater::start(int level, int strategy, bool wrapped, Sink& packed, uint32_t begin,
                       uint32_t end) {
  clear();
  packed_ = &packed;
  position_ = begin;
  end_ = end;
  return checked(
      deflateInit2(&stream_, level, Z_DEFLATED, window_bits(wrapped), kMemoryLevel, strategy));
}

Status Deflater::compress(Bytes plain, bool finish) {
  stream_.next_in = const_cast<uint8_t*>(plain.data());
  stream_.avail_in = size32(plain);
  int result = Z_OK;
  while (finish ? result != Z_STREAM_END : stream_.avail_in != 0) {
    stream_.next_out = output_.data();
    stream_.avail_out = kPieceSize;
    result = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (result != Z_STREAM_END) QX_TRY(checked(result));

    const Bytes produced = output_.first(kPieceSize - stream_.avail_out);
    if (produced.size() > end_ - position_) {
      return tracer_->fail(Status::kCodecFailed,
                           "Tolvane: Error stream_flush c_pos > c_sz 0x%x 0x%x\n",
                           position_ + size32(produced), end_);
    }
    QX_TRY(packed_->write(position_, produced));
    position_ += size32(produced);
  }
  return Status::kOk;
}

}  // namespace fota::delta
