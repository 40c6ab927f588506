#include "fota/delta/fs_update.h"

#include "fota/delta/flags_file.h"
#include "fota/delta/image_update.h"
#include "fota/delta/processes.h"

namespace fota::delta {
namespace {

using flag::kLogRun;

const char* attributes_of(const FileEntry& entry) {
  return entry.attributes ? entry.attributes : "None";
}

class FileSystemUpdate {
 public:
  FileSystemUpdate(Engine& engine, const Folders& folders, const FileSystemHeader& header,
                   const FileTables& tables)
      : engine_(engine), folders_(folders), header_(header), tables_(tables) {}

  Status run(Operation operation);
  Status run_for_one_file(const char* name);

 private:
  struct Phase {
    const char* title;
    std::span<FileEntry> FileTables::*entries;
    Status (FileSystemUpdate::*apply)(const FileEntry&) const;
  };
  static const Phase kPhases[];

  Status check_entries() const;
  Status check_sources(bool resumed) const;
  Status check_source(FileEntry& entry, bool resumed) const;
  Status check_targets(const char* pass) const;
  Status run_phases(const FlagsFile& flags, FlagsFile::State state, bool resumed);
  Status record_step(const FlagsFile& flags, FlagsFile::State& state, uint32_t number);

  Status delete_link(const FileEntry& entry) const;
  Status delete_file(const FileEntry& entry) const;
  Status create_folder(const FileEntry& entry) const;
  Status copy_file(const FileEntry& entry) const;
  Status update_file(const FileEntry& entry) const;
  Status delete_folder(const FileEntry& entry) const;
  Status install_link(const FileEntry& entry) const;
  Status install_file(const FileEntry& entry) const;

