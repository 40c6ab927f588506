#include "fota/delta/layout.h"

namespace fota::delta {
namespace {

constexpr uint32_t kLiteralRun = 0x7FFFFFFF;  // added to the length of a changed run

}  // namespace

Status Layout::open(const StreamTable& streams) {
  using enum StreamTable::Role;
  QX_TRY(literals_.open(streams.extent(kLiterals), streams.coding(kLiterals)));
  QX_TRY(diffs_.open(streams.extent(kDiffs), streams.coding(kDiffs)));
  QX_TRY(runs_.open_whole(streams.extent(kRuns), streams.coding(kRuns)));
  return relocation_.read(engine_.ram, diffs_);
}

Status Layout::read_blocks(Stream& plan, uint32_t source_size, uint32_t target_size) {
  for (Offsets at; at.target < target_size;) {
    engine_.tick_if(runtype::kTickOften);
    QX_TRY(read_block(plan, at, source_size, target_size));
    read_gap(plan, at);
    QX_TRY(plan.status());
    if (at.target > target_size) return Status::kCorruptDelta;
  }

  start_ = {.literals = literals_.position(), .diffs = diffs_.position()};
  Cursor end = start_;
  skip(end, target_size);
  const bool streams_suffice = start_.diffs <= end.diffs && end.diffs <= diffs_.size() &&
                               start_.literals <= end.literals && end.literals <= literals_.size();
  return streams_suffice ? Status::kOk : Status::kCorruptDelta;
}

// From a literal run on, the rest of a block is no different from the gap behind it.
Status Layout::read_block(Stream& plan, Offsets& at, uint32_t source_size, uint32_t target_size) {
  const uint64_t unchanged_runs = plan.uvar();
  QX_TRY(plan.status());
  if (unchanged_runs == 0) return Status::kCorruptDelta;

  const Offsets begin = at;
  const uint32_t first_run = runs_.position();
  int64_t copied = 0;
  bool literal = false;
  for (uint64_t run = 0; run < 2 * unchanged_runs - 1; ++run) {
    engine_.tick_if(runtype::kTickPerRun);
    uint32_t length = runs_.uvar();
    QX_TRY(runs_.status());
    if (run % 2 == 1 && length >= kLiteralRun) {
      literal = true;
      length -= kLiteralRun;
    }
    if (!literal) copied += length;
    at.source += length;
    at.target += length;
    if (at.target > target_size) return Status::kCorruptDelta;
  }

  if (copied == 0) return Status::kOk;
  if (begin.source < 0 || begin.source + copied > source_size) return Status::kCorruptDelta;
  return engine_.ram.append(
      blocks_, {static_cast<uint32_t>(begin.source), static_cast<uint32_t>(begin.target),
                static_cast<uint32_t>(copied), first_run});
}

// The usual gap moves both offsets on, by a common amount and a surplus for one of them.
void Layout::read_gap(Stream& plan, Offsets& at) {
  const int64_t surplus = plan.svar();
  if (surplus == 0) {
    at.source += plan.svar();
    at.target += plan.uvar();
    return;
  }
  const int64_t common = plan.uvar();
  at.source += common + std::max<int64_t>(-surplus, 0);
  at.target += common + std::max<int64_t>(surplus, 0);
}

// Moves the cursor over bytes of one kind. read_block() has checked every run that it meets.
Layout::Stretch Layout::advance(Cursor& cursor, uint32_t end) {
  const uint32_t next_block = cursor.block < blocks_.size() ? blocks_[cursor.block].target : end;
  if (cursor.offset < next_block) {
    const uint32_t length = std::min(end, next_block) - cursor.offset;
    cursor.offset += length;
    cursor.literals += length;
    return {Kind::kLiteral, length};
  }

  const CopyBlock& block = blocks_[cursor.block];
  if (cursor.offset == block.target) {
    cursor.runs = block.runs;
    cursor.changed = true;
  }
  runs_.seek(cursor.runs);
  while (cursor.run_left == 0) {
    cursor.run_left = runs_.uvar();
    cursor.changed = !cursor.changed;
  }
  cursor.runs = runs_.position();

  const uint32_t length = std::min(cursor.run_left, end - cursor.offset);
  cursor.offset += length;
  cursor.run_left -= length;
  if (cursor.changed) cursor.diffs += length;
  if (cursor.offset == block.target_end()) ++cursor.block;
  return {cursor.changed ? Kind::kChanged : Kind::kUnchanged, length};
}

void Layout::skip(Cursor& cursor, uint32_t end) {
  while (cursor.offset < end) advance(cursor, end);
}

Status Layout::decode(Cursor cursor, Source& source, MutableBytes out) {
  const uint32_t begin = cursor.offset;
  const uint32_t end = begin + size32(out);
  QX_TRY(for_each_copy(begin, end, [&](const CopyBlock& part) {
    const MutableBytes bytes = out.subspan(part.target - begin, part.length);
    const Status status = source.read(part.source, bytes);
    if (ok(status)) relocation_.adjust(bytes, part.source, part.target);
    return status;
  }));

  literals_.seek(cursor.literals);
  diffs_.seek(cursor.diffs);
  while (!out.empty()) {
    const Stretch stretch = advance(cursor, end);
    if (stretch.kind == Kind::kLiteral) QX_TRY(literals_.read(out.first(stretch.length)));
    if (stretch.kind == Kind::kChanged) QX_TRY(diffs_.add(out.first(stretch.length)));
    out = out.subspan(stretch.length);
  }
  return Status::kOk;
}

}  // namespace fota::delta
