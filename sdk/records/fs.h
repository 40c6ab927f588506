// The records of the fs family. Streams, listings and descriptors travel as the program's handle
// values; the firmware pairs each with its own object.
#pragma once

#include "kvax/fs.h"
#include "records/record.h"

namespace kvax::rm::fs {

// Most requests name a file, or one or two buffers.
struct PathRequest {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* path;
};
KVAX_RECORD(PathRequest, 16, handle, 4, path, 12);

struct FileOpen {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* path;
  uint32_t reserved_2;
  const char* mode;
};
KVAX_RECORD(FileOpen, 24, handle, 4, path, 12, mode, 20);

template <typename Data>
struct StreamTransfer {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  Data* buffer;
  uint32_t item_size;
  uint32_t count;
};
using StreamRead = StreamTransfer<void>;
using StreamWrite = StreamTransfer<const void>;
KVAX_RECORD(StreamRead, 24, handle, 4, buffer, 12, item_size, 16, count, 20);
KVAX_RECORD(StreamWrite, 24, handle, 4, buffer, 12, item_size, 16, count, 20);

struct StreamSeek {
  uint16_t size;
  HandleValue handle;
  int32_t offset;
  int32_t whence;
};
KVAX_RECORD(StreamSeek, 16, handle, 4, offset, 8, whence, 12);

struct GetLine {
  uint16_t size;
  HandleValue handle;
  int32_t length;
  char* buffer;
};
KVAX_RECORD(GetLine, 16, handle, 4, length, 8, buffer, 12);

struct PutByte {
  uint16_t size;
  HandleValue handle;
  int32_t byte;
};
KVAX_RECORD(PutByte, 12, handle, 4, byte, 8);

struct PutText {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* text;
};
KVAX_RECORD(PutText, 16, handle, 4, text, 12);

struct Rename {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* from;
  uint32_t reserved_2;
  const char* to;
};
KVAX_RECORD(Rename, 24, handle, 4, from, 12, to, 20);

struct Open {
  uint16_t size;
  HandleValue handle;  // The descriptor's value to be.
  uint32_t reserved;
  const char* path;
  int32_t flags;
  uint16_t mode;
};
KVAX_RECORD(Open, 22, handle, 4, path, 12, flags, 16, mode, 20);

template <typename Data>
struct DescriptorTransfer {
  uint16_t size;
  HandleValue handle;
  HandleValue descriptor;
  uint32_t count;
  Data* buffer;
};
using Read = DescriptorTransfer<void>;
using Write = DescriptorTransfer<const void>;
KVAX_RECORD(Read, 20, handle, 4, descriptor, 8, count, 12, buffer, 16);
KVAX_RECORD(Write, 20, handle, 4, descriptor, 8, count, 12, buffer, 16);

struct Close {
  uint16_t size;
  HandleValue handle;
  HandleValue descriptor;
};
KVAX_RECORD(Close, 12, handle, 4, descriptor, 8);

struct Seek {
  uint16_t size;
  HandleValue handle;
  HandleValue descriptor;
  int32_t offset;
  int32_t whence;
};
KVAX_RECORD(Seek, 20, handle, 4, descriptor, 8, offset, 12, whence, 16);

struct Stat {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* path;
  HandleValue descriptor;  // Of fstat.
  uint32_t reserved_2;
  KVAX_FS_STAT* status;
};
KVAX_RECORD(Stat, 28, handle, 4, path, 12, descriptor, 16, status, 24);

struct Truncate {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* path;
  int32_t length;
};
KVAX_RECORD(Truncate, 20, handle, 4, path, 12, length, 16);

struct MakeDirectory {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* path;
  uint16_t mode;
};
KVAX_RECORD(MakeDirectory, 18, handle, 4, path, 12, mode, 16);

struct Capacity {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* path;
  uint32_t reserved_2;
  KVAX_FS_STATVFS* capacity;
};
KVAX_RECORD(Capacity, 24, handle, 4, path, 12, capacity, 20);

// Where the firmware copies the next entry of a listing; 0 there afterwards at its end.
struct EntryResponse {
  uint16_t size;
  KVAX_FS_DIRENT* result;
  uint32_t reserved[2];
};
KVAX_RECORD(EntryResponse, 16, result, 4);

template <typename Request, typename Response = WordResponse>
using Op = Operation<KVAX_RM_FAMILY_FS, Request, Response>;

inline constexpr Op<FileOpen> kFopen{0};
inline constexpr Op<StreamRead> kFread{1};
inline constexpr Op<StreamWrite> kFwrite{2};
inline constexpr Op<HandleRequest> kFclose{3};
inline constexpr Op<StreamSeek> kFseek{4};
inline constexpr Op<HandleRequest> kFtell{5};
inline constexpr Op<HandleRequest> kFflush{6};
inline constexpr Op<HandleRequest> kFeof{7};
inline constexpr Op<HandleRequest> kFgetc{8};
inline constexpr Op<GetLine> kFgets{9};
inline constexpr Op<PutByte> kFputc{10};
inline constexpr Op<PutText> kFputs{11};
inline constexpr Op<Rename> kRename{12};
inline constexpr Op<PathRequest> kRemove{13};
inline constexpr Op<Open> kOpen{14};
inline constexpr Op<Read> kRead{15};
inline constexpr Op<Write> kWrite{16};
inline constexpr Op<Close> kClose{17};
inline constexpr Op<Seek> kLseek{18};
inline constexpr Op<Stat> kStat{19};
inline constexpr Op<Stat> kFstat{20};
inline constexpr Op<PathRequest> kUnlink{21};
inline constexpr Op<Truncate> kTruncate{22};
inline constexpr Op<MakeDirectory> kMkdir{23};
inline constexpr Op<PathRequest> kRmdir{24};
inline constexpr Op<PathRequest> kOpendir{25};
inline constexpr Op<HandleRequest, EntryResponse> kReaddir{26};
inline constexpr Op<HandleRequest> kClosedir{27};
inline constexpr Op<Capacity> kStatvfs{28};
inline constexpr Op<HandleRequest> kErrno{29};

}  // namespace kvax::rm::fs
