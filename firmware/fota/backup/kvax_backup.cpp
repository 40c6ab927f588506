#include "fota/backup/kvax_backup.h"

#include <cstring>

#include "fota/backup/backup_partition.h"
#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "kvax/os/sync.h"
#include "kvax/os/vector.h"
#include "kvax/trace/trace.h"
#include "util/bytes.h"
#include "util/crc32_msb.h"

KVAX_TRACE_SOURCE("kvax_backup", KVAX_TRACE_MODULE_BACKUP);

struct KVAX_BACKUP {
  KVAX_IND_CALLBACK callback;
  void* context;
};

namespace fota::backup {
namespace {

using kvax::ScopedLock;

constexpr int32_t kSuccess = 1;
constexpr int32_t kFailure = 0;
constexpr int32_t kBadArguments = -1;

constexpr char kEnabled = '1';
constexpr char kDisabled = '0';
constexpr const char* kEnableFolder = "/m2m";
constexpr uint16_t kFolderMode = 0660;
constexpr uint32_t kPieceSize = 1024;

constexpr char kMagic[] = "M2M_VARLO_PONDRIX";

struct Service {
  kvax::StaticMutex mutex;  // Guards the rest.
  bool busy = false;
  kvax::Vector<KVAX_BACKUP_HANDLE> handles;
  bool enable_read = false;
  uint8_t enabled = 0;
};

constinit Service service;

// Takes the service for one operation, or refuses at once.
class Operation {
 public:
  explicit Operation(KVAX_BACKUP_HANDLE handle) {
    const ScopedLock lock(service.mutex);
    const bool known = handle && service.handles.find_if([&](auto each) { return each == handle; });
    if (!known) return;
    if (service.busy) {
      KVAX_TRACE_ERROR("Handle in use");
      return;
    }
    held_ = service.busy = true;
  }
  ~Operation() {
    if (!held_) return;
    const ScopedLock lock(service.mutex);
    service.busy = false;
  }
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

bool write_enable_file(char value) {
  kvax::fs::File file(kBackupEnablePath, kvax::fs::kOverwrite);
  if (!file) {
    KVAX_TRACE_ERROR("Impossible to open %s file", kBackupEnablePath);
    return false;
  }
  if (!file.write(std::string_view(&value, 1)) || !file.close()) {
    KVAX_TRACE_ERROR("Impossible to write data on %s", kBackupEnablePath);
    return false;
  }
  return true;
}

void reset_service() {
  KVAX_TRACE_LOG("Resetting file %s", kBackupEnablePath);
  if (!kvax::fs::is_directory(kEnableFolder)) kvax_fs_mkdir(kEnableFolder, kFolderMode);
  kvax_fs_remove(kBackupEnablePath);
  if (!write_enable_file(kDisabled)) {
    KVAX_TRACE_ERROR("Impossible to create %s file", kBackupEnablePath);
  }
  erase_backup();
  service.enabled = 0;
  KVAX_TRACE_LOG("File %s resetted", kBackupEnablePath);
}

void read_enable_once() {
  if (std::exchange(service.enable_read, true)) return;
  KVAX_TRACE_LOG("Verifying file %s", kBackupEnablePath);
  if (!kvax::fs::exists(kBackupEnablePath)) {
    KVAX_TRACE_LOG("File %s doesn't exist", kBackupEnablePath);
    reset_service();
    return;
  }
  uint8_t first = 0;
  kvax::fs::File file(kBackupEnablePath);
  const auto read = file.read({&first, 1});
  if (!read || read->size() != 1 || (first != kEnabled && first != kDisabled)) {
    KVAX_TRACE_ERROR("Impossible to read %s or bad data", kBackupEnablePath);
    file.close();
    reset_service();
    return;
  }
  service.enabled = first == kEnabled;
}

// The stored program, read through once: whether it is whole, and what it is.
struct StoredCopy {
  bool valid = false;
  uint32_t size = 0;
  KVAX_BACKUP_CRC crc{};
};

// Nothing beyond what the partition holds and the stored size announces is read.
StoredCopy read_stored_copy(BlockReader& reader) {
  StoredCopy copy;
  const auto first = reader.block(0);
  if (!first) return copy;
  // The copy's header, as the writer lays it: size, then the two check values.
  util::ByteReader fields(*first);
  copy.size = fields.le32().value_or(0);
  copy.crc.header = fields.le32().value_or(0);
  copy.crc.code = fields.le32().value_or(0);
  KVAX_TRACE_LOG("####### CRC code Nand 0x%x", copy.crc.code);
  KVAX_TRACE_LOG("####### CRC header Nand 0x%x", copy.crc.header);
  KVAX_TRACE_LOG("####### Size Nand %d", static_cast<int>(copy.size));
  if (copy.size < kProgramHeaderSize || copy.size > reader.capacity()) return copy;

  uint8_t header[kProgramHeaderSize];
  std::memcpy(header, first->data() + kCopyHeaderSize, sizeof header);
  const uint32_t header_code = util::le32_at(header, kCodeCrcOffset);
  const uint32_t header_own = util::le32_at(header, kHeaderCrcOffset);
  const uint32_t computed = program_header_crc(header);
  KVAX_TRACE_LOG("####### CRC code Preamb 0x%x", header_code);
  KVAX_TRACE_LOG("####### CRC header Preamb 0x%x", header_own);
  KVAX_TRACE_LOG("####### CRC header Calc 0x%x", computed);
  if (copy.crc.header != header_own || header_own != computed || copy.crc.code != header_code) {
    KVAX_TRACE_ERROR("####### different CRCs #######");
    return copy;
  }

  uint32_t crc = program_crc_seed();
  const auto covered = reader.for_each_piece(
      kCopyHeaderSize + kProgramHeaderSize, copy.size - kProgramHeaderSize, kPieceSize,
      [&](util::Bytes piece) { crc = util::crc32_msb(crc, piece); });
  KVAX_TRACE_LOG("####### CRC Code Calc 0x%x", crc);
  copy.valid = covered == copy.size - kProgramHeaderSize && crc == header_code;
  if (copy.valid) KVAX_TRACE_LOG("####### Valid File in NAND");
  return copy;
}

bool stream_file(kvax::fs::File& file, BlockWriter& writer, uint32_t size) {
  uint8_t piece[kPieceSize];
  const uint32_t piece_size = std::min(kPieceSize, writer.block_size());
  uint32_t streamed = 0;
  for (;;) {
    const auto read = file.read({piece, piece_size});
    if (!read) return false;
    if (read->empty()) break;
    if (!writer.write(*read)) return false;
    streamed += static_cast<uint32_t>(read->size());
  }
  return streamed == size && writer.finish();
}

bool restore_into(kvax::fs::Replacement& file, BlockReader& reader, uint32_t size) {
  uint32_t written = 0;
  const uint32_t covered =
      reader.for_each_piece(kCopyHeaderSize, size, kPieceSize, [&](util::Bytes piece) {
        if (file.write(piece)) {
          KVAX_TRACE_DEBUG("Chunk written correctly");
          written += piece.size();
        }
      });
  KVAX_TRACE_LOG("Sizes: N: %d - T: %d  - W: %d", static_cast<int>(size), static_cast<int>(covered),
                 static_cast<int>(written));
  return covered == size && written == size;
}

}  // namespace

uint32_t program_crc_seed() {
  return util::crc32_msb(0, {reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic});
}

uint32_t program_header_crc(const uint8_t (&header)[kProgramHeaderSize]) {
  uint8_t copy[kProgramHeaderSize];
  std::memcpy(copy, header, sizeof copy);
  std::memset(copy + kHeaderCrcOffset, 0, sizeof(uint32_t));
  return util::crc32_msb(program_crc_seed(), copy);
}

}  // namespace fota::backup

using namespace fota::backup;

int32_t kvax_backup_init(KVAX_BACKUP_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
  if (!handle) return kBadArguments;
  *handle = nullptr;
  const ScopedLock lock(service.mutex);
  if (service.handles.empty()) KVAX_TRACE_LOG("Creating internal handle");
  read_enable_once();
  auto made = kvax::try_make_unique<KVAX_BACKUP>(callback, context);
  if (!made) {
    KVAX_TRACE_ERROR("Impossible to create handle");
    return kFailure;
  }
  if (!service.handles.push_back(made.get())) {
    KVAX_TRACE_ERROR("Impossible to add handle");
    return kFailure;
  }
  *handle = made.release();
  return kSuccess;
}

int32_t kvax_backup_deinit(KVAX_BACKUP_HANDLE handle) {
  KVAX_TRACE_LOG("Removing handle 0x%x",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  if (!handle) {
    KVAX_TRACE_ERROR("BAD handle 0x%x", 0u);
    return kFailure;
  }
  const ScopedLock lock(service.mutex);
  if (service.handles.erase_if([&](auto each) { return each == handle; }) == 0) return kSuccess;
  kvax::HeapDeleter{}(handle);
  if (service.handles.empty()) service.handles = {};
  return kSuccess;
}

int32_t kvax_backup_get_enable(KVAX_BACKUP_HANDLE handle, uint8_t* enable) {
  if (!handle || !enable) return kBadArguments;
  const Operation operation(handle);
  if (!operation) return kFailure;
  const ScopedLock lock(service.mutex);
  *enable = service.enabled;
  return kSuccess;
}

int32_t kvax_backup_enable(KVAX_BACKUP_HANDLE handle, uint8_t enable) {
  const Operation operation(handle);
  if (!operation) return kFailure;
  if (!enable) erase_backup();
  if (!write_enable_file(enable ? kEnabled : kDisabled)) return kFailure;
  const ScopedLock lock(service.mutex);
  service.enabled = enable ? 1 : 0;
  return kSuccess;
}

int32_t kvax_backup_check(KVAX_BACKUP_HANDLE handle, const KVAX_BACKUP_CRC* expected,
                          uint32_t expected_size, uint8_t* same) {
  const Operation operation(handle);
  if (!operation || !service.enabled) return kFailure;
  BlockReader reader;
  if (!reader) {
    KVAX_TRACE_ERROR("####### NO MEMORY #######");
    return kFailure;
  }
  const StoredCopy copy = read_stored_copy(reader);
  if (!copy.valid) return kFailure;
  if (expected && same) {
    *same = copy.size == expected_size && copy.crc.header == expected->header &&
            copy.crc.code == expected->code;
  }
  return kSuccess;
}

int32_t kvax_backup_store(KVAX_BACKUP_HANDLE handle, const char* path, const KVAX_BACKUP_CRC* crc,
                          uint32_t size) {
  if (!handle || !path || !crc || size == 0) {
    KVAX_TRACE_ERROR("Impossible to store, Bad Arguments");
    return kBadArguments;
  }
  const Operation operation(handle);
  if (!operation) return kFailure;
  kvax::fs::File file(path);
  if (!file || file.size() != size) {
    KVAX_TRACE_ERROR("Impossible to open file - %s", path);
    return kFailure;
  }
  BlockWriter writer;
  if (!writer || size > writer.capacity() || !writer.write_header(size, *crc) ||
      !stream_file(file, writer, size)) {
    KVAX_TRACE_ERROR("Impossible to write in nand - %d", static_cast<int>(size));
    return kFailure;
  }
  return kSuccess;
}

int32_t kvax_backup_restore(KVAX_BACKUP_HANDLE handle, const char* path) {
  if (!handle || !path) {
    KVAX_TRACE_ERROR("Impossible to restore, Bad Arguments");
    return kBadArguments;
  }
  const Operation operation(handle);
  if (!operation) return kFailure;
  BlockReader reader;
  const auto first = reader ? reader.block(0) : std::nullopt;
  if (!first) return kFailure;
  const uint32_t size = util::le32_at(*first, 0);
  if (size == 0 || size > reader.capacity()) return kFailure;
  kvax::fs::Replacement file(path);
  if (!restore_into(file, reader, size) || !file.commit()) return kFailure;
  KVAX_TRACE_LOG("File written correctly");
  return kSuccess;
}
