#include "support/delta_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "util/text.h"

namespace support {

using fota::delta::Operation;
using fota::delta::Status;

namespace {

constexpr uint8_t kErased = 0xFF;

void expect_of_engine(bool kept, const char* promise) {
  if (kept) return;
  std::fprintf(stderr, "the engine broke a promise: %s\n", promise);
  std::abort();
}

}  // namespace

DeltaDevice::DeltaDevice(const delta_maker::Delta& made, Bytes contents, size_t partition_size,
                         uint32_t block)
    : delta(made.bytes), ram(made.ram_size), block_size(block) {
  image.bytes.assign(contents.begin(), contents.end());
  image.bytes.resize(partition_size, kErased);
  backup.bytes.resize(made.backup_size, kErased);
  for (uint32_t at = 0; at < made.backup_size; at += block) backup_offsets.push_back(at);
}

fota::delta::UpdateDeviceData DeltaDevice::data(Operation operation) {
  changes = 0;
  progress.clear();
  log.clear();
  return {*this, operation, ram, backup_offsets, partitions, temp_path};
}

bool DeltaDevice::run_and_cut(uint32_t count, Tear how) {
  cut_after_ = count;
  tear_ = how;
  static_cast<void>(run());
  const bool was_cut = !is_on();
  cut_after_.reset();
  return was_cut;
}

bool DeltaDevice::holds(Bytes contents, size_t offset) const {
  return !image.unreadable_block &&
         std::ranges::equal(contents, Bytes(image.bytes).subspan(offset, contents.size()));
}

DeltaDevice::Power DeltaDevice::begin_change() {
  if (!is_on()) return Power::kOff;
  ++changes;
  return is_on() ? Power::kOn : Power::kFailsNow;
}

Status DeltaDevice::qx_port_read_delta(uint64_t offset, MutableBytes out) {
  if (offset > delta.size() || out.size() > delta.size() - offset) return Status::kFailed;
  std::copy_n(delta.begin() + offset, out.size(), out.begin());
  return Status::kOk;
}

Status DeltaDevice::read(const Partition& partition, uint32_t offset, MutableBytes out) const {
  expect_of_engine(offset % block_size + out.size() <= block_size, "a read stays within a block");
  if (!is_on() || uint64_t{offset} + out.size() > partition.bytes.size()) return Status::kFailed;
  if (offset / block_size == partition.unreadable_block) return Status::kSectorUnreadable;
  std::copy_n(partition.bytes.begin() + offset, out.size(), out.begin());
  return Status::kOk;
}

Status DeltaDevice::write(Partition& partition, uint32_t offset, Bytes block) {
  expect_of_engine(offset % block_size == 0 && block.size() == block_size, "a write is one block");
  expect_of_engine(uint64_t{offset} + block_size <= partition.bytes.size(),
                   "a write stays within the partition");
  const Power power = begin_change();
  if (power == Power::kOff || (power == Power::kFailsNow && tear_ == Tear::kNotBegun)) {
    return Status::kFailed;
  }
  if (offset / block_size == partition.unreadable_block) partition.unreadable_block.reset();
  std::ranges::copy(block, partition.bytes.begin() + offset);
  if (power == Power::kOn) return Status::kOk;

  const uint32_t written = tear_ == Tear::kHalfWritten ? block_size / 2 : 0;
  std::fill_n(partition.bytes.begin() + offset + written, block_size - written, kErased);
  if (tear_ == Tear::kUnreadable) partition.unreadable_block = offset / block_size;
  return Status::kFailed;
}

Status DeltaDevice::qx_port_read_block(uint32_t at, MutableBytes out) {
  return read(image, at, out);
}
Status DeltaDevice::qx_port_write_block(uint32_t at, Bytes block) {
  return write(image, at, block);
}

Status DeltaDevice::qx_port_read_backup_block(uint32_t at, MutableBytes out) {
  return read(backup, at, out);
}

Status DeltaDevice::qx_port_write_backup_block(uint32_t at, Bytes block) {
  return write(backup, at, block);
}

void DeltaDevice::qx_port_trace(const char* format, va_list values) {
  util::FixedText<512> line;
  line.vappendf(format, values);
  log += line.view();
}

Status DeltaFileDevice::QX_OpenFile(const char* path, fota::delta::OpenMode mode,
                                    FileHandle& file) {
  const bool reads = mode == fota::delta::OpenMode::kRead;
  if (!(reads ? is_on() : may_change())) return Status::kFailed;
  file = open(path, reads ? O_RDONLY : O_RDWR | O_CREAT, 0600);
  open_files += file >= 0;
  return result(file >= 0);
}

Status DeltaFileDevice::QX_CloseFile(FileHandle file) {
  --open_files;
  return result(close(file) == 0);
}

Status DeltaFileDevice::QX_ReadFile(FileHandle file, uint64_t at, MutableBytes out) {
  return result(pread(file, out.data(), out.size(), at) == std::ssize(out));
}

Status DeltaFileDevice::QX_WriteFile(FileHandle file, uint64_t at, Bytes data) {
  const Power power = begin_change();
  if (power == Power::kFailsNow && tear() != Tear::kNotBegun) {
    data = data.first(data.size() / 2);
  } else if (power != Power::kOn) {
    return Status::kFailed;
  }
  return result(pwrite(file, data.data(), data.size(), at) == std::ssize(data));
}

Status DeltaFileDevice::QX_GetFileSize(FileHandle file, uint64_t& size) {
  struct stat about {};
  const bool found = fstat(file, &about) == 0;
  size = about.st_size;
  return result(found);
}

Status DeltaFileDevice::QX_ResizeFile(FileHandle file, uint64_t size) {
  return result(may_change() && ftruncate(file, size) == 0);
}

Status DeltaFileDevice::QX_CopyFile(const char* from, const char* to) {
  std::error_code error;
  return result(may_change() &&
                std::filesystem::copy_file(
                    from, to, std::filesystem::copy_options::overwrite_existing, error));
}

Status DeltaFileDevice::QX_MoveFile(const char* from, const char* to) {
  return result(may_change() && std::rename(from, to) == 0);
}

Status DeltaFileDevice::QX_DeleteFile(const char* path) {
  return result(may_change() && unlink(path) == 0);
}

Status DeltaFileDevice::QX_Unlink(const char* link) {
  return result(may_change() && (unlink(link) == 0 || errno == ENOENT));
}

Status DeltaFileDevice::QX_Link(const char* link, const char* reference) {
  return result(may_change() && symlink(reference, link) == 0);
}

Status DeltaFileDevice::QX_CreateFolder(const char* path) {
  return result(may_change() && (mkdir(path, 0700) == 0 || errno == EEXIST));
}

Status DeltaFileDevice::QX_DeleteFolder(const char* path) {
  return result(may_change() && (rmdir(path) == 0 || errno == ENOENT));
}

Status DeltaFileDevice::QX_SetFileAttributes(const char* path, Bytes text) {
  if (!may_change()) return Status::kFailed;
  attributes[path] = util::as_text(text);
  return Status::kOk;
}

Status DeltaFileDevice::QX_GetAvailableFreeSpace(const char*, uint64_t& space) {
  space = free_space;
  return result(true);
}

}  // namespace support
