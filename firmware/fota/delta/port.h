// Everything that the delta engine asks of the device. The caller implements it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>

#include "fota/delta/status.h"
#include "util/bytes.h"

namespace fota::delta {

using util::Bytes;
using util::MutableBytes;

using FileHandle = int32_t;
constexpr FileHandle kNoFile = -1;
using ProcessHandle = uint32_t;

enum class OpenMode : uint32_t {
  kRead = 0,
  kReadWrite = 2,  // creates a missing file and keeps the contents of an existing one
};

// No read or write crosses a block boundary, and every write is one whole block, which the port
// erases first. Offsets come from the delta: the port must refuse any outside its partition.
class Port {
 public:
  virtual Status qx_port_read_delta(uint64_t offset, MutableBytes out) = 0;

  // Anything that no sector size is a multiple of, such as 0x80000000, reports a failure.
  virtual uint32_t qx_port_get_block_size() = 0;
  virtual Status qx_port_read_block(uint32_t offset, MutableBytes out) = 0;
  virtual Status qx_port_read_target(uint32_t offset, MutableBytes out) {
    return qx_port_read_block(offset, out);
  }
  virtual Status qx_port_write_block(uint32_t offset, Bytes block) = 0;
  virtual Status qx_port_read_backup_block(uint32_t offset, MutableBytes out) = 0;
  virtual Status qx_port_write_backup_block(uint32_t offset, Bytes block) = 0;

  virtual void qx_port_progress(uint32_t percent) = 0;
  virtual void qx_port_tick() = 0;
  virtual void qx_port_trace(const char* format, va_list values) = 0;

  // Files. A port that leaves these alone refuses file-system and multi-partition deltas.
  // A step may be repeated after a power cut, so creating a folder that exists and removing a
  // folder or link that is missing must succeed. A move replaces its target in one step.
  virtual Status QX_OpenFile(const char* /*path*/, OpenMode, FileHandle&) { return kUnsupported; }
  virtual Status QX_CloseFile(FileHandle) { return kUnsupported; }
  virtual Status QX_SyncFile(FileHandle) { return kUnsupported; }
  virtual Status QX_ReadFile(FileHandle, uint64_t /*at*/, MutableBytes) { return kUnsupported; }
  virtual Status QX_WriteFile(FileHandle, uint64_t /*at*/, Bytes) { return kUnsupported; }
  virtual Status QX_GetFileSize(FileHandle, uint64_t& /*size*/) { return kUnsupported; }
  virtual Status QX_ResizeFile(FileHandle, uint64_t /*size*/) { return kUnsupported; }
  virtual Status QX_CopyFile(const char* /*from*/, const char* /*to*/) { return kUnsupported; }
  virtual Status QX_MoveFile(const char* /*from*/, const char* /*to*/) { return kUnsupported; }
  virtual Status QX_DeleteFile(const char* /*path*/) { return kUnsupported; }
  virtual Status QX_Unlink(const char* /*link*/) { return kUnsupported; }
  virtual Status QX_Link(const char* /*link*/, const char* /*reference*/) { return kUnsupported; }
  virtual Status QX_CreateFolder(const char* /*path*/) { return kUnsupported; }
  virtual Status QX_DeleteFolder(const char* /*path*/) { return kUnsupported; }
  virtual Status QX_SetFileAttributes(const char* /*path*/, Bytes) { return kUnsupported; }
  virtual Status QX_GetAvailableFreeSpace(const char* /*path*/, uint64_t&) { return kUnsupported; }
  virtual Status QX_SyncAll(const char* /*path*/) { return kUnsupported; }

  // Processes that update files side by side. A port that leaves these alone offers none, and the
  // engine updates every file itself. A started process calls qx_handle_process_request() with the
  // request and arguments it was given, in a device data of its own with RAM of its own.
  virtual uint32_t QX_GetMaxProcesses() { return 0; }
  virtual Status QX_RunProcess(const char* /*request*/, std::span<const char* const> /*arguments*/,
                               ProcessHandle&) {
    return kUnsupported;
  }
  // Waits until one of the started processes has ended, and gives its handle and its result.
  virtual Status QX_WaitProcess(ProcessHandle& /*ended*/, Status& /*result*/) {
    return kUnsupported;
  }

 protected:
  ~Port() = default;

 private:
  static constexpr Status kUnsupported = Status::kFailed;
};

}  // namespace fota::delta
