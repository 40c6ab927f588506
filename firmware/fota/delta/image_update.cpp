#include "fota/delta/image_update.h"

#include "fota/delta/in_place.h"

namespace fota::delta {
namespace {

constexpr uint32_t kInnerDeltaAlignment = 4;

class ImageUpdate {
 public:
  ImageUpdate(Engine& engine, uint64_t offset, const Flash& flash, Operation operation)
      : engine_(engine), offset_(offset), flash_(flash), operation_(operation) {}

  Status run();

 private:
  struct Inner {
    uint64_t offset;
    uint64_t end;
    ResumePoint resume;
  };

  bool writes() const { return is_writing(operation_); }
  bool uses_backup_blocks() const { return writes() && !flash_.backup_file; }

  void log_parameters() const;
  Status check_device() const;
  Status list_inner_deltas();
  Status admit(const QxDeltaHeader& header) const;
  Status check_against_device(const QxDeltaHeader& header) const;

  // Opens an inner delta for the length of `use(delta, sectors)`.
  template <typename Use>
  Status with_delta(uint32_t index, const char* pass, Use use);
  // The same, with the delta prepared for `use(update)`.
  template <typename Use>
  Status with_update(uint32_t index, const char* pass, Use use);

  Status verify();
  Status scout();
  Status update();
  Status erase_internal_sectors();

