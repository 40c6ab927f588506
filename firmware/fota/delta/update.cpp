#include "fota/delta/update.h"

#include "fota/delta/fs_update.h"
#include "fota/delta/image_update.h"
#include "fota/delta/sections.h"

namespace fota::delta {
namespace {

constexpr uint32_t kLeastRam = 0x10004;
constexpr uint32_t kMaxNames = 'z' - 'a' + 1;  // each has a temporary folder named by a letter
constexpr uint32_t kMaxNameLength = 127;
constexpr uint32_t kAllDone = 100;  // percent

// Sends each section to the update of its kind.
class Run {
 public:
  Run(Engine& engine, const UpdateDeviceData& device) : engine_(engine), device_(device) {}

  Status update();

 private:
  Status match_names();
  Status count_sections();
  Status scout_then_update();
  Status is_already_target();
  Status update_under_marker(Operation operation);
  bool was_started() const;

  Status run_pass(Operation operation);
  Status run_image(const Section& section, Operation operation);
  Status run_file_system(const Section& section, uint32_t number, Operation operation);
  void remove_temp_folders() const;

  const char* temp_path() const { return device_.temp_path ? device_.temp_path : ""; }
  Path marker() const { return {temp_path(), "/update_started"}; }
  Path temp_folder(uint32_t number) const;
  bool has_several_partitions() const { return engine_.progress.partitions > 1; }

