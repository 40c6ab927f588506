#include "fota/delta/plan.h"

namespace fota::delta {
namespace {

constexpr uint16_t kNotPlaced = 0xFFFF;

void read_source(Stream& in, BackupEntry& entry, uint32_t origin) {
  entry.lag = in.uvar();
  entry.source_position = origin + entry.lag + in.uvar();
}

Status read_deferred(Stream& in, std::span<BackupEntry> entries) {
  for (uint64_t number = in.uvar(); number < entries.size();) {
    BackupEntry& entry = entries[static_cast<size_t>(number)];
    if (entry.deferred) return Status::kCorruptDelta;
    entry.deferred = true;
    if (entry.source_position == BackupEntry::kNoSource) read_source(in, entry, 0);
    number += in.uvar();
  }
  return in.status();
}

}  // namespace

Status Plan::read(Engine& engine, Stream& in) {
  QX_TRY(read_order(engine.ram, in));
  for (const uint16_t sector : delta_.internal_sectors) {
    if (sector < sectors() && position_of(sector) < steps_) return Status::kCorruptDelta;
  }
  if (!has_signatures()) return Status::kOk;

  QX_TRY(engine.ram.allocate(entries_, delta_.backup_sectors()));
  for (uint32_t backup = 0; backup < entries_.size(); ++backup) {
    QX_TRY(read_entries(engine, in, backup));
  }
  QX_TRY(read_signatures(engine.ram, in, delta_.source, source_signatures_));
  return read_signatures(engine.ram, in, delta_.target, target_signatures_);
}

uint32_t Plan::signature(const Image& image, uint32_t sector) const {
  const auto signatures = &image == &delta_.source ? source_signatures_ : target_signatures_;
  return sector < signatures.size() ? signatures[sector] : 0;
}

void Plan::place(uint32_t sector, uint32_t position) {
  order_[position] = static_cast<uint16_t>(sector);
  positions_[sector] = static_cast<uint16_t>(position);
}

Status Plan::read_order(Allocator& ram, Stream& in) {
  const uint32_t count = std::max(delta_.source.sectors, delta_.target.sectors);
  QX_TRY(ram.allocate(order_, count));
  QX_TRY(ram.allocate(positions_, count));
  std::ranges::fill(positions_, kNotPlaced);

  uint32_t placed = 0;
  if (has_signatures()) {
    int64_t sector = -1;
    while (const int32_t distance = in.svar()) {
      sector += distance;
      if (sector < 0 || sector >= delta_.target.sectors ||
          position_of(static_cast<uint32_t>(sector)) != kNotPlaced) {
        return Status::kCorruptDelta;
      }
      place(static_cast<uint32_t>(sector), placed++);
    }
  }
  steps_ = has_signatures() ? placed : delta_.target.sectors;
  for (uint32_t sector = 0; sector < count; ++sector) {
    if (positions_[sector] == kNotPlaced) place(sector, placed++);
  }
  return in.status();
}

Status Plan::read_entries(Engine& engine, Stream& in, uint32_t backup) {
  std::span<BackupEntry>& entries = entries_[backup];
  for (uint64_t position = in.uvar(); position < steps_; position += in.uvar()) {
    engine.tick_if(runtype::kTickOften);
    QX_TRY(in.status());
    QX_TRY(engine.ram.append(entries, {.position = static_cast<uint16_t>(position)}));
  }
  if (backup + 1 < entries_.size()) read_contents(in, entries);
  return read_deferred(in, entries);
}

void Plan::read_contents(Stream& in, std::span<BackupEntry> entries) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    BackupEntry& entry = entries[i];
    const uint32_t next = i + 1 < entries.size() ? entries[i + 1].position : steps_;
    if (next - entry.position <= 1) {
      entry.size = delta_.sector_size();
      entry.source_position = entry.position;
    } else if (const uint32_t size_plus_one = in.uvar()) {
      entry.size = size_plus_one - 1;
      read_source(in, entry, entry.position);
    }
  }
}

Status Plan::read_signatures(Allocator& ram, Stream& in, const Image& image,
                             std::span<uint32_t>& signatures) {
  QX_TRY(ram.allocate(signatures, image.sectors));
  for (uint32_t& signature : signatures)
    signature = image.sectors == 1 ? image.signature : in.u32();
  return in.status();
}

}  // namespace fota::delta
