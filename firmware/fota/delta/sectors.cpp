#include "fota/delta/sectors.h"

#include <array>

namespace fota::delta {
namespace {

constexpr std::string_view kMarkerTag = "QXLT";

}  // namespace

void Sectors::log_transfer(uint32_t flag, const char* verb, const char* what, uint32_t address,
                           Bytes bytes) const {
  if (!engine_.has_flag(flag)) return;
  engine_.trace("Tolvane: %s %s - address 0x%08x%08x, size 0x%x, sig 0x%x\n", verb, what, 0u,
                address, size32(bytes), engine_.signature(bytes));
}

Status Sectors::read(const Image& image, uint32_t offset, MutableBytes out) const {
  const bool source = &image == &delta_.source;
  const uint32_t address = delta_.address_of_sector(0) + offset;
  const auto read_and_log = [&](const char* what) {
    QX_TRY(for_each_part(address, out, flash_.block_size, [&](uint32_t at, MutableBytes part) {
      return source ? engine_.port.qx_port_read_block(at, part)
                    : engine_.port.qx_port_read_target(at, part);
    }));
    log_transfer(flag::kLogImageReads, "Read from", what, address, out);
    return Status::kOk;
  };
  QX_TRY(read_and_log(source ? "source" : "target"));
  if (!engine_.has_flag(flag::kLogImageReads)) return Status::kOk;
  return read_and_log(source ? "source (check memory corruption)"
                             : "target (check memory corruption)");
}

uint32_t Sectors::sign_buffer(const Image& image, uint32_t sector, uint32_t seed) const {
  const uint32_t begin = sector * delta_.sector_size();
  const uint32_t end = begin + delta_.bytes_in_sector(image, sector);
  uint32_t at = begin;
  const auto sign_up_to = [&](uint32_t limit) {
    if (at < limit) seed = engine_.signature(buffer().subspan(at - begin, limit - at), seed);
  };
  for (const Range& range : image.excluded) {
    if (range.begin >= end) break;
    sign_up_to(range.begin);
    at = std::max({at, range.begin, range.end});
  }
  sign_up_to(end);
  return seed;
}

Status Sectors::sign(const Image& image, uint32_t sector, uint32_t& signature) const {
  engine_.port.qx_port_tick();
  QX_TRY(read(image, sector * delta_.sector_size(),
              buffer().first(delta_.bytes_in_sector(image, sector))));
  signature = sign_buffer(image, sector, signature);
  return Status::kOk;
}

Status Sectors::matches_whole(const Image& image, bool& matches) const {
  uint64_t& scouted = engine_.progress.section.scout_done;
  const uint64_t scouted_before = scouted;
  uint32_t signature = 0;
  Status status = Status::kOk;
  for (uint32_t sector = 0; sector < image.sectors && ok(status); ++sector) {
    status = sign(image, sector, signature);
    ++scouted;
    engine_.report_progress();
  }
  matches = ok(status) && signature == image.signature;
  if (!matches) scouted = scouted_before;
  return status == Status::kSectorUnreadable ? Status::kOk : status;
}

Status Sectors::probe_extent() const {
  const auto probe = [this](uint32_t offset) {
    const Status status = read(delta_.target, offset, buffer().first(1));
    return status == Status::kSectorUnreadable ? Status::kOk : status;
  };
  for (const uint16_t sector : delta_.internal_sectors) {
    QX_TRY(probe((sector + 1) * delta_.sector_size() - 1));
  }
  return delta_.target.size == 0 ? Status::kOk : probe(delta_.target.size - 1);
}

Status Sectors::write_sector(uint32_t sector) const {
  if (flash_.dry_run || engine_.has_flag(flag::kNoTargetWrites)) return Status::kOk;
  const uint32_t address = delta_.address_of_sector(sector);
  const auto blocks = divide_up(delta_.bytes_in_sector(delta_.target, sector), flash_.block_size);
  const MutableBytes data = buffer().first(static_cast<size_t>(blocks) * flash_.block_size);
  log_transfer(flag::kLogTargetWrites, "Write to", "target", address, data);
  return for_each_part(address, data, flash_.block_size, [this](uint32_t at, MutableBytes block) {
    return write_block({Area::kImage, at}, block);
  });
}

Sectors::Place Sectors::backup_place(uint32_t backup, uint32_t offset) const {
  const uint32_t outside = delta_.header.dwNumOfBufferSectors;
  if (backup >= outside) {
    const uint32_t sector = delta_.internal_sectors[backup - outside];
    return {Area::kImage, delta_.address_of_sector(sector) + offset};
  }
  const uint32_t position = backup * delta_.sector_size() + offset;
  if (flash_.backup_file) return {Area::kBackupFile, position};
  return {Area::kBackup,
          flash_.backup_offsets[position / flash_.block_size] + position % flash_.block_size};
}

Status Sectors::read_place(Place place, MutableBytes out) const {
  if (place.area == Area::kBackupFile) return flash_.backup_file->read(place.address, out);
  return place.area == Area::kBackup ? engine_.port.qx_port_read_backup_block(place.address, out)
                                     : engine_.port.qx_port_read_block(place.address, out);
}

Status Sectors::write_block(Place place, MutableBytes block) const {
  Port& port = engine_.port;
  port.qx_port_tick();
  QX_TRY(place.area == Area::kBackupFile ? flash_.backup_file->write_and_sync(place.address, block)
         : place.area == Area::kBackup   ? port.qx_port_write_backup_block(place.address, block)
                                         : port.qx_port_write_block(place.address, block));
  return engine_.has_flag(flag::kCheckWrites) ? check_written(place, block) : Status::kOk;
}

Status Sectors::check_written(Place place, MutableBytes block) const {
  const bool backup = place.area != Area::kImage;
  const uint32_t before = engine_.signature(block);
  engine_.log(flag::kLogRun,
              "Tolvane: Post-write to target check: address 0x%x, backup=%s, pre-signature 0x%x\n",
              place.address, backup ? "true" : "false", before);
  std::ranges::fill(block, kErased);
  if (const Status status = read_place(place, block); !ok(status)) {
    return engine_.fail(status, "Tolvane: Could not read from %s at address 0x%x\n",
                        backup ? "backup" : "image", place.address);
  }
  const uint32_t after = engine_.signature(block);
  if (after == before) return Status::kOk;
  return engine_.fail(Status::kSectorMismatch,
                      "Tolvane: Post-write to target error - post-calculated sig 0x%x, "
                      "pre-calculated sig 0x%x, address 0x%x\n",
                      after, before, place.address);
}

uint32_t Sectors::backup_capacity(uint32_t backup) const {
  const bool marked =
      engine_.has_flag(flag::kResumeMarker) && backup + 1 == delta_.backup_sectors();
  return delta_.sector_size() - (marked ? kMarkerSize : 0);
}

Status Sectors::read_backup(uint32_t backup, uint32_t offset, MutableBytes out) const {
  if (flash_.dry_run || out.empty()) return Status::kOk;
  QX_TRY(for_each_part(offset, out, flash_.block_size, [&](uint32_t at, MutableBytes part) {
    return read_place(backup_place(backup, at), part);
  }));
  log_transfer(flag::kLogBackupReads, "Read from", "backup", backup_place(backup, offset).address,
               out);
  return Status::kOk;
}

Status Sectors::write_backup(uint32_t backup) const {
  if (const MutableBytes marker = buffer().subspan(backup_capacity(backup)); !marker.empty()) {
    util::ByteWriter(marker).text(kMarkerTag).le16(delta_.index);
  }
  if (flash_.dry_run || engine_.has_flag(flag::kNoBackupWrites)) return Status::kOk;
  log_transfer(flag::kLogBackupWrites, "Write to", "backup", backup_place(backup, 0).address,
               buffer());
  return for_each_part(0, buffer(), flash_.block_size, [&](uint32_t at, MutableBytes block) {
    return write_block(backup_place(backup, at), block);
  });
}

// From the last sector down, since saved data in another could end like a marker.
Status Sectors::find_marker(std::optional<uint16_t>& index) const {
  index.reset();
  for (uint32_t backup = delta_.backup_sectors(); backup-- > 0 && !index;) {
    std::array<uint8_t, kMarkerSize> marker{};
    const Status status = read_backup(backup, delta_.sector_size() - kMarkerSize, marker);
    // A backup file that ends before the marker has none.
    if (status == Status::kSectorUnreadable || (!ok(status) && flash_.backup_file)) continue;
    QX_TRY(status);
    util::ByteReader in(marker);
    if (util::as_text(*in.take(kMarkerTag.size())) == kMarkerTag) index = in.le16();
  }
  return Status::kOk;
}

Status Sectors::erase_internal_sectors() const {
  std::ranges::fill(buffer(), kErased);
  for (const uint16_t sector : delta_.internal_sectors) {
    QX_TRY(for_each_part(delta_.address_of_sector(sector), buffer(), flash_.block_size,
                         [this](uint32_t at, MutableBytes block) {
                           return write_block({Area::kImage, at}, block);
                         }));
  }
  return Status::kOk;
}

}  // namespace fota::delta