  Engine& engine_;
  const Folders& folders_;
  const FileSystemHeader& header_;
  const FileTables& tables_;
  const Files files_{engine_};
  const FileUpdater updater_{engine_, folders_, header_};
};

constexpr FileSystemUpdate::Phase FileSystemUpdate::kPhases[] = {
    {"Tolvane: Delete links\n", &FileTables::deleted_links, &FileSystemUpdate::delete_link},
    {"Tolvane: Delete files\n", &FileTables::deletes, &FileSystemUpdate::delete_file},
    {"Tolvane: Install directories\n", &FileTables::folders, &FileSystemUpdate::create_folder},
    {"Tolvane: Copy files\n", &FileTables::copies, &FileSystemUpdate::copy_file},
    {"Tolvane: Update files\n", &FileTables::updates, &FileSystemUpdate::update_file},
    {"Tolvane: Delete folders\n", &FileTables::deleted_folders, &FileSystemUpdate::delete_folder},
    {"Tolvane: Install links\n", &FileTables::links, &FileSystemUpdate::install_link},
    {"Tolvane: Install files\n", &FileTables::inserts, &FileSystemUpdate::install_file},
};

Status FileSystemUpdate::run(Operation operation) {
  if (operation == Operation::kVerifyTarget) return check_targets("verify target");
  const bool writes = is_writing(operation);

  const FlagsFile flags(engine_, folders_.temp, header_.delta_sig, tables_);
  std::optional<FlagsFile::State> resumed;
  QX_TRY(flags.load(resumed));
  FlagsFile::State state = resumed.value_or(FlagsFile::State{});
  if (state.bgu_state != 0) {
    return engine_.fail(Status::kInvalidOperation, "Tolvane: Error: Unexpected BGU state - 0x%x\n",
                        state.bgu_state);
  }
  if (state.verify_source == 0) {
    QX_TRY(check_entries());
    const Status status = check_sources(resumed.has_value());
    // An update that was cut right after it had removed its flags file is complete.
    if (status == Status::kNotSource && writes && ok(check_targets("scout"))) return Status::kOk;
    QX_TRY(status);
  }
  if (!writes) return Status::kOk;

  state.verify_source = 1;
  QX_TRY(flags.store(state));
  QX_TRY(run_phases(flags, state, resumed.has_value()));
  return flags.remove();
}

// A single entry verifies itself and can simply be repeated, so it needs no flags file.
Status FileSystemUpdate::run_for_one_file(const char* name) {
  QX_TRY(check_entries());
  bool found = false;
  for (const Phase& phase : kPhases) {
    for (const FileEntry& entry : tables_.*phase.entries) {
      if (!same_name(entry.path, name)) continue;
      found = true;
      QX_TRY((this->*phase.apply)(entry));
    }
  }
  if (found) return files_.sync_all(folders_.target);
  return engine_.fail(Status::kFileNotInDelta, "Tolvane: %s not found in delta\n", name);
}

Status FileSystemUpdate::check_entries() const {
  for (const FileEntry& entry : tables_.all) {
    if (!updater_.target_of(entry).temporary().valid()) return Status::kBadParameter;
  }
  for (const auto list : {tables_.updates, tables_.inserts}) {
    for (const FileEntry& entry : list) QX_TRY(updater_.check_delta(entry));
  }
  return Status::kOk;
}

Status FileSystemUpdate::check_sources(bool resumed) const {
  engine_.log(kLogRun, "Tolvane: checking for source files signatures\n");
  const std::span<FileEntry> entries = tables_.with_source();
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (!entry->skipped) QX_TRY(check_source(*entry, resumed));
  }
  engine_.log(kLogRun, "Tolvane: checking for optionals in installed files\n");
  for (FileEntry& entry : tables_.inserts) {
    if (entry.is_optional() && files_.exists(updater_.target_of(entry))) entry.skipped = true;
  }
  return Status::kOk;
}

Status FileSystemUpdate::check_source(FileEntry& entry, bool resumed) const {
  FileUpdater::Finding found;
  if (resumed) {
    QX_TRY(updater_.examine(updater_.target_of(entry), entry.target, found));
    if (found.is(entry.target)) return Status::kOk;
  }
  QX_TRY(updater_.examine(updater_.source_of(entry), entry.source, found));
  if (found.is(entry.source)) return Status::kOk;

  if (found.size == entry.source.size) {
    engine_.trace(
        "Tolvane: signature mismatch in file %s, expected signature 0x%08x calculated signature "
        "0x%08x\n",
        entry.source_path, entry.source.signature, found.signature);
  } else if (found.size) {
    engine_.trace("Tolvane: Size mismatch in file %s - expected 0x%llx, received 0x%llx\n",
                  entry.source_path, llu(entry.source.size), llu(*found.size));
  }
  engine_.trace("Tolvane: Failed on signature for file %s %s\n", entry.source_path,
                entry.is_optional() ? "(optional)" : "");
  entry.skipped = entry.is_optional();
  if (entry.skipped) return Status::kOk;
  return engine_.fail(Status::kNotSource, "Tolvane: Error in verifying source of partition\n");
}

Status FileSystemUpdate::check_targets(const char* pass) const {
  const std::pair<const char*, std::span<FileEntry>> lists[] = {
      {"Tolvane: checking for target files signatures\n", tables_.with_source()},
      {"Tolvane: checking for installed files signatures\n", tables_.inserts},
  };
  for (const auto& [title, entries] : lists) {
    engine_.log(kLogRun, "%s", title);
    for (const FileEntry& entry : entries) {
      FileUpdater::Finding found;
      QX_TRY(updater_.examine(updater_.target_of(entry), entry.target, found));
      if (found.is(entry.target) || entry.is_optional()) continue;
      return engine_.fail(Status::kNotTarget,
                          "Tolvane: Error in %s, file signature mismatch in file %s\n", pass,
                          entry.path);
    }
  }
  return Status::kOk;
}

Status FileSystemUpdate::run_phases(const FlagsFile& flags, FlagsFile::State state, bool resumed) {
  Progress::Section& progress = engine_.progress.section;
  progress.scout_done = progress.scout_total = 1;
  progress.target_total = tables_.all.size() * uint64_t{100};
  Processes processes(engine_, folders_.target, resumed);
  QX_TRY(processes.admit());

  uint32_t number = 0;
  for (const Phase& phase : kPhases) {
    engine_.log(kLogRun, "%s", phase.title);
    // Processes may end in any order, so their files count as done only once all have ended.
    const bool by_processes = phase.entries == &FileTables::updates && processes.several();
    for (const FileEntry& entry : tables_.*phase.entries) {
      if (++number <= state.num_updated || entry.skipped) continue;
      if (by_processes) {
        QX_TRY(processes.start(entry));
      } else {
        QX_TRY((this->*phase.apply)(entry));
        QX_TRY(record_step(flags, state, number));
      }
    }
    if (by_processes) {
      QX_TRY(processes.wait_for_all());
      QX_TRY(record_step(flags, state, number));
    }
  }
  return Status::kOk;
}

Status FileSystemUpdate::record_step(const FlagsFile& flags, FlagsFile::State& state,
                                     uint32_t number) {
  QX_TRY(files_.sync_all(folders_.target));
  state.num_updated = number;
  QX_TRY(flags.store(state));
  engine_.progress.section.target_done = number * uint64_t{100};
  engine_.report_progress();
  return Status::kOk;
}

Status FileSystemUpdate::delete_link(const FileEntry& entry) const {
  engine_.log(kLogRun, "del link: %s\n", entry.path);
  return files_.unlink(updater_.target_of(entry));
}

Status FileSystemUpdate::delete_file(const FileEntry& entry) const {
  engine_.log(kLogRun, "del file: %s\n", entry.path);
  return files_.remove(updater_.target_of(entry));
}

Status FileSystemUpdate::create_folder(const FileEntry& entry) const {
  engine_.log(kLogRun, "mkdir: %s attr %s\n", entry.path, attributes_of(entry));
  return files_.create_folder(updater_.target_of(entry));
}

Status FileSystemUpdate::copy_file(const FileEntry& entry) const {
  const Path target = updater_.target_of(entry);
  if (updater_.source_of(entry) == target) {
    engine_.log(kLogRun, "unchanged %s\n", entry.path);
    return files_.set_attributes(target, entry.attributes);
  }
  engine_.log(kLogRun, "copy %s -> %s, attr %s\n", entry.source_path, entry.path,
              attributes_of(entry));
  return updater_.copy(entry);
}

Status FileSystemUpdate::update_file(const FileEntry& entry) const {
  const auto still_to_update = tables_.updates.data() + tables_.updates.size() - &entry;
  if (static_cast<uint32_t>(still_to_update) == header_.num_critical_update) {
    engine_.log(kLogRun, "Calling In-Update callback\n");
  }
  engine_.log(kLogRun,
              "update %s -> %s, attr %s size %llu lzmaRAMsize %llu delta_pos %x sig %x:%x\n",
              entry.source_path, entry.path, attributes_of(entry), llu(entry.target.size),
              llu(engine_.ram.free_area().size()), static_cast<uint32_t>(entry.data.offset),
              entry.source.signature, entry.target.signature);
  return updater_.update(entry);
}

Status FileSystemUpdate::delete_folder(const FileEntry& entry) const {
  engine_.log(kLogRun, "rmdir %s\n", entry.path);
  return files_.delete_folder(updater_.target_of(entry));
}

Status FileSystemUpdate::install_link(const FileEntry& entry) const {
  engine_.log(kLogRun, "symlink %s -> %s attr %s\n", entry.path, entry.source_path,
              attributes_of(entry));
  const Path link = updater_.target_of(entry);
  QX_TRY(files_.unlink(link));
  QX_TRY(files_.link(link, entry.source_path));
  return files_.set_attributes(link, entry.attributes);
}

Status FileSystemUpdate::install_file(const FileEntry& entry) const {
  engine_.log(kLogRun, "install %s attr %s size %d lzmaRam %d\n", entry.path, attributes_of(entry),
              entry.target.size, size32(engine_.ram.free_area()));
  return updater_.install(entry);
}

void log_parameters(const Engine& engine, const FileSystemHeader& header, Operation operation) {
  const Bytes ram = engine.ram.free_area();
  log_start(engine);
  engine.log(kLogRun,
             "Tolvane: Protocol versions engine %d delta %d. Scout versions engine %d scout %d\n",
             kEngineVersion, header.ver, kScoutVersion, header.scout_ver);
  engine.log(kLogRun, "Tolvane: OEM parameters. RAM <0x%08x, 0x%08x>, Operation %d\n",
             address_of(ram.data()), size32(ram), static_cast<uint32_t>(operation));
  engine.log(kLogRun,
             "Tolvane: Delta parameters: delta sig 0x%08x, delta size 0x%x%x, sector 0x%08x\n",
             header.delta_sig, header.delta_sizeH, header.delta_size, header.sector_size);
}

}  // namespace

Status qx_fs_update(Engine& engine, uint64_t section_offset, const Folders& folders,
                    Operation operation, const char* only_file) {
  // The flags file and the files built beside their originals live there.
  if (!folders.temp) {
    return engine.fail(Status::kBadParameter, "Tolvane: Error: Temp path is NULL\n");
  }
  engine.ram.mal_free_all();
  FileSystemHeader header;
  QX_TRY(read_record(engine.port, section_offset, header));
  engine.adopt(header);
  engine.progress.section = {.operation = operation};
  log_parameters(engine, header, operation);

  FileTables tables;
  QX_TRY(tables.read(engine, section_offset, header));
  FileSystemUpdate update(engine, folders, header, tables);
  return only_file && is_writing(operation) ? update.run_for_one_file(only_file)
                                            : update.run(operation);
}

}  // namespace fota::delta