  Engine& engine_;
  const uint64_t offset_;
  Flash flash_;
  Operation operation_;
  QxDeltaHeader header_{};
  std::span<Inner> inner_;
};

Status ImageUpdate::run() {
  flash_.block_size = engine_.port.qx_port_get_block_size();
  if (flash_.block_size == 0) {
    return engine_.fail(Status::kBlockSizeMismatch, "Tolvane: Error getting block size\n");
  }
  engine_.ram.mal_free_all();
  QX_TRY(read_record(engine_.port, offset_, header_));
  engine_.adopt(header_);
  if (header_.newSize == 0) return Status::kOk;

  if (operation_ == Operation::kUpdate && engine_.has_flag(flag::kSkipScout)) {
    operation_ = Operation::kUpdateWithoutScout;
  }
  flash_.dry_run = operation_ == Operation::kDryRun;
  engine_.progress.section = {.operation = operation_};
  log_parameters();
  QX_TRY(check_device());
  QX_TRY(list_inner_deltas());
  QX_TRY(engine_.ram.allocate(flash_.buffer, header_.sector_size));

  if (!writes() && !flash_.dry_run) return verify();
  if (operation_ != Operation::kUpdateWithoutScout) QX_TRY(scout());
  QX_TRY(update());
  return writes() ? erase_internal_sectors() : Status::kOk;
}

void ImageUpdate::log_parameters() const {
  log_start(engine_);
  if (!engine_.has_flag(flag::kLogRun)) return;
  const Bytes ram = engine_.ram.free_area();
  engine_.trace("Tolvane: Protocol versions are: engine %d, delta %d, scout %d, delta scout %d\n",
                kEngineVersion, header_.ver, kScoutVersion, header_.scout_ver);
  engine_.trace("Tolvane: Core is supported\n");
  engine_.trace("Tolvane: OEM parameters. Start address 0x%08x, RAM <0x%08x,0x%08x>",
                flash_.start_address, address_of(ram.data()), size32(ram));
  engine_.trace("bckbuffer <");
  for (size_t i = 0; i < flash_.backup_offsets.size(); ++i) {
    engine_.trace("%s0x%08x", i == 0 ? "" : ", ", flash_.backup_offsets[i]);
  }
  engine_.trace(">, NumBuff=0x%08x, Op=0x%08x\n",
                static_cast<uint32_t>(flash_.backup_offsets.size()),
                static_cast<uint32_t>(operation_));
  engine_.trace(
      "Tolvane: Delta parameters -  deltaSig 0x%08x deltaSize 0x%08x numBuffers 0x%08x "
      "numInternalBuffers 0x%08x version %d\n",
      header_.delta_sig, header_.delta_size, header_.dwNumOfBufferSectors,
      header_.dwNumOfInnrBufferSectors, header_.ver);
  engine_.trace(
      " newOffset 0x%08x newSize 0x%08x oldOffset 0x%08x oldSize 0x%08x sector_size 0x%08x "
      "dwNumOfDeltas 0x%08x\n",
      header_.newOffset, header_.newSize, header_.oldOffset, header_.oldSize, header_.sector_size,
      header_.dwNumOfFrags);
}

Status ImageUpdate::check_device() const {
  const uint32_t block_size = flash_.block_size;
  const auto backups = static_cast<uint32_t>(flash_.backup_offsets.size());
  if (uses_backup_blocks() && backups < header_.dwNumOfBufferSectors) {
    return engine_.fail(
        Status::kTooFewBackupSectors,
        "Tolvane: Number of buffer do not match - delta created with = %d, given = %d\n",
        header_.dwNumOfBufferSectors, backups);
  }
  for (uint32_t i = 0; uses_backup_blocks() && i < backups; ++i) {
    if (flash_.backup_offsets[i] % block_size == 0) continue;
    return engine_.fail(Status::kBackupNotAligned,
                        "Tolvane: Backup sector %d at address 0x%08x is not block size aligned\n",
                        i, flash_.backup_offsets[i]);
  }
  engine_.log(flag::kLogRun, "Tolvane: Init start version [%d] OK\n", kEngineVersion);

  if (header_.sector_size < Sectors::kMarkerSize || header_.sector_size % block_size != 0) {
    return engine_.fail(Status::kBlockSizeMismatch,
                        "Tolvane: Error in sector size match. delta created with sector size "
                        "0x%08x, given 0x%08x as the number of blocks and g_block_sz is 0x%08x\n",
                        header_.sector_size, header_.sector_size / block_size, block_size);
  }
  const uint64_t needed = uint64_t{header_.dwNumOfBufferSectors} * header_.sector_size;
  if (uses_backup_blocks() && needed > uint64_t{backups} * block_size) {
    return engine_.fail(Status::kNotEnoughBackup,
                        "Tolvane: Not enough backup space - backups on device: %d, backup size: "
                        "%08x, required space: at least %08x\n",
                        backups, block_size, static_cast<uint32_t>(needed));
  }
  if (flash_.start_address % block_size != 0) {
    return engine_.fail(Status::kStartNotAligned,
                        "Tolvane: rom_start_address is NOT sector aligned\n");
  }
  return Status::kOk;
}

Status ImageUpdate::list_inner_deltas() {
  const bool nested = engine_.has_flag(flag::kInnerDeltas);
  const uint32_t count = nested ? header_.dwNumOfFrags : 1;
  if (count == 0 || count > UINT16_MAX) return Status::kCorruptDelta;
  QX_TRY(engine_.ram.allocate(inner_, count));

  const uint64_t section_end = offset_ + header_.size();
  uint64_t at = offset_ + (nested ? QxDeltaHeader::kSize : 0);
  uint64_t source_total = 0;
  for (Inner& inner : inner_) {
    if (at + QxDeltaHeader::kSize > section_end) return Status::kCorruptDelta;
    QxDeltaHeader header;
    QX_TRY(read_record(engine_.port, at, header));
    QX_TRY(admit(header));
    QX_TRY(check_against_device(header));
    inner = {at, nested ? std::min(at + header.delta_size, section_end) : section_end};
    at += divide_up(header.delta_size, kInnerDeltaAlignment) * kInnerDeltaAlignment;
    source_total += header.source_size;
    engine_.progress.section.target_total += header.target_size;
  }
  engine_.progress.section.scout_total =
      std::max<uint64_t>(divide_up(source_total, header_.sector_size), 1);
  return Status::kOk;
}

Status ImageUpdate::admit(const QxDeltaHeader& header) const {
  if (header.dwNumOfFrags != 1) {
    return engine_.fail(Status::kBadFragmentCount,
                        "Tolvane: Number of fragments in section 0x%08x is not valid 0x%08x\n",
                        engine_.progress.sections_done, header.dwNumOfFrags);
  }
  const uint32_t compression = header.flags & flag::kCompressionType;
  if ((header.flags | header_.flags) & flag::kInstantFailSafe) {
    return engine_.fail(Status::kIfsNotSupported,
                        compression
                            ? "Tolvane: This engine does not support IFS on compressed images\n"
                            : "Tolvane: This engine does not support IFS\n");
  }
  return compression ? CompressedBuilder::accept_type(engine_, compression) : Status::kOk;
}

Status ImageUpdate::check_against_device(const QxDeltaHeader& header) const {
  const uint32_t blocks_per_sector = header_.sector_size / flash_.block_size;
  const auto supplied = static_cast<uint32_t>(flash_.backup_offsets.size() / blocks_per_sector);
  if (uses_backup_blocks() && header.dwNumOfBufferSectors > supplied) {
    return engine_.fail(
        Status::kTooFewBackupSectors,
        "Tolvane: Number of supplied buffer 0x%08x is smaller than expected in delta 0x%08x\n",
        supplied, header.dwNumOfBufferSectors);
  }
  if (header.sector_size != header_.sector_size) {
    return engine_.fail(Status::kBlockSizeMismatch,
                        "Tolvane: Block size mismatch - sectorSz 0x%08x, g_block_sz 0x%08x, "
                        "num_blocks_in_sect, 0x%08x\n",
                        header.sector_size, flash_.block_size, blocks_per_sector);
  }
  return Status::kOk;
}

template <typename Use>
Status ImageUpdate::with_delta(uint32_t index, const char* pass, Use use) {
  const Allocator::Scope tables(engine_.ram);
  InnerDelta delta{.index = static_cast<uint16_t>(index)};
  engine_.adopt(header_);
  QX_TRY(delta.read(engine_, inner_[index].offset, inner_[index].end, flash_.start_address));
  if (pass && engine_.has_flag(flag::kLogRun)) {
    const QxDeltaHeader& header = delta.header;
    engine_.trace("Tolvane: %s delta %d out of %d\n", pass, index + 1,
                  static_cast<uint32_t>(inner_.size()));
    engine_.trace(
        "Tolvane: Delta parameters - deltaSig 0x%08x, deltaSize 0x%08x, numBuffers 0x%08x, "
        "numInternalBuffers 0x%08x, version 0x%08x\n, newOffset 0x%08x, newSize 0x%08x, "
        "oldOffset 0x%08x, oldSize 0x%08x, sector_size 0x%08x\n",
        header.delta_sig, header.delta_size, header.dwNumOfBufferSectors,
        header.dwNumOfInnrBufferSectors, header.ver, header.newOffset, header.newSize,
        header.oldOffset, header.oldSize, header.sector_size);
  }
  return use(delta, Sectors(engine_, flash_, delta));
}

template <typename Use>
Status ImageUpdate::with_update(uint32_t index, const char* pass, Use use) {
  return with_delta(index, pass, [&](const InnerDelta& delta, const Sectors& sectors) {
    InPlaceUpdate in_place(engine_, delta, sectors);
    QX_TRY(in_place.prepare());
    return use(in_place);
  });
}

Status ImageUpdate::verify() {
  const bool of_target = operation_ == Operation::kVerifyTarget;
  for (uint32_t index = 0; index < inner_.size(); ++index) {
    bool matches = false;
    QX_TRY(with_delta(index, "Scout", [&](const InnerDelta& delta, const Sectors& sectors) {
      return sectors.matches_whole(of_target ? delta.target : delta.source, matches);
    }));
    if (matches) continue;
    return of_target ? engine_.fail(Status::kNotTarget,
                                    "Tolvane: Image is not B, delta section %d\n", index)
                     : engine_.fail(Status::kNotSource,
                                    "Tolvane: Image is not A, delta section %d\n", index);
  }
  return Status::kOk;
}

Status ImageUpdate::scout() {
  const auto count = static_cast<uint32_t>(inner_.size());
  std::optional<SharedDamage> damage;
  bool all_complete = true;
  for (uint32_t index = 0; index < count; ++index) {
    QX_TRY(with_update(index, "Scout", [&](const InPlaceUpdate& in_place) {
      ResumePoint& resume = inner_[index].resume;
      QX_TRY(in_place.scout().find(count, damage, resume));
      // No run writes for one delta before it has finished the earlier ones.
      const bool was_writing = resume.torn() || (damage && damage->writer == index);
      if (was_writing && !all_complete) return not_the_base_version(engine_);
      all_complete = all_complete && resume.next == in_place.steps();
      return Status::kOk;
    }));
  }
  if (damage) {
    QX_TRY(with_update(damage->writer, "Scout", [&](const InPlaceUpdate& in_place) {
      return in_place.scout().account_for(*damage, inner_[damage->writer].resume);
    }));
  }
  engine_.progress.section.scout_done = engine_.progress.section.scout_total;
  return Status::kOk;
}

Status ImageUpdate::update() {
  Progress::Section& progress = engine_.progress.section;
  for (uint32_t index = 0; index < inner_.size(); ++index) {
    QX_TRY(with_update(index, "Updating", [&](InPlaceUpdate& in_place) {
      return in_place.apply(inner_[index].resume);
    }));
    progress.target_done += progress.delta_size;
    progress.delta_steps = 0;
    engine_.report_progress();
  }
  return Status::kOk;
}

Status ImageUpdate::erase_internal_sectors() {
  for (uint32_t index = 0; index < inner_.size(); ++index) {
    QX_TRY(with_delta(index, nullptr, [](const InnerDelta&, const Sectors& sectors) {
      return sectors.erase_internal_sectors();
    }));
  }
  return Status::kOk;
}

}  // namespace

void log_start(const Engine& engine) {
  int option = 0;
  for (const uint32_t bit : {runtype::kTickOften, runtype::kNoProgress, runtype::kTickPerRun}) {
    ++option;
    if (engine.has_runtype(bit)) engine.trace("WatchDog option %d is set\n", option);
  }
  engine.log(flag::kLogRun, "Tolvane: Starting update. version: %s\n", kEngineVersionText);
}

Status qx_image_update(Engine& engine, uint64_t section_offset, Flash flash, Operation operation) {
  return ImageUpdate(engine, section_offset, flash, operation).run();
}

}  // namespace fota::delta
