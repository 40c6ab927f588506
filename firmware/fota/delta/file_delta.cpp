#include "fota/delta/file_delta.h"

#include "fota/delta/data_stream.h"

namespace fota::delta {

Status FileDelta::open(uint32_t block_size) {
  if (block_size == 0) return Status::kCorruptDelta;
  QX_TRY(engine_.ram.allocate(buffer_, block_size));
  const bool stored = engine_.has_runtype(runtype::kStoredFileDeltas);
  QX_TRY(in_.open(entry_.data, stored ? Coding::kStored : Coding::kBareLzma));

  source_size_ = entry_.source.size;
  target_size_ = entry_.target.size;
  if (entry_.flags & FileEntry::kCompressed) {
    QX_TRY(ChunkMap::read_pair(engine_.ram, in_, {}, source_map_, target_map_));
    if (source_map_.packed_size() != source_size_ || target_map_.packed_size() != target_size_) {
      return Status::kCorruptDelta;
    }
    source_size_ = source_map_.plain_size();
    target_size_ = target_map_.plain_size();
  }
  steps_ = in_.uvar();
  return steps_ <= divide_up(target_size_, block_size) ? in_.status() : Status::kCorruptDelta;
}

Status FileDelta::next_step(Source* source, Block& block) {
  const uint64_t offset = uint64_t{in_.u16x()} * buffer_.size();
  if (offset >= target_size_) return Status::kCorruptDelta;
  block.offset = static_cast<uint32_t>(offset);
  block.bytes = buffer_.first(std::min(size32(buffer_), target_size_ - block.offset));

  engine_.port.qx_port_tick();
  for (MutableBytes rest = block.bytes; !rest.empty();) {
    const uint32_t literals = in_.uvar();
    if (literals > rest.size()) return Status::kCorruptDelta;
    QX_TRY(in_.read(rest.first(literals)));
    rest = rest.subspan(literals);
    if (!rest.empty()) QX_TRY(read_copy(source, rest));
  }
  return Status::kOk;
}

Status FileDelta::read_copy(Source* source, MutableBytes& rest) {
  const uint32_t length_and_changed = in_.uvar();
  const uint32_t length = length_and_changed / 2;
  const uint32_t from = in_.uvar();
  QX_TRY(in_.status());
  if (length == 0 || length > rest.size() || uint64_t{from} + length > source_size_) {
    return Status::kCorruptDelta;
  }
  const MutableBytes copy = rest.first(length);
  rest = rest.subspan(length);
  if (source) QX_TRY(source->read(from, copy));
  return length_and_changed % 2 ? in_.add(copy) : Status::kOk;
}

Status FileDelta::check() {
  Block block;
  for (uint32_t step = 0; step < steps_; ++step) QX_TRY(next_step(nullptr, block));
  return Status::kOk;
}

Status FileDelta::run_steps(Source& source, Sink& target) {
  Block block;
  for (uint32_t step = 0; step < steps_; ++step) {
    QX_TRY(next_step(&source, block));
    QX_TRY(target.write(block.offset, block.bytes));
  }
  return Status::kOk;
}

Status FileDelta::apply(Source& source, Sink& target) {
  if (!(entry_.flags & FileEntry::kCompressed)) return run_steps(source, target);
  DataReader reader(engine_, source_map_, source);
  DataWriter writer(engine_, target_map_, target);
  QX_TRY(reader.data_stream_open(engine_.ram));
  QX_TRY(writer.data_stream_open());
  return run_steps(reader, writer);
}

}  // namespace fota::delta
