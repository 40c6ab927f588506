#include "fota/delta/in_place.h"

namespace fota::delta {

SectorBuilder& InPlaceUpdate::builder() {
  if (is_compressed()) return compressed_;
  return plain_;
}

Range InPlaceUpdate::target_range(uint32_t sector) const {
  const uint32_t begin = sector * delta_.sector_size();
  return {begin, begin + delta_.bytes_in_sector(delta_.target, sector)};
}

Status InPlaceUpdate::prepare() {
  QX_TRY(layout_.open(delta_.streams));
  {
    const Allocator::Mark plan_stream_is_temporary(engine_.ram, From::kEnd);
    Stream in(engine_);
    QX_TRY(in.open(delta_.streams.extent(StreamTable::kPlan),
                   delta_.streams.coding(StreamTable::kPlan), From::kEnd));
    QX_TRY(plan_.read(engine_, in));
    QX_TRY(builder().prepare(in));
  }
  QX_TRY(backups_.begin());
  for (uint32_t step = 0; step < steps(); ++step) {
    QX_TRY(builder().plan_reads(target_range(plan_.sector_at(step))));
    backups_.end_step();
  }
  return sectors_.probe_extent();
}

Status InPlaceUpdate::apply(ResumePoint from) {
  Progress::Section& progress = engine_.progress.section;
  progress.delta_size = delta_.target.size;
  progress.delta_steps = steps();
  progress.half_steps_done = from.half_steps();
  engine_.report_progress();
  if (from.next == steps()) return Status::kOk;

  QX_TRY(backups_.use_ram_copy(from.half_steps() != 0));
  for (uint32_t step = from.next; step < steps(); ++step) {
    QX_TRY(backups_.enter_step(step, step == from.next ? from.intact_from : step));
    if (needs_rewriting(plan_.sector_at(step))) QX_TRY(rewrite(plan_.sector_at(step)));
    progress.half_steps_done = 2 * (step + 1);
    engine_.report_progress();
  }
  return Status::kOk;
}

// In a delta that saves nothing, the excluded bytes in front of the target stay as they are.
uint32_t InPlaceUpdate::bytes_to_keep(uint32_t sector) const {
  if (!engine_.has_runtype(runtype::kNoReadAhead) || !engine_.has_flag(flag::kResumeMarker)) {
    return 0;
  }
  const Range range = target_range(sector);
  return std::clamp(delta_.target.leading_excluded(), range.begin, range.end) - range.begin;
}

bool InPlaceUpdate::needs_rewriting(uint32_t sector) const {
  if (engine_.has_runtype(runtype::kNoReadAhead)) {
    return bytes_to_keep(sector) < delta_.sector_size();
  }
  return !is_compressed() || !plan_.has_signatures() ||
         plan_.signature(delta_.source, sector) != plan_.signature(delta_.target, sector);
}

Status InPlaceUpdate::rewrite(uint32_t sector) {
  const Range range = target_range(sector);
  const MutableBytes buffer = sectors_.buffer();
  const MutableBytes built = buffer.first(range.end - range.begin);
  QX_TRY(builder().build(range, built));
  engine_.log(flag::kLogRun, "Tolvane: %s", "finish apply\n");

  if (const uint32_t kept = bytes_to_keep(sector)) {
    QX_TRY(sectors_.read(delta_.target, range.begin, built.first(kept)));
  }
  QX_TRY(fill_beyond_target(sector, buffer.subspan(built.size())));
  if (plan_.has_signatures()) QX_TRY(check_built(sector));
  wrote_a_sector_ = true;
  return sectors_.write_sector(sector);
}

Status InPlaceUpdate::fill_beyond_target(uint32_t sector, MutableBytes tail) const {
  std::ranges::fill(tail, kErased);
  const uint32_t sector_size = delta_.sector_size();
  if (tail.empty() || !engine_.has_flag(flag::kResumeMarker) ||
      delta_.bytes_in_sector(delta_.source, sector) == sector_size) {
    return Status::kOk;
  }
  const uint32_t offset = sector_size - size32(tail);
  if (engine_.has_runtype(runtype::kNoReadAhead)) {
    return sectors_.read(delta_.target, sector * sector_size + offset, tail);
  }
  return delta_.backup_sectors() == 0 ? Status::kOk : backups_.read_backup(0, offset, tail);
}

// Every sector is checked, since a wrong one would destroy source that nothing can bring back.
Status InPlaceUpdate::check_built(uint32_t sector) const {
  const uint32_t found = sectors_.sign_buffer(delta_.target, sector);
  const uint32_t expected = plan_.signature(delta_.target, sector);
  if (found == expected) return Status::kOk;
  if (!wrote_a_sector_ && !sectors_.dry_run()) {
    return engine_.fail(Status::kNotTarget,
                        "Tolvane: Mismatch in signature, first sector. curr_sect 0x%08x "
                        "et->start_sect 0x%08x, et->end_sect 0x%08x calculated 0x%08x expected "
                        "0x%08x\n",
                        sector, delta_.start_sector, delta_.start_sector + delta_.target.sectors,
                        found, expected);
  }
  return engine_.fail(Status::kNotTarget,
                      "Tolvane: Mismatch in signature - curr_sect 0x%08x, wr_sz 0x%08x, addr "
                      "0x%08x, calculated 0x%08x, expected 0x%08x\n",
                      sector, delta_.bytes_in_sector(delta_.target, sector),
                      delta_.address_of_sector(sector), found, expected);
}

}  // namespace fota::delta
