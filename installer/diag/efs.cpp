#include "installer/diag/efs.h"

#include "installer/base/pc_file.h"
#include "installer/diag/exchange.h"

namespace wzk {
namespace {

enum EfsCommand : uint16_t {
  kOpen = 0x02,
  kClose = 0x03,
  kRead = 0x04,
  kWrite = 0x05,
  kUnlink = 0x08,
  kMakeFolder = 0x09,
  kRemoveFolder = 0x0A,
  kOpenFolder = 0x0B,
  kReadFolder = 0x0C,
  kCloseFolder = 0x0D,
  kStat = 0x0F,
  kDeviceInfo = 0x15,
};

// Where an answer has its errno: first, behind a handle, or behind a handle, an offset and a count.
constexpr size_t kPlainErrno = 4;
constexpr size_t kHandleField = 4;
constexpr size_t kOpenErrno = 8;
constexpr size_t kOffsetField = 8;
constexpr size_t kCountField = 12;
constexpr size_t kTransferErrno = 16;
constexpr size_t kReadDataField = 20;

constexpr int kEmptyPath = -2;
constexpr char kStatNotSent[] = "Error sending EFS2_DIAG_STAT_req";
constexpr char kNoEfsFrame[] = "  *** ERROR: cannot get frame from Diag port! ***";
constexpr char kMissingFolder[] = "Folder %s doesn't exists...";

Packet request(Fs fs, EfsCommand command) {
  return subsystem_request(static_cast<uint8_t>(fs), command);
}

// An exchange whose answer repeats the head and holds an errno.
class EfsExchange : public Exchange {
 public:
  EfsExchange(Channel* channel, const char* tag, size_t errno_field)
      : Exchange(channel, tag), errno_field_(errno_field) {}

  // An answer to something else is no answer, and gets the code of a missing one.
  int ask(const Packet& packet, const char* send_failure, int send_code,
          uint32_t limit_ms = kUsualAnswerMs) {
    if (const int code = run(packet, {send_failure, send_code, limit_ms, kNoEfsFrame})) return code;
    return answered(kSubsystemHeadSize, errno_field_ + 4) ? 0 : bad_answer(send_code - 1);
  }

  int module_errno() const { return signed32_at(answer(), errno_field_); }
  uint32_t field(size_t offset) const { return le32_at(answer(), offset); }

  void log_head() const {
    log(2, format("rsp->cmd_code: 0x%02X\nrsp->subsys_id: 0x%02X\n", answer()[0], answer()[1]));
    log(2, format("rsp->subsys_cmd_code: 0x%04X\n", le16_at(answer(), 2)));
  }
  void log_field(const char* pattern, size_t offset) const {
    log(2, format(pattern, field(offset)));
  }
  void log_errno() const { log_field("rsp->err: 0x%08X\n", errno_field_); }

 private:
  size_t errno_field_;
};

bool make_parent_folders(Channel* channel, const Exchange& opening, const std::string& path,
                         Fs fs) {
  int depth = 0;
  for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    opening.log(2, format("folder[%d] -> %s\n", depth++, folder.c_str()));
    if (!DiagFolderExists(channel, folder, fs) && DiagCreateFolder(channel, folder, fs) != 0) {
      opening.error(0, "Cannot create folder: " + folder);
      return false;
    }
    opening.log(2, format("pStart -> [%s]\n", path.c_str() + end + 1));
  }
  return true;
}

int close_handle(EfsExchange exchange, const Packet& packet, const char* send_failure) {
  if (const int code = exchange.ask(packet, send_failure, -2)) return code;
  exchange.log_head();
  exchange.log_errno();
  return exchange.module_errno();
}

}  // namespace

