#include "fota/delta/scout.h"

namespace fota::delta {

Status not_the_base_version(const Engine& engine) {
  return engine.fail(Status::kSectorMismatch,
                     "Tolvane: Current app is corrupt or mismatch in delta base version\n");
}

Status Scout::find(uint32_t deltas, std::optional<SharedDamage>& damage, ResumePoint& point) {
  bool source_intact = false;
  QX_TRY(sectors_.matches_whole(delta_.source, source_intact));
  if (!plan_.has_signatures()) return find_without_signatures(source_intact, point);

  Survey result;
  QX_TRY(survey(source_intact, result));
  if (!result.clean() && engine_.has_flag(flag::kResumeMarker)) {
    // Markers outlive their update, so one says no more than whose turn it may have been.
    std::optional<uint16_t> writer;
    QX_TRY(sectors_.find_marker(writer));
    if (!writer && !result.unchanged) {
      return engine_.fail(Status::kNoResumeMarker, "Tolvane: Cannot find 'QXLT' in backup 0x%08x\n",
                          delta_.backup_sectors());
    }
    if (writer && *writer != delta_.index && *writer < deltas) {
      QX_TRY(blame(*writer, damage, result));
    }
  }
  point = result.point;
  return result.unchanged || point.intact_from > point.next + 1 ? refuse(result) : Status::kOk;
}

Status Scout::find_without_signatures(bool source_intact, ResumePoint& point) {
  point = {};
  if (source_intact) return Status::kOk;
  bool complete = false;
  QX_TRY(sectors_.matches_whole(delta_.target, complete));
  point = {plan_.steps(), plan_.steps()};
  return complete ? Status::kOk : not_the_base_version(engine_);
}

// If the writer comes later, this delta is complete; if earlier, this one has not begun.
Status Scout::blame(uint16_t writer, std::optional<SharedDamage>& damage, Survey& result) {
  overlooked_ = result.unchanged        ? result.unchanged->position
                : writer > delta_.index ? result.point.next
                                        : result.point.intact_from - 1;
  Survey without;
  QX_TRY(survey(false, without));
  if (!without.clean()) return Status::kOk;

  const uint32_t sector = delta_.start_sector + plan_.sector_at(*overlooked_);
  if (damage && damage->sector != sector) {
    return engine_.fail(Status::kSectorMismatch, "Tolvane: two sectors corrupted: %08x and %08x\n",
                        damage->sector, sector);
  }
  damage = {sector, writer};
  result = writer > delta_.index ? without : Survey{};
  return Status::kOk;
}

Status Scout::account_for(const SharedDamage& damage, ResumePoint& point) {
  const uint32_t sector = damage.sector - delta_.start_sector;
  if (sector >= plan_.sectors() || plan_.position_of(sector) >= plan_.steps()) {
    return not_the_base_version(engine_);
  }
  const uint32_t step = plan_.position_of(sector);
  overlooked_ = step;
  Survey result;
  QX_TRY(survey(false, result));
  point = {step, step + 1};
  const bool stopped_there =
      result.clean() && result.point.next > step && result.point.intact_from <= step + 1;
  return stopped_there ? Status::kOk : not_the_base_version(engine_);
}

Status Scout::survey(bool source_intact, Survey& result) {
  if (!source_intact && engine_.has_flag(flag::kVerifyUnchanged)) verify_unchanged(result);
  auto& [next, intact_from] = result.point;

  engine_.log(flag::kLogRun, "match sectors to base version\n");
  for (intact_from = source_intact ? 0 : plan_.steps(); intact_from > 0; --intact_from) {
    bool same = false;
    if (!ok(matches(delta_.source, intact_from - 1, same)) || !same) break;
  }

  engine_.log(flag::kLogRun, "match sectors to new version\n");
  for (next = 0; next < plan_.steps(); ++next) {
    bool same = false;
    const Status status = matches(delta_.target, next, same);
    if (status != Status::kNoReadFunction && status != Status::kSectorUnreadable) QX_TRY(status);
    if (!same) break;
  }
  return Status::kOk;
}

void Scout::verify_unchanged(Survey& result) {
  engine_.log(flag::kLogRun, "Tolvane: Start verifying unchanged sectors\n");
  for (uint32_t position = plan_.steps(); position < plan_.sectors(); ++position) {
    const uint32_t sector = plan_.sector_at(position);
    if (sector >= delta_.source.sectors || std::ranges::count(delta_.internal_sectors, sector)) {
      continue;
    }
    bool same = false;
    if (!ok(matches(delta_.source, position, same)) || !same) {
      result.unchanged = {position, last_signature_};
      return;
    }
    engine_.log(flag::kLogSectorSignatures, "Tolvane: Verify sector %d. Sector status: same\n",
                sector);
    ++engine_.progress.section.scout_done;
    engine_.report_progress();
  }
  engine_.log(flag::kLogSectorSignatures, "Tolvane: End verifying unchanged sectors\n");
}

Status Scout::matches(const Image& image, uint32_t position, bool& result) {
  result = position == overlooked_;
  if (result) return Status::kOk;

  const uint32_t sector = plan_.sector_at(position);
  const uint32_t offset = sector * delta_.sector_size();
  const uint32_t expected = plan_.signature(image, sector);
  const bool source = &image == &delta_.source;
  last_signature_ = 0;
  QX_TRY(sectors_.sign(image, sector, last_signature_));
  result = last_signature_ == expected;

  engine_.log(flag::kLogSectorSignatures,
              "Tolvane: signature for pos 0x%x sector id 0x%x order 0x%x calculated sig 0x%x "
              "expected sig 0x%x is_a %d\n",
              offset, sector, position, last_signature_, expected, source);
  if (!result) {
    engine_.log(flag::kLogSectorSignatures,
                "Tolvane: signature failure for pos 0x%08x sector id 0x%08x order 0x%08x "
                "calculated sig val 0x%08x expected sig val 0x%08x %c\n",
                offset, sector, position, last_signature_, expected, source ? 'a' : 'b');
  }
  return Status::kOk;
}

Status Scout::refuse(const Survey& result) const {
  const uint32_t position = result.unchanged ? result.unchanged->position : result.point.next;
  const uint32_t sector = plan_.sector_at(position);
  const uint32_t offset = sector * delta_.sector_size();
  if (!result.unchanged) {
    return engine_.fail(Status::kSectorMismatch,
                        "Tolvane: Source signature error in order %d, sectorIndex %d, offset %u\n",
                        position, sector, offset);
  }
  engine_.trace(
      "Tolvane: Error in position 0x%x, sector number 0x%x - expected signature 0x%08x, "
      "calculated signature 0x%08x\n",
      offset, sector, plan_.signature(delta_.source, sector), result.unchanged->signature);
  return not_the_base_version(engine_);
}

}  // namespace fota::delta
