#include "fota/delta/backups.h"

namespace fota::delta {

Status Backups::begin() {
  QX_TRY(engine_.ram.allocate(fillings_, delta_.backup_sectors()));
  return engine_.ram.allocate(first_piece_, plan_.steps() + 1);
}

void Backups::end_step() { first_piece_[++step_] = static_cast<uint32_t>(pieces_.size()); }

// A delta without backup sectors can still read the sector that it is about to rewrite.
bool Backups::is_in_image(uint32_t sector) const {
  const uint32_t rewritten = plan_.position_of(sector);
  return rewritten > step_ || engine_.has_runtype(runtype::kNoReadAhead) ||
         (rewritten == step_ && fillings_.empty());
}

Status Backups::need(uint32_t offset, uint32_t length) {
  const uint32_t sector_size = delta_.sector_size();
  while (length != 0) {
    const uint32_t part = std::min(length, sector_size - offset % sector_size);
    if (!is_in_image(offset / sector_size)) QX_TRY(assign(offset, part));
    offset += part;
    length -= part;
  }
  return Status::kOk;
}

BackupEntry* Backups::current_entry(uint32_t backup) {
  const std::span<BackupEntry> entries = plan_.entries(backup);
  Filling& filling = fillings_[backup];
  while (filling.entries_begun < entries.size() &&
         entries[filling.entries_begun].position <= step_) {
    filling = {.entries_begun = filling.entries_begun + 1};
  }
  return filling.entries_begun == 0 ? nullptr : &entries[filling.entries_begun - 1];
}

// How many of `length` bytes from the sector rewritten at step `rewritten` an entry takes. An entry
// takes all that is older than its lag and source position, and `size` bytes of what is just as
// old.
uint32_t Backups::offer(uint32_t backup, BackupEntry& entry, uint32_t rewritten,
                        uint32_t length) const {
  if (entry.position > rewritten) return 0;
  if (entry.deferred) return entry.source_position - entry.lag == rewritten ? length : 0;
  if (entry.source_position == BackupEntry::kNoSource) {
    return backup + 1 == fillings_.size() ? length : 0;  // the last sector takes what is left
  }
  const uint32_t lag = step_ - rewritten;
  if (entry.lag != lag) return entry.lag < lag ? length : 0;
  if (entry.source_position != step_) return entry.source_position > step_ ? length : 0;
  const uint32_t taken = std::min(length, entry.size);
  entry.size -= taken;
  return taken;
}

// Finds room for bytes of one source sector.
Status Backups::assign(uint32_t offset, uint32_t length) {
  const uint32_t rewritten = plan_.position_of(offset / delta_.sector_size());
  for (uint32_t backup = 0; backup < fillings_.size() && length != 0; ++backup) {
    BackupEntry* const entry = current_entry(backup);
    const uint32_t taken = entry ? offer(backup, *entry, rewritten, length) : 0;
    if (taken == 0) continue;

    uint32_t& used = fillings_[backup].used;
    const uint32_t place = entry->deferred ? offset % delta_.sector_size() : used;
    if (uint64_t{place} + taken > sectors_.backup_capacity(backup)) return Status::kCorruptDelta;
    QX_TRY(engine_.ram.append(pieces_, {offset, taken, backup, place}));
    used = place + taken;
    offset += taken;
    length -= taken;
  }
  return length == 0 ? Status::kOk : Status::kCorruptDelta;
}

Status Backups::use_ram_copy(bool resumed) {
  const uint64_t size = uint64_t{delta_.backup_sectors()} * delta_.sector_size();
  if (size == 0 || engine_.has_runtype(runtype::kNoReadAhead)) return Status::kOk;
  if (size > engine_.ram.free_area().size()) {
    return sectors_.dry_run() ? Status::kNoRamForDryRun : Status::kOk;
  }
  QX_TRY(engine_.ram.allocate(ram_copy_, size));
  for (uint32_t backup = 0; resumed && backup < fillings_.size(); ++backup) {
    // A sector may be torn or never written. Then flash is read only where it is needed.
    if (!ok(sectors_.read_backup(backup, 0, ram_copy_of(backup)))) {
      ram_copy_ = {};
      break;
    }
  }
  return Status::kOk;
}

MutableBytes Backups::ram_copy_of(uint32_t backup) const {
  return ram_copy_.subspan(backup * delta_.sector_size(), delta_.sector_size());
}

std::span<const Backups::Piece> Backups::pieces_of(uint32_t first_step, uint32_t end_step) const {
  return pieces_.first(first_piece_[end_step]).subspan(first_piece_[first_step]);
}

Status Backups::enter_step(uint32_t step, uint32_t intact_from) {
  step_ = step;
  if (engine_.has_runtype(runtype::kNoReadAhead)) return Status::kOk;
  for (uint32_t backup = 0; backup < fillings_.size(); ++backup) {
    const std::span<BackupEntry> entries = plan_.entries(backup);
    const auto next = std::ranges::upper_bound(entries, step, {}, &BackupEntry::position);
    if (next == entries.begin() || next[-1].position < intact_from) continue;
    const uint32_t end = next == entries.end() ? plan_.steps() : next->position;
    QX_TRY(save(backup, pieces_of(next[-1].position, end)));
  }
  return Status::kOk;
}

Status Backups::save(uint32_t backup, std::span<const Piece> pieces) {
  const MutableBytes buffer = sectors_.buffer();
  std::ranges::fill(buffer, kErased);
  for (const Piece& piece : pieces) {
    if (piece.backup != backup) continue;
    QX_TRY(sectors_.read(delta_.source, piece.source, buffer.subspan(piece.offset, piece.length)));
  }
  QX_TRY(sectors_.write_backup(backup));
  if (!ram_copy_.empty()) std::ranges::copy(buffer, ram_copy_of(backup).begin());
  return Status::kOk;
}

Status Backups::read(uint32_t offset, MutableBytes out) {
  return for_each_part(offset, out, delta_.sector_size(), [this](uint32_t at, MutableBytes part) {
    return is_in_image(at / delta_.sector_size()) ? sectors_.read(delta_.source, at, part)
                                                  : read_saved(at, part);
  });
}

// Pieces are mostly read in the order in which they were planned, so the search goes round.
Status Backups::read_saved(uint32_t offset, MutableBytes out) {
  const std::span<const Piece> pieces = pieces_of(step_, step_ + 1);
  for (size_t misses = 0; !out.empty(); ++last_read_) {
    if (misses++ == pieces.size()) return Status::kCorruptDelta;
    const Piece& piece = pieces[last_read_ % pieces.size()];
    const uint32_t into = offset - piece.source;
    if (into >= piece.length) continue;

    const MutableBytes part = out.first(std::min(size32(out), piece.length - into));
    QX_TRY(read_backup(piece.backup, piece.offset + into, part));
    offset += size32(part);
    out = out.subspan(part.size());
    misses = 0;
  }
  return Status::kOk;
}

Status Backups::read_backup(uint32_t backup, uint32_t offset, MutableBytes out) const {
  if (ram_copy_.empty()) return sectors_.read_backup(backup, offset, out);
  return Memory(ram_copy_of(backup)).read(offset, out);
}

}  // namespace fota::delta