int DiagOpenFile(Channel* channel, const std::string& path, int flags, Fs fs, int& error) {
  constexpr int kCreateBits = 0x64;
  constexpr uint32_t kFileMode = 0444;
  error = 0;
  if (!channel) return kNoChannel;
  if (path.empty()) return kEmptyPath;

  EfsExchange exchange(channel, "DiagOpenFile", kOpenErrno);
  if ((flags & kCreateBits) == kCreateBits && !make_parent_folders(channel, exchange, path, fs)) {
    return -2;
  }
  const Packet packet =
      request(fs, kOpen).le32(static_cast<uint32_t>(flags)).le32(kFileMode).terminated(path);
  if (const int code = exchange.ask(packet, "Error sending EFS2_DIAG_OPEN_req", -4)) return code;
  exchange.log_head();
  exchange.log_field("rsp->fd: 0x%08X\n", kHandleField);
  exchange.log_errno();

  error = exchange.module_errno();
  const int handle = signed32_at(exchange.answer(), kHandleField);
  if (error == 0 && handle >= 0) return handle;
  if (flags == kOpenForReading && error == kNoSuchEntry) {
    exchange.log(0, format("File %s doesn't exists...", path.c_str()));
    return -6;
  }
  return exchange.error(-6,
                        format("Cannot open file %s on module - err:[%d]", path.c_str(), error));
}

int DiagCloseFile(Channel* channel, int handle, Fs fs) {
  return close_handle({channel, "DiagCloseFile", kPlainErrno},
                      request(fs, kClose).le32(static_cast<uint32_t>(handle)),
                      "Error sending EFS2_DIAG_CLOSE_req");
}

int DiagReadFile(Channel* channel, int handle, Fs fs, Bytes& content) {
  constexpr uint32_t kPiece = 516;
  constexpr uint32_t kAnswerMs = 5000;
  constexpr size_t kMaxFileSize = 256 << 20;  // More than the flash holds.
  EfsExchange exchange(channel, "DiagReadFile", kTransferErrno);
  content.clear();
  for (uint32_t count = kPiece; count == kPiece;) {
    const Packet packet = request(fs, kRead)
                              .le32(static_cast<uint32_t>(handle))
                              .le32(kPiece)
                              .le32(static_cast<uint32_t>(content.size()));
    if (const int code = exchange.ask(packet, kStatNotSent, -4, kAnswerMs)) return code;
    count = exchange.field(kCountField);
    const ByteSpan data = slice(exchange.answer(), kReadDataField, std::min(count, kPiece));
    if (exchange.module_errno() != 0 || data.size() != count || content.size() > kMaxFileSize) {
      return exchange.error(-6, format("Error reading from file - err(%d) - bytesRead: %d",
                                       exchange.module_errno(), static_cast<int>(count)));
    }
    content.insert(content.end(), data.begin(), data.end());
  }
  return 0;
}

int DiagReadFile(Channel* channel, int handle, Fs fs, const std::string& pc_path) {
  if (!channel) return kNoChannel;
  if (pc_path.empty()) return kEmptyPath;
  Bytes content;
  if (const int code = DiagReadFile(channel, handle, fs, content)) return code;
  if (writePcFile(content, pc_path) == 0) return 0;
  return Exchange(channel, "DiagReadFile")
      .error(-3, format("Cannot create file to collect data from module - (%s)", pc_path.c_str()));
}

int DiagWriteFile(Channel* channel, int handle, Fs fs, ByteSpan data) {
  constexpr size_t kPiece = 512;
  if (!channel) return kNoChannel;
  if (data.empty()) return -2;

  EfsExchange exchange(channel, "DiagWriteFile", kTransferErrno);
  for (uint32_t offset = 0; offset < data.size();) {
    const ByteSpan piece = slice(data, offset, kPiece);
    const Packet packet =
        request(fs, kWrite).le32(static_cast<uint32_t>(handle)).le32(offset).raw(piece);
    if (const int code = exchange.ask(packet, "Error sending EFS2_DIAG_WRITE_req", -3)) return code;
    const uint32_t written = exchange.field(kCountField);
    exchange.log(2, format("rsp->fileOffset: 0x%08X\trsp->bytesWritten: 0x%08X\n",
                           exchange.field(kOffsetField), written));
    if (exchange.module_errno() != 0 || written == 0 || written > piece.size()) {
      return exchange.error(
          -5, format("ERROR: writing to module file - err(%d)", exchange.module_errno()));
    }
    offset += written;
  }
  return 0;
}

