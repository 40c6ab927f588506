#include "fota/delta/file_updater.h"

#include "util/text.h"

namespace fota::delta {
namespace {

constexpr uint32_t kSignaturePiece = 0x10000;

// The head of the work file, behind which lies one saved block. A step saves its block there before
// it overwrites the file's. Each change of the record alters only one of its two numbers.
struct ProgressRecord {
  static constexpr uint32_t kSize = 50;
  static constexpr uint32_t kAllDone = 0x7FFFFFFF;
  static constexpr uint32_t kNoneSaved = UINT32_MAX;
  static constexpr char kMarker[] = "tolvanetolvane1234";

  uint32_t next_step = 0;
  uint32_t saved_step = kNoneSaved;

  bool load(File& work) {
    std::array<uint8_t, kSize> bytes;
    if (!ok(work.read(0, bytes))) return false;
    util::ByteReader in(bytes);
    next_step = *in.le32();
    saved_step = *in.le32();
    return util::field_text(*in.take(sizeof kMarker)) == kMarker;
  }

  Status store(File& work) const {
    std::array<uint8_t, kSize> bytes{};
    util::ByteWriter(bytes).le32(next_step).le32(saved_step).text(kMarker);
    QX_TRY(work.sync());
    return work.write_and_sync(0, bytes);
  }
};

Status run_steps_in_place(FileDelta& delta, File& file, File& work, ProgressRecord record) {
  for (uint32_t step = 0; step < delta.steps(); ++step) {
    const bool done = step < record.next_step;
    const bool saved = step == record.saved_step;
    FileDelta::Block block;
    QX_TRY(delta.next_step(done || saved ? nullptr : &file, block));
    if (done) continue;

    if (saved) {
      QX_TRY(work.read(ProgressRecord::kSize, block.bytes));
    } else {
      QX_TRY(work.write(ProgressRecord::kSize, block.bytes));
      record.saved_step = step;
      QX_TRY(record.store(work));
    }
    QX_TRY(file.write_and_sync(block.offset, block.bytes));
    record.next_step = step + 1 < delta.steps() ? step + 1 : ProgressRecord::kAllDone;
    QX_TRY(record.store(work));
  }
  return Status::kOk;
}

}  // namespace

Status FileUpdater::examine(const Path& path, FileVersion expected, Finding& found) const {
  found = {};
  File file(engine_);
  if (!ok(file.open(path, OpenMode::kRead))) return Status::kOk;
  QX_TRY(file.get_size(found.size.emplace()));
  if (found.size != expected.size) return Status::kOk;

  const Allocator::Scope scope(engine_.ram);
  MutableBytes buffer;
  QX_TRY(engine_.ram.allocate(buffer, std::min(expected.size, kSignaturePiece)));
  const auto polynomial =
      header_.runtype_flags & runtype::kCastagnoli ? Polynomial::kCrc32c : Polynomial::kCrc32;
  for (uint32_t at = 0; at < expected.size; at += kSignaturePiece) {
    const MutableBytes piece = buffer.first(std::min(expected.size - at, kSignaturePiece));
    QX_TRY(file.read(at, piece));
    found.signature = engine_.signature(piece, found.signature, polynomial);
  }
  return Status::kOk;
}

Status FileUpdater::require_target(const Path& path, const FileEntry& entry) const {
  Finding found;
  QX_TRY(examine(path, entry.target, found));
  if (found.is(entry.target)) return Status::kOk;
  return engine_.fail(Status::kNotTarget,
                      "Tolvane: Target signature 0x%08x and CRC 0x%08x mismatch\n",
                      entry.target.signature, found.signature);
}

Status FileUpdater::check_delta(const FileEntry& entry) const {
  const Allocator::Scope scope(engine_.ram);
  FileDelta delta(engine_, entry);
  QX_TRY(delta.open(header_.sector_size));
  return delta.check();
}

// Named after the version that it builds, so that no other update can mistake it for its own.
Path FileUpdater::work_file(const FileEntry& entry) const {
  return {folders_.temp, "/backup_", util::format<8>("%08x", entry.target.signature)};
}

// What an earlier attempt left behind does not count as used.
Status FileUpdater::free_space_for(const FileEntry& entry, uint64_t& space) const {
  QX_TRY(files_.remove(target_of(entry).temporary()));
  return files_.free_space(folders_.target, space);
}

Status FileUpdater::out_of_space(const FileEntry& entry, const char* verb, uint64_t space) const {
  engine_.trace("Tolvane: Not enough space on target path to %s file\n", verb);
  return engine_.fail(Status::kNotEnoughSpace,
                      "Tolvane: Error, not enough space to update %s, needed 0x%x have 0x%x\n",
                      entry.path, entry.target.size, static_cast<uint32_t>(space));
}

Status FileUpdater::put_in_place(const FileEntry& entry, const Path& built) const {
  QX_TRY(require_target(built, entry));
  QX_TRY(files_.move(built, target_of(entry)));
  return files_.set_attributes(target_of(entry), entry.attributes);
}

Status FileUpdater::copy(const FileEntry& entry) const {
  const Path built = target_of(entry).temporary();
  QX_TRY(files_.copy(source_of(entry), built));
  return put_in_place(entry, built);
}

Status FileUpdater::install(const FileEntry& entry) const {
  Finding found;
  QX_TRY(examine(target_of(entry), entry.target, found));
  if (found.is(entry.target)) return files_.set_attributes(target_of(entry), entry.attributes);

  uint64_t space = 0;
  QX_TRY(free_space_for(entry, space));
  engine_.log(flag::kLogRun, "Tolvane: install file, free space 0x%08x %d\n",
              static_cast<uint32_t>(space), entry.target.size);
  return space < entry.target.size ? out_of_space(entry, "install", space) : build_beside(entry);
}

Status FileUpdater::update(const FileEntry& entry) const {
  Finding found;
  QX_TRY(examine(target_of(entry), entry.target, found));
  if (found.is(entry.target)) return files_.remove(work_file(entry));

  QX_TRY(examine(source_of(entry), entry.source, found));
  if (found.is(entry.source)) return update_intact(entry);
  if (files_.exists(work_file(entry))) return update_in_place(entry, true);
  return engine_.fail(Status::kNotSource,
                      "Tolvane: Source signature 0x%08x and CRC 0x%08x mismatch\n",
                      entry.source.signature, found.signature);
}

Status FileUpdater::update_intact(const FileEntry& entry) const {
  uint64_t space = 0;
  QX_TRY(free_space_for(entry, space));
  const bool compressed = entry.flags & FileEntry::kCompressed;
  const uint32_t larger = std::max(entry.source.size, entry.target.size);
  const bool fits_twice = space >= (compressed ? entry.target.size : larger);
  const bool fits_in_place =
      !compressed && source_of(entry) == target_of(entry) && space >= larger - entry.source.size;
  engine_.log(flag::kLogRun, "Tolvane: update file, free space 0x%08x %d nip %d\n",
              static_cast<uint32_t>(space), entry.target.size, fits_twice);

  if (fits_twice) {
    // Only the file system's failure is worth another try: a bad delta would ruin the file.
    const Status status = build_beside(entry);
    if (status != Status::kFailed || !fits_in_place) return status;
    engine_.trace("Tolvane: Failed updating file %s not in place. Trying in place update...\n",
                  entry.path);
    QX_TRY(files_.remove(target_of(entry).temporary()));
    Finding found;
    QX_TRY(examine(source_of(entry), entry.source, found));
    if (!found.is(entry.source)) return status;
  } else if (fits_in_place) {
    engine_.log(flag::kLogRun, "File %s forced to update in_place\n", entry.path);
  } else {
    return out_of_space(entry, "update", space);
  }
  return update_in_place(entry, false);
}

Status FileUpdater::build_beside(const FileEntry& entry) const {
  const Path built = target_of(entry).temporary();
  {
    const Allocator::Scope scope(engine_.ram);
    FileDelta delta(engine_, entry);
    File source(engine_);
    File target(engine_);
    QX_TRY(delta.open(header_.sector_size));
    if (entry.source_path) {
      if (!(entry.flags & FileEntry::kCompressed)) QX_TRY(files_.copy(source_of(entry), built));
      QX_TRY(source.open(source_of(entry), OpenMode::kRead));
    }
    QX_TRY(target.open(built, OpenMode::kReadWrite));
    QX_TRY(delta.apply(source, target));
    QX_TRY(target.resize(entry.target.size));
    QX_TRY(target.close());
  }
  return put_in_place(entry, built);
}

Status FileUpdater::update_in_place(const FileEntry& entry, bool resume) const {
  if (entry.source.size == 0) {
    return engine_.fail(Status::kNotEnoughSpace,
                        "Tolvane: Error: file with zero source size cannot be updated inplace\n");
  }
  {
    const Allocator::Scope scope(engine_.ram);
    FileDelta delta(engine_, entry);
    File work(engine_);
    File file(engine_);
    ProgressRecord record;
    QX_TRY(delta.open(header_.sector_size));
    QX_TRY(work.open(work_file(entry), OpenMode::kReadWrite));
    if (resume && !record.load(work)) return Status::kNotSource;
    if (!resume) QX_TRY(record.store(work));

    QX_TRY(file.open(target_of(entry), OpenMode::kReadWrite));
    QX_TRY(run_steps_in_place(delta, file, work, record));
    QX_TRY(file.resize(entry.target.size));
    QX_TRY(file.close());
  }
  QX_TRY(require_target(target_of(entry), entry));
  return files_.remove(work_file(entry));
}

}  // namespace fota::delta
