#include "records/fs.h"

#include <cstring>

#include "kvax/fs.h"
#include "kvax/secure_ms/storage.h"
#include "platform/efs.h"
#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::fs;

constexpr int32_t kFailed = -1;
constexpr uint32_t kNoStream = 0;

// A pointer that the call cannot do without: when it is null the request is refused, and the
// response stays as it was.
template <typename T>
bool given(Call& call, T* pointer) {
  if (!pointer) call.status = KVAX_REQIND_ERROR_INVALID_PARAMETER;
  return pointer != nullptr;
}

// The secure storage's files are the firmware's: a program's path that would reach them fails as a
// path without access rights does.
bool open_to_programs(const char* path) {
  if (!kvax::secure_ms::reaches_storage(path)) return true;
  platform::efs::set_last_error(platform::efs::Error::kDenied);
  return false;
}

// For the arguments of a call that are not paths.
template <typename T>
bool open_to_programs(T*) {
  return true;
}

KVAX_FS_FILE* stream(Call& call, HandleValue value) {
  return call.object_of<kvax_fs_fclose>(value);
}
KVAX_FS_DIR* listing(Call& call, HandleValue value) {
  return call.object_of<kvax_fs_closedir>(value);
}
int32_t descriptor(Call& call, HandleValue value) { return call.object_of<kvax_fs_close>(value); }

// A stream or a listing is known to the program by its handle value.
template <auto Close, typename Object>
std::optional<uint32_t> mapped(Call& call, HandleValue value, Object made) {
  if (!made) return kNoStream;
  return call.map<Close>(value, made) ? static_cast<uint32_t>(value) : kNoStream;
}

std::optional<uint32_t> open_stream(Call& call, FileOpen& request) {
  if (!given(call, request.path) || !given(call, request.mode)) return std::nullopt;
  if (!open_to_programs(request.path)) return kNoStream;
  const kvax::ScopedLock opening(call.owner->opening);
  return mapped<kvax_fs_fclose>(call, request.handle, kvax_fs_fopen(request.path, request.mode));
}

template <typename Transfer, auto Function>
std::optional<int32_t> transfer(Call& call, Transfer& request) {
  if (!given(call, request.buffer)) return std::nullopt;
  KVAX_FS_FILE* file = stream(call, request.handle);
  if (!file) return 0;
  return static_cast<int32_t>(Function(request.buffer, request.item_size, request.count, file));
}

int32_t close_stream(Call& call, HandleRequest& request) {
  KVAX_FS_FILE* file = stream(call, request.handle);
  if (!file) return KVAX_FS_EOF;
  const int32_t result = kvax_fs_fclose(file);
  call.unmap(request.handle);
  return result;
}

template <auto Function>
int32_t on_stream(Call& call, HandleRequest& request) {
  KVAX_FS_FILE* file = stream(call, request.handle);
  return file ? Function(file) : kFailed;
}

std::optional<int32_t> get_line(Call& call, GetLine& request) {
  if (!given(call, request.buffer)) return std::nullopt;
  KVAX_FS_FILE* file = stream(call, request.handle);
  // A pointer does not fit the result: it tells only whether a line was read.
  return file && kvax_fs_fgets(request.buffer, request.length, file) ? 1 : 0;
}

template <typename Request, auto Function, auto... Texts>
std::optional<int32_t> on_paths(Call& call, Request& request) {
  if (!(given(call, request.*Texts) && ...)) return std::nullopt;
  if (!(open_to_programs(request.*Texts) && ...)) return kFailed;
  return Function(request.*Texts...);
}

std::optional<int32_t> open_descriptor(Call& call, Open& request) {
  if (!given(call, request.path)) return std::nullopt;
  if (!open_to_programs(request.path)) return kFailed;
  const kvax::ScopedLock opening(call.owner->opening);
  const int32_t made = (request.flags & KVAX_O_CREAT)
                           ? kvax_fs_open(request.path, request.flags, request.mode)
                           : kvax_fs_open(request.path, request.flags);
  return call.map_device<kvax_fs_close>(request.handle, made);
}

template <typename Transfer, auto Function>
std::optional<int32_t> descriptor_transfer(Call& call, Transfer& request) {
  if (!given(call, request.buffer)) return std::nullopt;
  const int32_t file = descriptor(call, request.descriptor);
  return file < 0 ? kFailed : Function(file, request.buffer, request.count);
}

int32_t close_descriptor(Call& call, Close& request) {
  const int32_t file = descriptor(call, request.descriptor);
  if (file < 0) return kFailed;
  const int32_t result = kvax_fs_close(file);
  call.unmap(request.descriptor);
  return result;
}

int32_t seek(Call& call, Seek& request) {
  const int32_t file = descriptor(call, request.descriptor);
  return file < 0 ? kFailed : kvax_fs_lseek(file, request.offset, request.whence);
}

