#include "atp/commands/file_commands.h"

#include <cstring>
#include <utility>

#include "atp/commands/raw_transfer.h"
#include "atp/commands/upload.h"
#include "kvax/ati/instances.h"
#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "kvax/secure_ms/storage.h"
#include "kvax/trace/trace.h"
#include "util/scope_exit.h"

KVAX_TRACE_SOURCE("atp_write", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

using kvax::fs::Path;

constexpr size_t kMaxPiece = 127;
constexpr uint32_t kPauseAfterPieceMs = 20;
constexpr uint16_t kFolderMode = 0660;

// Room for the longest name and all that a listing puts around it.
using ListingLine = util::FixedText<Path::capacity() + 32>;

// The file in pieces of at most kMaxPiece bytes, each ending at a newline when there is one. Any
// byte may come, a NUL too.
class PieceReader {
 public:
  explicit PieceReader(KVAX_FS_FILE* file) : file_(file) {}

  // Empty at the end of the file, or when it cannot be read.
  std::string_view next() {
    held_ -= taken_;
    std::memmove(buffer_, buffer_ + taken_, held_);
    held_ += kvax_fs_fread(buffer_ + held_, 1, sizeof buffer_ - held_, file_);
    const std::string_view held(buffer_, held_);
    const size_t newline = held.find('\n');
    taken_ = newline == std::string_view::npos ? held_ : newline + 1;
    return held.substr(0, taken_);
  }

  bool at_end() const { return kvax_fs_feof(file_) != 0; }

 private:
  KVAX_FS_FILE* file_;
  char buffer_[kMaxPiece];
  size_t held_ = 0;
  size_t taken_ = 0;
};

bool read_file_M2MREAD(Command command, const char* path) {
  KVAX_FS_FILE* file = kvax_fs_fopen(path, "r");
  if (!file) {
    KVAX_TRACE_ERROR("fopen fail");
    return false;
  }
  const util::ScopeExit close([file] { kvax_fs_fclose(file); });
  PieceReader pieces(file);
  for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    if (!command.reply(piece)) return false;
    kvax::sleep_ms(kPauseAfterPieceMs);
  }
  return pieces.at_end();
}

// Empty for an entry that is not shown.
ListingLine describe_entry(std::string_view folder, std::string_view name) {
  ListingLine line;
  if (folder == "/" && (name == "." || name == "..")) return line;
  Path path(folder);
  KVAX_FS_STAT status;
  if (!path.append(folder.ends_with('/') ? "" : "/") || !path.append(name) ||
      kvax_fs_stat(path.c_str(), &status) != 0) {
    KVAX_TRACE_ERROR("unexpected stat error");
  } else if ((status.mode & KVAX_S_IFDIR) != 0) {
    line.appendf("#M2MLIST: <%s>", name.data());
  } else if ((status.mode & KVAX_S_IFREG) != 0) {
    line.appendf("#M2MLIST: \"%s\",%d", name.data(), static_cast<int>(status.size));
  }
  return line;
}

bool list_folder(Command command, const char* path) {
  KVAX_FS_DIR* folder = kvax_fs_opendir(path);
  if (!folder) {
    KVAX_TRACE_ERROR("opendir fail");
    return false;
  }
  const util::ScopeExit close([folder] { kvax_fs_closedir(folder); });
  while (const KVAX_FS_DIRENT* entry = kvax_fs_readdir(folder)) {
    const ListingLine line = describe_entry(path, entry->name);
    if (!line.empty() && !command.reply(line.c_str())) return false;
  }
  KVAX_FS_STATVFS capacity;
  if (kvax_fs_statvfs("/", &capacity) != 0) return true;
  return command.replyf("#M2MLIST: free bytes: %d",
                        static_cast<int>(capacity.free_blocks * capacity.fragment_size));
}

bool delete_file_M2MDEL(Command, const char* path) {
  return forget_program(path) && kvax_fs_remove(path) == 0;
}

bool make_folder(Command, const char* path) { return kvax_fs_mkdir(path, kFolderMode) == 0; }

bool remove_folder(Command, const char* path) {
  if (kvax_fs_rmdir(path) == 0) return true;
  KVAX_TRACE_ERROR("rmdir fail, errno %d", static_cast<int>(kvax_fs_get_errno_value()));
  return false;
}

}  // namespace

// The secure storage's files are the firmware's. Code inside the module that talks to the parser,
// as a program may, reaches them by no file command; a host on its port still does.
bool may_reach(Command command, const char* path) {
  return !kvax::ati::drives_instance(command.instance) || !kvax::secure_ms::reaches_storage(path);
}

namespace {

// The handler of a command whose one parameter is a path.
template <bool (*kAction)(Command, const char*)>
Result with_path(Command command) {
  if (command.type() != KVAX_ATP_CMD_SET || command.item_count() != 1) return kError;
  Path path;
  if (!path.assign(delete_quote_from_file(command.item(0))) || path.empty()) return kError;
  if (!may_reach(command, path.c_str())) return kError;
  return kAction(command, path.c_str()) ? kOk : kError;
}

Result M2MListCallback(Command command) {
  if (command.type() != KVAX_ATP_CMD_EXEC) return with_path<list_folder>(command);
  return list_folder(command, kProgramFolder.data()) ? kOk : kError;
}

template <Handler kHandler>
Result with_test_form(Command command) {
  return command.type() == KVAX_ATP_CMD_TEST ? kOk : kHandler(command);
}

constexpr AtCommand kFileCommands[] = {
    {"#M2MDEL", with_test_form<with_path<delete_file_M2MDEL>>},
    {"#M2MLIST", with_test_form<M2MListCallback>},
    {"#M2MMKDIR", with_test_form<with_path<make_folder>>},
    {"#M2MRMDIR", with_test_form<with_path<remove_folder>>},
    {"#M2MREAD", with_test_form<with_path<read_file_M2MREAD>>},
    {"#M2MWRITE", with_test_form<M2MWriteCmdSetCallbk>},
};

}  // namespace
}  // namespace atp

bool atp_write_register(KVAX_ATP_HANDLE handle, atp::Module* module, uint16_t flags) {
  bool all = atp_write_busy();
  for (const atp::AtCommand& command : atp::kFileCommands) {
    all &= atptask_register_command(handle, command.name, flags, command.handler, nullptr,
                                    module) == KVAX_SUCCESS;
  }
  return all;
}
