// The update plan: in which order the sectors are rewritten, what each backup sector holds
// meanwhile, and how every sector can be recognised before and after.
#pragma once

#include "fota/delta/inner_delta.h"

namespace fota::delta {

// One filling of a backup sector. It is written at step `position` and lasts until the next entry.
// A lag is the number of steps between a source sector's rewriting and the use of its bytes.
struct BackupEntry {
  static constexpr uint16_t kNoSource = 0xFFFF;

  uint16_t position = 0;
  bool deferred = false;  // holds one source sector, each byte in its own place
  uint32_t source_position = kNoSource;
  uint32_t lag = 0;
  uint32_t size = 0;
};

class Plan {
 public:
  explicit Plan(const InnerDelta& delta) : delta_(delta) {}

  Status read(Engine& engine, Stream& in);

  // The number of sectors to rewrite. They come first in the order; the unchanged ones follow.
  uint32_t steps() const { return steps_; }
  uint32_t sectors() const { return static_cast<uint32_t>(order_.size()); }
  uint32_t sector_at(uint32_t position) const { return order_[position]; }
  uint32_t position_of(uint32_t sector) const { return positions_[sector]; }

  // Without the entry that closes the list.
  std::span<BackupEntry> entries(uint32_t backup) const { return entries_[backup]; }

  bool has_signatures() const { return delta_.backup_sectors() != 0; }
  // That of no bytes, 0, for a sector beyond the image.
  uint32_t signature(const Image& image, uint32_t sector) const;

 private:
  void place(uint32_t sector, uint32_t position);
  Status read_order(Allocator& ram, Stream& in);
  Status read_entries(Engine& engine, Stream& in, uint32_t backup);
  void read_contents(Stream& in, std::span<BackupEntry> entries) const;
  Status read_signatures(Allocator& ram, Stream& in, const Image& image,
                         std::span<uint32_t>& signatures);

  const InnerDelta& delta_;
  uint32_t steps_ = 0;
  std::span<uint16_t> order_;
  std::span<uint16_t> positions_;
  std::span<std::span<BackupEntry>> entries_;
  std::span<uint32_t> source_signatures_;
  std::span<uint32_t> target_signatures_;
};

}  // namespace fota::delta