int DiagUnlinkFile(Channel* channel, const std::string& path, Fs fs) {
  if (!channel) return kNoChannel;
  if (path.empty()) return kEmptyPath;
  EfsExchange exchange(channel, "DiagUnlinkFile", kPlainErrno);
  const Packet packet = request(fs, kUnlink).terminated(path);
  if (const int code = exchange.ask(packet, "Error sending EFS2_DIAG_UNLINK_req", -3)) return code;
  const int error = exchange.module_errno();
  if (error == 0) return 0;
  return exchange.error(error,
                        format("somenthing went worng in EFS2_DIAG_UNLINK - err(%d)", error));
}

int DiagCreateFolder(Channel* channel, const std::string& path, Fs fs) {
  constexpr uint16_t kFolderMode = 0777;
  if (!channel) return kNoChannel;
  if (path.empty()) return kEmptyPath;
  EfsExchange exchange(channel, "DiagCreateFolder", kPlainErrno);
  const Packet packet = request(fs, kMakeFolder).le16(kFolderMode).terminated(path);
  if (const int code = exchange.ask(packet, kStatNotSent, -3)) return code;
  const int error = exchange.module_errno();
  if (error == 0) return 0;
  return exchange.error(-5,
                        format("somenthing went worng in EFS2_DIAG_MKDIR_rsp - err(%d)", error));
}

int DiagRmDir(Channel* channel, const std::string& path, Fs fs) {
  EfsExchange exchange(channel, "DiagRmDir", kPlainErrno);
  const Packet packet = request(fs, kRemoveFolder).terminated(path);
  if (const int code = exchange.ask(packet, "Error sending EFS2_DIAG_RMDIR_req", -3)) return code;
  exchange.log(2, format("rsp->subsys_cmd_code: 0x%04X\n\n", le16_at(exchange.answer(), 2)));
  const int error = exchange.module_errno();
  if (error == kNoSuchEntry) {
    exchange.log(0, format(kMissingFolder, path.c_str()));
  } else if (error != 0) {
    exchange.error(0, format("Cannot remove folder %s on module - err:[%d]", path.c_str(), error));
  }
  return error;
}

bool DiagFolderExists(Channel* channel, const std::string& path, Fs fs) {
  EfsExchange exchange(channel, "DiagFolderExists", kPlainErrno);
  if (path.empty() || exchange.ask(request(fs, kStat).terminated(path), kStatNotSent, -3) != 0) {
    return true;
  }
  const int error = exchange.module_errno();
  if (error != 0 && error != kNoSuchEntry) {
    exchange.error(0, format("somenthing went worng in EFS2_DIAG_STAT - err(%d)", error));
  }
  return error == 0;
}

uint32_t DiagOpenDir(Channel* channel, const std::string& path, Fs fs, int& error) {
  constexpr int kTooManyOpenFolders = 0x40000007;
  error = 0;
  EfsExchange exchange(channel, "DiagOpenDir", kOpenErrno);
  const Packet packet = request(fs, kOpenFolder).terminated(path);
  if (exchange.ask(packet, "Error sending EFS2_DIAG_OPENDIR_req", -2) != 0) return 0;
  exchange.log_head();
  exchange.log_field("rsp->dirp: 0x%08X\n", kHandleField);
  exchange.log_errno();

  error = exchange.module_errno();
  if (error == 0) return exchange.field(kHandleField);
  if (error == kNoSuchEntry) {
    exchange.log(0, format(kMissingFolder, path.c_str()));
    return 0;
  }
  const char* const pattern =
      error == kTooManyOpenFolders
          ? "Cannot open folder %s on module - err:[0x%08X] - FS_DIAG_TOO_MANY_OPEN_DIRS"
          : "Cannot open folder %s on module - err:[0x%08X]";
  exchange.error(0, format(pattern, path.c_str(), error));
  return 0;
}

