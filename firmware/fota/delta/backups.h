// Keeps the source readable while it is being overwritten: the bytes that a step needs from
// sectors that are gone by then, its own included, are saved in backup sectors beforehand.
#pragma once

#include "fota/delta/plan.h"
#include "fota/delta/sectors.h"

namespace fota::delta {

class Backups final : public Source {
 public:
  Backups(Engine& engine, const InnerDelta& delta, const Plan& plan, const Sectors& sectors)
      : engine_(engine), delta_(delta), plan_(plan), sectors_(sectors) {}

  // Planning: begin(), then for every step in order its need() calls and end_step(). Nothing else
  // may be allocated from the start meanwhile.
  Status begin();
  Status need(uint32_t offset, uint32_t length);
  void end_step();

  // Serves reads from a copy in RAM from now on, if there is room for one.
  Status use_ram_copy(bool resumed);
  // Writes the backup sectors for a step, but for those written before step `intact_from`, whose
  // source may be gone. Uses the sector buffer.
  Status enter_step(uint32_t step, uint32_t intact_from);
  // The source as it was, within what was planned for the step entered.
  Status read(uint32_t offset, MutableBytes out) override;
  Status read_backup(uint32_t backup, uint32_t offset, MutableBytes out) const;

 private:
  struct Piece {
    uint32_t source;
    uint32_t length;
    uint32_t backup;
    uint32_t offset;  // in the backup sector
  };
  struct Filling {
    uint32_t entries_begun = 0;
    uint32_t used = 0;
  };

  bool is_in_image(uint32_t sector) const;
  BackupEntry* current_entry(uint32_t backup);
  uint32_t offer(uint32_t backup, BackupEntry& entry, uint32_t rewritten, uint32_t length) const;
  Status assign(uint32_t offset, uint32_t length);
  std::span<const Piece> pieces_of(uint32_t first_step, uint32_t end_step) const;
  Status save(uint32_t backup, std::span<const Piece> pieces);
  Status read_saved(uint32_t offset, MutableBytes out);
  MutableBytes ram_copy_of(uint32_t backup) const;

  Engine& engine_;
  const InnerDelta& delta_;
  const Plan& plan_;
  const Sectors& sectors_;

  uint32_t step_ = 0;
  std::span<Filling> fillings_;
  std::span<Piece> pieces_;
  std::span<uint32_t> first_piece_;  // of each step, and one past the last
  size_t last_read_ = 0;
  MutableBytes ram_copy_;
};

}  // namespace fota::delta
