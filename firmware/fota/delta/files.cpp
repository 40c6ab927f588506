#include "fota/delta/files.h"

#include <utility>

namespace fota::delta {

using flag::kLogFiles;

Path::Path(std::string_view folder, std::string_view name, std::string_view suffix) {
  const bool separate = !folder.empty() && !folder.ends_with('/') && !name.starts_with('/');
  util::ByteWriter out({reinterpret_cast<uint8_t*>(text_.data()), kMaxLength});
  out.text(folder).text(separate ? "/" : "").text(name).text(suffix);
  if (!out.ok() || name.empty()) text_ = {};
}

Status File::open(const Path& path, OpenMode mode) {
  const Status status = engine_.port.QX_OpenFile(path.c_str(), mode, handle_);
  if (!ok(status)) handle_ = kNoFile;
  mode_ = mode;
  engine_.log(kLogFiles, "Tolvane: QX_OpenFile path %s, wFlag 0x%08x, handle 0x%08x ret value %d\n",
              path.c_str(), static_cast<uint32_t>(mode), handle_, code(status));
  return status;
}

Status File::close() {
  if (!is_open()) return Status::kOk;
  const Status synced = mode_ == OpenMode::kRead ? Status::kOk : sync();
  engine_.log(kLogFiles, "Tolvane: QX_CloseFile handle 0x%08x\n", handle_);
  QX_TRY(engine_.port.QX_CloseFile(std::exchange(handle_, kNoFile)));
  return synced;
}

Status File::read(uint32_t offset, MutableBytes out) {
  const Status status = engine_.port.QX_ReadFile(handle_, offset, out);
  if (engine_.has_flag(kLogFiles)) {
    engine_.trace(
        "Tolvane: QX_ReadFile handle 0x%08x, position 0x%llx, dwSize 0x%08x, ret 0x%08x, "
        "signature 0x%08x\n",
        handle_, llu(offset), size32(out), code(status), engine_.signature(out));
  }
  return status;
}

Status File::write(uint32_t offset, Bytes data) {
  const Status status = engine_.port.QX_WriteFile(handle_, offset, data);
  if (engine_.has_flag(kLogFiles)) {
    engine_.trace(
        "Tolvane: QX_WriteFile handle 0x%08x, pos 0x%llx, dwSize 0x%08x ret 0x%08x "
        "signature 0x%08x\n",
        handle_, llu(offset), size32(data), code(status), engine_.signature(data));
  }
  return status;
}

Status File::write_and_sync(uint32_t offset, Bytes data) {
  if (engine_.has_flag(kLogFiles)) {
    engine_.trace(
        "Tolvane: QX_WriteFile (sync) handle 0x%08x, pos 0x%08x, dwSize 0x%08x signature 0x%08x\n",
        handle_, offset, size32(data), engine_.signature(data));
  }
  QX_TRY(engine_.port.QX_WriteFile(handle_, offset, data));
  return sync();
}

Status File::sync() {
  engine_.log(kLogFiles, "Tolvane: QX_SyncFile handle 0x%08x\n", handle_);
  return engine_.port.QX_SyncFile(handle_);
}

Status File::get_size(uint64_t& size) {
  QX_TRY(engine_.port.QX_GetFileSize(handle_, size));
  engine_.log(kLogFiles, "Tolvane: QX_GetFileSize handle 0x%08x, size 0x%llx\n", handle_,
              llu(size));
  return Status::kOk;
}

Status File::resize(uint64_t size) {
  engine_.log(kLogFiles, "Tolvane: QX_ResizeFile handle 0x%08x, size 0x%llx\n", handle_, llu(size));
  return engine_.port.QX_ResizeFile(handle_, size);
}

bool Files::exists(const Path& path) const { return ok(File(engine_).open(path, OpenMode::kRead)); }

Status Files::replace(const Path& path, Bytes contents) const {
  const Path temporary = path.temporary();
  File file(engine_);
  QX_TRY(file.open(temporary, OpenMode::kReadWrite));
  QX_TRY(file.write(0, contents));
  QX_TRY(file.resize(contents.size()));
  QX_TRY(file.close());
  return move(temporary, path);
}

Status Files::copy(const Path& from, const Path& to) const {
  engine_.log(kLogFiles, "Tolvane: QX_CopyFile from %s to %s\n", from.c_str(), to.c_str());
  return engine_.port.QX_CopyFile(from.c_str(), to.c_str());
}

Status Files::move(const Path& from, const Path& to) const {
  engine_.log(kLogFiles, "Tolvane: QX_MoveFile from %s to %s\n", from.c_str(), to.c_str());
  return engine_.port.QX_MoveFile(from.c_str(), to.c_str());
}

Status Files::remove(const Path& path) const {
  if (!exists(path)) return Status::kOk;
  engine_.log(kLogFiles, "Tolvane: QX_DeleteFile %s\n", path.c_str());
  return engine_.port.QX_DeleteFile(path.c_str());
}

Status Files::link(const Path& path, const char* reference) const {
  engine_.log(kLogFiles, "Tolvane: QX_Link link %s reference %s\n", path.c_str(), reference);
  return engine_.port.QX_Link(path.c_str(), reference);
}

Status Files::unlink(const Path& path) const {
  engine_.log(kLogFiles, "Tolvane: QX_Unlink %s\n", path.c_str());
  return engine_.port.QX_Unlink(path.c_str());
}

Status Files::create_folder(const Path& path) const {
  engine_.log(kLogFiles, "Tolvane: QX_CreateFolder %s\n", path.c_str());
  return engine_.port.QX_CreateFolder(path.c_str());
}

Status Files::delete_folder(const Path& path) const {
  engine_.log(kLogFiles, "Tolvane: QX_DeleteFolder %s\n", path.c_str());
  return engine_.port.QX_DeleteFolder(path.c_str());
}

Status Files::set_attributes(const Path& path, const char* attributes) const {
  if (!attributes) return Status::kOk;
  const Bytes bytes = util::as_bytes(attributes);
  engine_.log(kLogFiles, "Tolvane: QX_SetFileAttributes %s size 0x%08x\n", path.c_str(),
              size32(bytes));
  return engine_.port.QX_SetFileAttributes(path.c_str(), bytes);
}

Status Files::free_space(const char* partition, uint64_t& space) const {
  QX_TRY(engine_.port.QX_GetAvailableFreeSpace(partition, space));
  engine_.log(kLogFiles,
              "Tolvane: QX_GetAvailableFreeSpace partition_name %s, available_flash_size 0x%llx\n",
              partition, llu(space));
  return Status::kOk;
}

Status Files::sync_all(const char* partition) const {
  engine_.log(kLogFiles, "Tolvane: QX_SyncAll for %s\n", partition);
  return engine_.port.QX_SyncAll(partition);
}

}  // namespace fota::delta
