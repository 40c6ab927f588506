// A device for the delta engine: flash in memory, files on the host, and a power switch.
#pragma once

#include <string>
#include <vector>

#include "delta/maker.h"
#include "fota/delta/update.h"

namespace support {

// Plays the device's part while a delta is applied: data() describes the device to the engine,
// run() passes that to qx_update_run, and the engine comes back through the Port methods for the
// delta, the image and the backup. DeltaFileDevice adds the calls that work on files. Flash and
// file changes share the count in `changes`, so one limit can cut the power at a chosen point in
// either kind of work. Once the count passes that limit, is_on() is false and the file calls that
// end in result() fail.
class DeltaDevice : public fota::delta::Port {
 public:
  using Buffer = delta_maker::Buffer;
  using Status = fota::delta::Status;
  using Bytes = util::Bytes;
  using MutableBytes = util::MutableBytes;

  // What is left of the write during which the power fails.
  enum class Tear { kNotBegun, kErased, kHalfWritten, kUnreadable };

  // Gives the delta exactly the RAM and the backup that it declares.
  DeltaDevice(const delta_maker::Delta& delta, Bytes contents, size_t partition_size,
              uint32_t block_size);
  virtual ~DeltaDevice() = default;

  fota::delta::UpdateDeviceData data(fota::delta::Operation operation = {});
  Status run(fota::delta::Operation operation = {}) { return qx_update_run(data(operation)); }
  // Runs an update that loses power after `count` changes. False if it was over before that.
  bool run_and_cut(uint32_t count, Tear tear);

  bool holds(Bytes contents, size_t offset = 0) const;
  bool logged(std::string_view text) const { return log.find(text) != log.npos; }

  Status qx_port_read_delta(uint64_t offset, MutableBytes out) override;
  uint32_t qx_port_get_block_size() override { return block_size; }
  Status qx_port_read_block(uint32_t offset, MutableBytes out) override;
  Status qx_port_write_block(uint32_t offset, Bytes block) override;
  Status qx_port_read_backup_block(uint32_t offset, MutableBytes out) override;
  Status qx_port_write_backup_block(uint32_t offset, Bytes block) override;
  // Keeps each report in order, so that a test can check the whole course and not just the last
  // value.
  void qx_port_progress(uint32_t percent) override { progress.push_back(percent); }
  void qx_port_tick() override { ++ticks; }
  void qx_port_trace(const char* format, va_list values) override;

  struct Partition {
    Buffer bytes;
    std::optional<uint32_t> unreadable_block;
  };

  Buffer delta;
  Buffer ram;
  uint32_t block_size;
  Partition image;
  Partition backup;
  std::vector<uint32_t> backup_offsets;
  // Starts with a single entry; a test may fill it in or add others before a run.
  std::vector<fota::delta::QxPartitionEntry> partitions{1};
  const char* temp_path = nullptr;

  uint32_t changes = 0;  // to flash or files, in the last run
  uint32_t ticks = 0;
  std::vector<uint32_t> progress;
  std::string log;

 protected:
  // kFailsNow is apart from kOff because the change under way when the power fails can leave a
  // torn block behind, while later ones find the power already gone.
  enum class Power { kOn, kFailsNow, kOff };
  Power begin_change();
  // The change that exceeds the limit is the one that fails. With a limit of 2, this holds for
  // counts 0, 1 and 2 and is false from the third change on.
  bool is_on() const { return !cut_after_ || changes <= *cut_after_; }
  Tear tear() const { return tear_; }

 private:
  Status read(const Partition& partition, uint32_t offset, MutableBytes out) const;
  Status write(Partition& partition, uint32_t offset, Bytes block);

  // Empty while no power cut is planned. A value of 0 leaves no change that succeeds.
  std::optional<uint32_t> cut_after_;
  Tear tear_ = Tear::kNotBegun;
};

// Adds the file calls. Paths are the host's.
class DeltaFileDevice : public DeltaDevice {
 public:
  using DeltaDevice::DeltaDevice;
  using FileHandle = fota::delta::FileHandle;

  Status QX_OpenFile(const char* path, fota::delta::OpenMode mode, FileHandle& file) override;
  Status QX_CloseFile(FileHandle file) override;
  // Does not go through begin_change(), so a sync is never the moment of the power cut. It only
  // tells whether the power is still on.
  Status QX_SyncFile(FileHandle) override { return result(true); }
  Status QX_ReadFile(FileHandle file, uint64_t at, MutableBytes out) override;
  Status QX_WriteFile(FileHandle file, uint64_t at, Bytes data) override;
  Status QX_GetFileSize(FileHandle file, uint64_t& size) override;
  Status QX_ResizeFile(FileHandle file, uint64_t size) override;
  Status QX_CopyFile(const char* from, const char* to) override;
  Status QX_MoveFile(const char* from, const char* to) override;
  Status QX_DeleteFile(const char* path) override;
  Status QX_Unlink(const char* link) override;
  Status QX_Link(const char* link, const char* reference) override;
  Status QX_CreateFolder(const char* path) override;
  Status QX_DeleteFolder(const char* path) override;
  Status QX_SetFileAttributes(const char* path, Bytes text) override;
  Status QX_GetAvailableFreeSpace(const char* path, uint64_t& space) override;
  Status QX_SyncAll(const char*) override { return result(true); }

  uint64_t free_space = UINT32_MAX;
  int open_files = 0;
  std::map<std::string, std::string> attributes;

 private:
  // Accepts kOn alone: a file change during which the power fails is refused like those after it,
  // and not left half done.
  bool may_change() { return begin_change() == Power::kOn; }
  // Needs both the host's success and power, so even work that was done reports kFailed when the
  // power is off by then.
  Status result(bool done) const { return done && is_on() ? Status::kOk : Status::kFailed; }
};

}  // namespace support