int DiagReadDir(Channel* channel, Fs fs, uint32_t handle, int sequence, EfsDirEntry& entry) {
  constexpr size_t kSequenceField = 8;
  constexpr size_t kErrnoField = 12;
  constexpr size_t kTypeField = 16;
  constexpr size_t kNameField = 40;
  constexpr size_t kMaxNameLength = 1023;
  static constexpr struct {
    size_t offset;
    uint32_t EfsDirEntry::*member;
    const char* pattern;
  } kAttributes[] = {
      {20, &EfsDirEntry::mode, "rsp->mode: 0x%08X\n"},
      {24, &EfsDirEntry::size, "rsp->size: 0x%08X\n"},
      {28, &EfsDirEntry::atime, "rsp->atime: 0x%08X\n"},
      {32, &EfsDirEntry::mtime, "rsp->mtime: 0x%08X\n"},
      {36, &EfsDirEntry::ctime, "rsp->ctime: 0x%08X\n"},
  };

  entry = {};
  EfsExchange exchange(channel, "DiagReadDir", kErrnoField);
  const Packet packet = request(fs, kReadFolder).le32(handle).le32(static_cast<uint32_t>(sequence));
  if (const int code = exchange.ask(packet, "Error sending EFS2_DIAG_READDIR_req", -2)) return code;
  exchange.log_head();
  exchange.log_field("rsp->dirp: 0x%08X\n", kHandleField);
  exchange.log_field("rsp->sequence_number: 0x%08X\n", kSequenceField);
  exchange.log_errno();
  if (const int error = exchange.module_errno()) return error;
  if (exchange.answer().size() < kNameField) return exchange.bad_answer(-3);

  exchange.log_field("rsp->entry_type: 0x%08X\n", kTypeField);
  entry.type = EntryType{signed32_at(exchange.answer(), kTypeField)};
  for (const auto& attribute : kAttributes) {
    exchange.log_field(attribute.pattern, attribute.offset);
    entry.*attribute.member = exchange.field(attribute.offset);
  }
  const std::string name = text_at(exchange.answer(), kNameField);
  if (name.size() > kMaxNameLength) return exchange.error(-4, "entry name buffer is too small!");
  exchange.log(2, format("rsp->entry_name: [%s]\n", name.c_str()));
  entry.name = name;
  return 0;
}

int DiagCloseDir(Channel* channel, uint32_t handle, Fs fs) {
  return close_handle({channel, "DiagCloseDir", kPlainErrno},
                      request(fs, kCloseFolder).le32(handle),
                      "Error sending EFS2_DIAG_CLOSEDIR_req");
}

int DiagDevInfo(Channel* channel, FlashInfo& info) {
  constexpr size_t kFirstWord = 8;
  constexpr size_t kTypeField = 32;
  constexpr size_t kNameField = 33;
  constexpr size_t kMaxNameLength = 127;

  Exchange exchange(channel, "DiagDevInfo");
  if (const int code =
          exchange.run(request(Fs::kModem, kDeviceInfo),
                       {"Error sending EFS2_DIAG_DEV_INFO_req", -2, kSlowAnswerMs, kNoEfsFrame})) {
    return code;
  }
  if (!exchange.answered(1, kNameField)) return exchange.bad_answer(-4);

  const ByteSpan answer = exchange.answer();
  const auto word = [&](size_t index) { return le32_at(answer, kFirstWord + 4 * index); };
  info = {word(0),
          word(1),
          word(2),
          word(3),
          word(4),
          word(5),
          answer[kTypeField],
          text_at(answer, kNameField)};
  if (info.device_name.size() > kMaxNameLength) {
    info.device_name.resize(kMaxNameLength);
    exchange.warning(0, "*** WARNING: devie name has been truncated! ***");
  }
  return 0;
}

}  // namespace wzk