  Engine& engine_;
  const UpdateDeviceData& device_;
  const Files files_{engine_};
  Section first_;
  uint32_t image_sections_ = 0;
  uint32_t names_ = 0;
  std::array<const QxPartitionEntry*, kMaxNames> named_{};  // in the order of their sections
};

Status Run::update() {
  QX_TRY(first_.first(engine_.port));
  if (!(first_.header.flags & flag::kLittleEndian)) {
    return engine_.fail(
        Status::kWrongByteOrder,
        "Tolvane: Inconsistent endinanness between this computer, client and delta.\n");
  }
  if (first_.header.runtype_flags & runtype::kMultiPartition) QX_TRY(match_names());
  QX_TRY(count_sections());

  const Operation operation = device_.operation;
  if (!has_several_partitions() || !is_writing(operation)) {
    QX_TRY(run_pass(operation));
  } else if (operation == Operation::kUpdate && !was_started()) {
    QX_TRY(scout_then_update());
  } else {
    QX_TRY(update_under_marker(operation));
  }
  engine_.report(kAllDone);
  return Status::kOk;
}

Status Run::match_names() {
  NameTable table;
  QX_TRY(table.open(engine_, first_));
  if (table.count() > kMaxNames) return Status::kCorruptDelta;
  for (names_ = 0; names_ < table.count(); ++names_) {
    std::array<char, kMaxNameLength + 1> name;
    QX_TRY(table.next(engine_, name));
    const auto entry = std::ranges::find_if(device_.partitions, [&](const QxPartitionEntry& e) {
      return e.name && std::string_view(e.name) == name.data();
    });
    if (entry == device_.partitions.end()) {
      return engine_.fail(
          Status::kPartitionNotFound,
          "Tolvane: Error - Partition Number %d (%s) not found in the device data\n", names_,
          name.data());
    }
    named_[names_] = &*entry;
  }
  return Status::kOk;
}

Status Run::count_sections() {
  uint32_t file_systems = 0;
  for (Section section = first_; !section.header.is_end();) {
    ++(section.header.is_image() ? image_sections_ : file_systems);
    QX_TRY(section.next(engine_));
  }
  if (file_systems != 0 && !device_.temp_path) {
    return engine_.fail(Status::kBadParameter,
                        "Tolvane: Error - Temp path cannot be NULL in file system update\n");
  }
  // One file system may go without a name.
  if (file_systems > std::max(names_, 1u)) return Status::kCorruptDelta;
  engine_.progress.partitions =
      std::max(std::max(names_, file_systems) + (image_sections_ != 0), 1u);
  return Status::kOk;
}

// No partition is touched before all of them have been found to hold their source.
Status Run::scout_then_update() {
  engine_.progress.scouts_all_first = true;
  const Status scouted = run_pass(Operation::kScout);
  if (ok(scouted)) return update_under_marker(Operation::kUpdateWithoutScout);

  const Status status = scouted == Status::kNotSource ? is_already_target() : scouted;
  remove_temp_folders();
  return status;
}

Status Run::is_already_target() {
  engine_.trace("Tolvane: Error in verifying source. Check if target...\n");
  const Status status = run_pass(Operation::kVerifyTarget);
  if (ok(status)) engine_.trace("Tolvane: Input is already target\n");
  if (status != Status::kNotTarget) return status;
  return engine_.fail(Status::kNotSource, "Tolvane: Input is neither source nor target\n");
}

Status Run::update_under_marker(Operation operation) {
  std::array<uint8_t, sizeof first_.header.delta_sig> signature;
  util::ByteWriter(signature).le32(first_.header.delta_sig);
  QX_TRY(files_.replace(marker(), signature));
  QX_TRY(run_pass(operation));
  remove_temp_folders();
  return files_.remove(marker());
}

bool Run::was_started() const {
  File file(engine_);
  std::array<uint8_t, sizeof first_.header.delta_sig> signature;
  return ok(file.open(marker(), OpenMode::kRead)) && ok(file.read(0, signature)) &&
         util::ByteReader(signature).le32() == first_.header.delta_sig;
}

Status Run::run_pass(Operation operation) {
  Progress& progress = engine_.progress;
  progress.partitions_done = progress.sections_done = 0;
  uint32_t file_systems_done = 0;
  for (Section section = first_; !section.header.is_end();) {
    const bool image = section.header.is_image();
    progress.sections = image ? image_sections_ : 1;
    QX_TRY(image ? run_image(section, operation)
                 : run_file_system(section, file_systems_done++, operation));
    if (++progress.sections_done >= progress.sections) {
      progress.sections_done = 0;
      // A scout pass is only the first fifth of the run.
      if (!progress.scouts_all_first || is_writing(operation)) ++progress.partitions_done;
    }
    QX_TRY(section.next(engine_));
  }
  return Status::kOk;
}

Status Run::run_image(const Section& section, Operation operation) {
  const auto entry = std::ranges::find_if(device_.partitions, &QxPartitionEntry::is_image);
  if (entry == device_.partitions.end()) {
    return engine_.fail(
        Status::kPartitionNotFound,
        "Tolvane: Error - No FOTA/FS_IMAGE partition data specified in device data\n");
  }
  Flash flash{.start_address = entry->start_address, .backup_offsets = device_.backup_offsets};
  if (!device_.temp_path || !is_writing(operation)) {
    return qx_image_update(engine_, section.offset, flash, operation);
  }

  // After a failure the backup file stays, for the next run to resume from.
  const Path path(device_.temp_path, "/fw_backup");
  File backup(engine_);
  QX_TRY(backup.open(path, OpenMode::kReadWrite));
  flash.backup_file = &backup;
  QX_TRY(qx_image_update(engine_, section.offset, flash, operation));
  QX_TRY(backup.close());
  return files_.remove(path);
}

Status Run::run_file_system(const Section& section, uint32_t number, Operation operation) {
  const QxPartitionEntry* entry = named_[number];
  for (const QxPartitionEntry& candidate : device_.partitions) {
    if (!entry && !candidate.is_image()) entry = &candidate;
  }
  if (!entry) return Status::kPartitionNotFound;

  Folders folders{"", "", device_.temp_path};
  if (device_.path_mode == PathMode::kBelowRoot) {
    if (!entry->source_path) return Status::kBadParameter;
    folders.source = entry->source_path;
    folders.target = entry->target_path ? entry->target_path : entry->source_path;
  }
  const Path own_folder = temp_folder(number);
  if (has_several_partitions()) {
    if (is_writing(operation)) QX_TRY(files_.create_folder(own_folder));
    folders.temp = own_folder.c_str();
  }
  return qx_fs_update(engine_, section.offset, folders, operation, device_.only_file);
}

Path Run::temp_folder(uint32_t number) const {
  const auto letter = static_cast<char>('a' + number);
  return {temp_path(), {&letter, 1}};
}

void Run::remove_temp_folders() const {
  for (uint32_t number = 0; number < engine_.progress.partitions; ++number) {
    static_cast<void>(files_.delete_folder(temp_folder(number)));  // only tidiness is at stake
  }
}

Status check_operation(const Engine& engine, Operation operation) {
  using enum Operation;
  if (operation == kReverse) {
    return engine.fail(Status::kReverseNotSupported,
                       "Tolvane: Cannot do reverse update as engine does not support it\n");
  }
  for (const Operation known :
       {kUpdate, kVerifySource, kDryRun, kUpdateWithoutScout, kVerifyTarget, kScout}) {
    if (operation == known) return Status::kOk;
  }
  return engine.fail(Status::kInvalidOperation, "Tolvane: Invalid operation number %d\n",
                     static_cast<uint32_t>(operation));
}

Status scan(Engine& engine, const UpdateDeviceData& device, uint32_t& requirement) {
  if (device.ram.data() && device.ram.size() < kLeastRam && device.operation != Operation::kPrint) {
    return engine.fail(Status::kCorruptDelta,
                       "Tolvane: Device data parameter ui32RamSize cannot be less than 0x%x\n",
                       kLeastRam);
  }
  return scan_sections(engine, device.operation, device.ram, requirement);
}

}  // namespace

Status qx_ram_requirement(uint32_t& requirement, const UpdateDeviceData& device) {
  Engine engine(device.port);
  return scan(engine, device, requirement);
}

Status qx_update_run(const UpdateDeviceData& device) {
  Engine engine(device.port);
  uint32_t requirement = 0;
  QX_TRY(scan(engine, device, requirement));
  if (device.operation == Operation::kPrint) return Status::kOk;
  if (device.ram.size() < requirement) {
    return engine.fail(Status::kNotEnoughRam, "Tolvane: Not enough RAM, minimum required 0x%08x\n",
                       requirement);
  }
  QX_TRY(check_operation(engine, device.operation));
  std::ranges::fill(device.ram, 0);
  engine.ram.mal_create(device.ram);
  return Run(engine, device).update();
}

}  // namespace fota::delta
