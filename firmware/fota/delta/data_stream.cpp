#include "fota/delta/data_stream.h"

namespace fota::delta {
namespace {

constexpr uint32_t kCachedChunks = 50;
constexpr uint32_t kWindowSize = 0x40000;
constexpr uint32_t kLargestSmallStream = 0x280000;
constexpr uint32_t kDecompressorsForLargeStream = 10;
constexpr uint32_t kMaxCheckpoints = 40;

}  // namespace

Status CheckpointReader::create(Allocator& ram) {
  const uint32_t size = map_.plain_size();
  const bool large = size > kLargestSmallStream;
  QX_TRY(ram.allocate(decompressors_, large ? kDecompressorsForLargeStream : 1));
  for (Decompressor& decompressor : decompressors_) {
    QX_TRY(decompressor.inflater.create(ram));
    QX_TRY(ram.allocate(decompressor.window, std::min(size, kWindowSize)));
  }
  if (!large) return Status::kOk;

  const auto windows = static_cast<uint32_t>(divide_up(size, kWindowSize));
  interval_ = static_cast<uint32_t>(divide_up(windows, kMaxCheckpoints));
  QX_TRY(ram.allocate(checkpoints_, (windows - 1) / interval_));
  for (Inflater& checkpoint : checkpoints_) QX_TRY(checkpoint.create(ram));
  return Status::kOk;
}

Status CheckpointReader::read(uint32_t offset, MutableBytes out) {
  if (uint64_t{offset} + out.size() > map_.plain_size()) return Status::kCorruptDelta;
  return for_each_part(offset, out, kWindowSize, [this](uint32_t at, MutableBytes part) {
    Decompressor* decompressor = nullptr;
    QX_TRY(choose(at / kWindowSize, decompressor));
    decompressor->last_use = ++uses_;
    while (decompressor->windows_done <= at / kWindowSize) QX_TRY(advance(*decompressor));
    return Memory(decompressor->window).read(at % kWindowSize, part);
  });
}

// The decompressor that stands closest before the end of `window`, unless a checkpoint is closer.
Status CheckpointReader::choose(uint32_t window, Decompressor*& chosen) {
  const uint32_t checkpoint = std::min(window / interval_, checkpoints_saved_);
  uint32_t closest = checkpoint * interval_;
  for (Decompressor& candidate : decompressors_) {
    if (candidate.windows_done <= closest || candidate.windows_done > window + 1) continue;
    closest = candidate.windows_done;
    chosen = &candidate;
  }
  if (chosen) return Status::kOk;

  chosen = &*std::ranges::min_element(decompressors_, {}, &Decompressor::last_use);
  chosen->windows_done = closest;
  if (checkpoint != 0) return chosen->inflater.copy(checkpoints_[checkpoint - 1]);
  return chosen->inflater.start(0, map_.packed_size(), map_.inflates_wrapped());
}

Status CheckpointReader::advance(Decompressor& decompressor) {
  const uint32_t left = map_.plain_size() - decompressor.windows_done * kWindowSize;
  const MutableBytes window = decompressor.window.first(std::min(left, kWindowSize));
  if (const Status status = decompressor.inflater.produce_exactly(packed_, window); !ok(status)) {
    return engine_.fail(status, "read_c_data_and_decompress error reading 0x%x bytes\n",
                        size32(window));
  }
  const bool at_next_checkpoint =
      ++decompressor.windows_done == (checkpoints_saved_ + 1) * interval_;
  if (!at_next_checkpoint || checkpoints_saved_ == checkpoints_.size()) return Status::kOk;
  return checkpoints_[checkpoints_saved_++].copy(decompressor.inflater);
}

Status DataReader::data_stream_open(Allocator& ram) {
  return map_.is_one_stream() ? unchunked_.create(ram) : chunked_.create(ram, kCachedChunks);
}

Status DataReader::read(uint32_t offset, MutableBytes out) {
  return map_.is_one_stream() ? unchunked_.read(offset, out) : chunked_.read(offset, out);
}

Status DataWriter::data_stream_open() {
  QX_TRY(engine_.ram.allocate(gathered_, map_.is_one_stream() ? 0 : map_.largest_compressed()));
  return packer_.create();
}

Status DataWriter::write(uint32_t offset, Bytes data) {
  if (offset != position_ || data.size() > map_.plain_size() - offset) return Status::kCorruptDelta;
  for (const Chunk& chunk : map_.plain_range(offset, offset + size32(data))) {
    const Bytes part = data.first(std::min(size32(data), chunk.plain_end - position_));
    if (!part.empty()) QX_TRY(write_to_chunk(chunk, part));
    position_ += size32(part);
    data = data.subspan(part.size());
  }
  return Status::kOk;
}

Status DataWriter::write_to_chunk(const Chunk& chunk, Bytes data) {
  const uint32_t into = position_ - chunk.plain_begin;
  const bool completes = into + data.size() == chunk.plain_size();
  if (chunk.stored) {
    if (into >= chunk.packed_size()) return Status::kOk;  // the filling is not stored
    return packed_.write(chunk.packed_begin + into,
                         data.first(std::min(size32(data), chunk.packed_size() - into)));
  }
  if (map_.is_one_stream()) {
    if (into == 0) QX_TRY(packer_.start(chunk, packed_));
    return completes ? packer_.finish(chunk, data, packed_) : packer_.add(data);
  }
  QX_TRY(Memory(gathered_).write(into, data));
  return completes ? packer_.pack(chunk, gathered_.first(chunk.plain_size()), packed_)
                   : Status::kOk;
}

}  // namespace fota::delta
