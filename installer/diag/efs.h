// DIAG requests on the module's two file systems. A negative result is a failure on the way there
// or back; a positive one, where a function has no handle to return, is the module's errno.
#pragma once

#include <string>

#include "installer/link/channel.h"

namespace wzk {

enum class Fs : uint8_t { kModem = 0x13, kApps = 0x3E };

constexpr int kOpenForReading = 0;
constexpr int kOpenForWriting = 613;  // Creates or truncates, and makes the missing folders.

constexpr int kNoSuchEntry = 2;
constexpr int kNotAFolder = 20;

enum class EntryType : int32_t { kFile = 0, kFolder = 1, kOther = 15 };

struct EfsDirEntry {
  EntryType type = EntryType::kFile;
  uint32_t mode = 0;
  uint32_t size = 0;
  uint32_t atime = 0;
  uint32_t mtime = 0;
  uint32_t ctime = 0;
  std::string name;  // Empty after the last entry.
};

struct FlashInfo {
  uint32_t total_no_of_blocks = 0;
  uint32_t no_of_pages_per_block = 0;
  uint32_t page_size = 0;
  uint32_t total_page_size = 0;
  uint32_t maker_id = 0;
  uint32_t device_id = 0;
  uint8_t device_type = 0;
  std::string device_name;
};

// The handle, or a negative code with the module's errno, if it gave one, in `error`.
int DiagOpenFile(Channel* channel, const std::string& path, int flags, Fs fs, int& error);
int DiagCloseFile(Channel* channel, int handle, Fs fs);

// The whole file, into memory or into a PC file. The latter is touched only once all has arrived.
int DiagReadFile(Channel* channel, int handle, Fs fs, Bytes& content);
int DiagReadFile(Channel* channel, int handle, Fs fs, const std::string& pc_path);

int DiagWriteFile(Channel* channel, int handle, Fs fs, ByteSpan data);
int DiagUnlinkFile(Channel* channel, const std::string& path, Fs fs);

int DiagCreateFolder(Channel* channel, const std::string& path, Fs fs);
int DiagRmDir(Channel* channel, const std::string& path, Fs fs);

// True also when the module cannot be asked: the request that follows then reports the failure.
bool DiagFolderExists(Channel* channel, const std::string& path, Fs fs);

// The handle, or 0 with the module's errno, if it gave one, in `error`.
uint32_t DiagOpenDir(Channel* channel, const std::string& path, Fs fs, int& error);
// Entries are numbered from 1.
int DiagReadDir(Channel* channel, Fs fs, uint32_t handle, int sequence, EfsDirEntry& entry);
int DiagCloseDir(Channel* channel, uint32_t handle, Fs fs);

int DiagDevInfo(Channel* channel, FlashInfo& info);

}  // namespace wzk