std::optional<int32_t> file_status(Call& call, Stat& request) {
  if (!given(call, request.status)) return std::nullopt;
  const int32_t file = descriptor(call, request.descriptor);
  return file < 0 ? kFailed : kvax_fs_fstat(file, request.status);
}

std::optional<uint32_t> open_listing(Call& call, PathRequest& request) {
  if (!given(call, request.path)) return std::nullopt;
  if (!open_to_programs(request.path)) return kNoStream;
  const kvax::ScopedLock opening(call.owner->opening);
  return mapped<kvax_fs_closedir>(call, request.handle, kvax_fs_opendir(request.path));
}

// The entry goes where the program's response points; with no entry left, that pointer is 0.
void next_entry(Call& call, HandleRequest& request) {
  auto& response = *static_cast<EntryResponse*>(call.response);
  if (!given(call, response.result)) return;
  KVAX_FS_DIR* directory = listing(call, request.handle);
  const KVAX_FS_DIRENT* entry = directory ? kvax_fs_readdir(directory) : nullptr;
  if (entry) {
    std::memcpy(response.result, entry, sizeof *entry);
  } else {
    response.result = nullptr;
  }
}

int32_t close_listing(Call& call, HandleRequest& request) {
  KVAX_FS_DIR* directory = listing(call, request.handle);
  const int32_t result = directory ? kvax_fs_closedir(directory) : kFailed;
  call.unmap(request.handle);
  return result;
}

int32_t put_byte(Call& call, PutByte& request) {
  KVAX_FS_FILE* file = stream(call, request.handle);
  return file ? kvax_fs_fputc(request.byte, file) : KVAX_FS_EOF;
}

std::optional<int32_t> put_text(Call& call, PutText& request) {
  if (!given(call, request.text)) return std::nullopt;
  KVAX_FS_FILE* file = stream(call, request.handle);
  return file ? kvax_fs_fputs(request.text, file) : KVAX_FS_EOF;
}

std::optional<int32_t> fseek(Call& call, StreamSeek& request) {
  KVAX_FS_FILE* file = stream(call, request.handle);
  return file ? kvax_fs_fseek(file, request.offset, request.whence) : kFailed;
}

constexpr Subfamily kvax_fs_dispatcher_req_priv[] = {
    serve<open_stream>(kFopen),
    serve<transfer<StreamRead, kvax_fs_fread>>(kFread),
    serve<transfer<StreamWrite, kvax_fs_fwrite>>(kFwrite),
    serve<close_stream>(kFclose),
    serve<fseek>(kFseek),
    serve<on_stream<kvax_fs_ftell>>(kFtell),
    serve<on_stream<kvax_fs_fflush>>(kFflush),
    serve<on_stream<kvax_fs_feof>>(kFeof),
    serve<on_stream<kvax_fs_fgetc>>(kFgetc),
    serve<get_line>(kFgets),
    serve<put_byte>(kFputc),
    serve<put_text>(kFputs),
    serve<on_paths<Rename, kvax_fs_rename, &Rename::from, &Rename::to>>(kRename),
    serve<on_paths<PathRequest, kvax_fs_remove, &PathRequest::path>>(kRemove),
    serve<open_descriptor>(kOpen),
    serve<descriptor_transfer<Read, kvax_fs_read>>(kRead),
    serve<descriptor_transfer<Write, kvax_fs_write>>(kWrite),
    serve<close_descriptor>(kClose),
    serve<seek>(kLseek),
    serve<on_paths<Stat, kvax_fs_stat, &Stat::path, &Stat::status>>(kStat),
    serve<file_status>(kFstat),
    serve<on_paths<PathRequest, kvax_fs_unlink, &PathRequest::path>>(kUnlink),
    serve(kTruncate,
          [](Call& call, Truncate& request) -> std::optional<int32_t> {
            if (!given(call, request.path)) return std::nullopt;
            if (!open_to_programs(request.path)) return kFailed;
            return kvax_fs_truncate(request.path, request.length);
          }),
    serve(kMkdir,
          [](Call& call, MakeDirectory& request) -> std::optional<int32_t> {
            if (!given(call, request.path)) return std::nullopt;
            if (!open_to_programs(request.path)) return kFailed;
            return kvax_fs_mkdir(request.path, request.mode);
          }),
    serve<on_paths<PathRequest, kvax_fs_rmdir, &PathRequest::path>>(kRmdir),
    serve<open_listing>(kOpendir),
    serve<next_entry>(kReaddir),
    serve<close_listing>(kClosedir),
    serve<on_paths<Capacity, kvax_fs_statvfs, &Capacity::path, &Capacity::capacity>>(kStatvfs),
    plain<kvax_fs_get_errno_value>(kErrno),
};

}  // namespace

constexpr Family kFsFamily{KVAX_RM_FAMILY_FS, kvax_fs_dispatcher_req_priv};

}  // namespace pondrix
