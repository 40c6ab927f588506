// Secure storage: items in files under "SDA", signed and mostly encrypted by the secure
// application with a storage key that it alone can unwrap.
#include "kvax/secure_ms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fota/factory/saved_files.h"
#include "kvax/crypto.h"
#include "kvax/crypto/context.h"
#include "kvax/crypto/tee_cmd.h"
#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/os/vector.h"
#include "kvax/secure_ms/item.h"
#include "kvax/secure_ms/storage.h"
#include "kvax/trace/trace.h"

// Keeps numbered items as signed images in memory, one list per directory, and mirrors them to
// files, apart from user file 0, which stays in memory. Opening a handle first initialises the
// module if needed: the storage key is imported or generated, then the system levels are loaded in
// order and, if none is broken, the user directories. A write or delete through a handle changes
// memory first and reaches the file system when that handle closes. Calls that work on handles and
// records run under storage_mutex, and the helpers beneath them expect it to be held already.
KVAX_TRACE_SOURCE("kvax_secure_ms", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::secure_ms {
namespace {

using crypto::SecureMsProgram;
using crypto::SecureMsTag;

constexpr const char* kRoot = "SDA";
// The index in this table is the directory number used throughout: 0 to 2 are the levels of the
// system file, 3 to 14 are user files 0 to 11. User file 4, for instance, is directory 4 +
// kFirstUserDirectory = 7, the folder USD4. Reordering the entries would detach stored files from
// their numbers.
constexpr const char* kDirectories[] = {"TSD",  "CSD",  "OSD",  "USD0",  "USD1",
                                        "USD2", "USD3", "USD4", "USD5",  "USD6",
                                        "USD7", "USD8", "USD9", "USD10", "USD11"};
constexpr size_t kDirectoryCount = std::size(kDirectories);
constexpr size_t kLevels = 3;
constexpr size_t kMemoryOnly = 3;  // user file 0
constexpr size_t kFirstUserDirectory = 3;
constexpr int32_t kSystemFile = KVAX_SECURE_MS_SYSTEM_FILE;
constexpr uint16_t kStorageKeyItem = 1;
constexpr uint16_t kLevelSignatureItem = 2;
constexpr uint32_t kStorageKeyBits = 256;
// The PLAIN flag matters here: level_state() and load_storage_key() take the data straight from
// the image, and the key blob has to be readable before there is a key to decrypt anything with.
constexpr uint16_t kSystemItemFlags = KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_ADMIN |
                                      KVAX_SECURE_MS_WRITE_ONCE | KVAX_SECURE_MS_KEY |
                                      KVAX_SECURE_MS_PLAIN;
// Misses in a row before comparing is refused: after four of them the fifth call fails without
// looking at the data.
constexpr uint8_t kMostCompares = 4;
// The longest path built from the table is "SDA/USD11/65535", 15 characters and a terminator, so
// 32 leaves room to spare.
constexpr size_t kPathSize = 32;
constexpr uint16_t kFolderMode = 0755;
constexpr size_t kSignatureDigest = KVAX_CRYPTO_ALGO_SHA256;

// State of a change in progress on a record. While any bit is set, may_open() turns away readers
// and writers alike.
enum WriteFlag : uint8_t { kOpenForWriting = 0x01, kModified = 0x02, kDeleted = 0x04 };

// The accessors dereference read_header() without a check, so a record may join a directory only
// after its header has been parsed or written: the loader tests it and new_record() writes it.
struct SecureMsRecord {
  uint16_t id() const { return read_header(image.span())->id; }
  ItemHeader header() const { return *read_header(image.span()); }
  util::Bytes data() const { return image.span().subspan(kItemHeaderEnd, header().length); }

  uint8_t write_flags = 0;
  // Number of open reading handles; a writer is admitted only at zero.
  uint8_t readers = 0;
  // Misses since the last match, shared by all handles on the record rather than counted per
  // handle.
  uint8_t compare_counter = 0;
  bool written = false;  // False for an item that was created and has no data yet.
  // The exact content of the item's file: the signature in the first kSignatureSize bytes, the
  // header fields up to kItemHeaderEnd, then the data. Encrypted data stay encrypted here and are
  // deciphered only into a reader's buffer.
  Buffer image;
};

// Records are held by pointer so that their addresses survive growth of the vector; open handles
// keep raw pointers to them.
struct Directory {
  Vector<UniquePtr<SecureMsRecord>> records;
  // Set once the folder has been scanned, even if it was empty or absent. While it is false, a
  // missing record does not prove that there is no file.
  bool loaded = false;
};

struct Storage {
  Directory directories[kDirectoryCount];
  KVAX_CRYPTO_HANDLE key = nullptr;  // The storage key, unwrapped inside the secure application.
  // Set when the storage key works, not when all the files were good.
  bool ready = false;
  // Handles of all directories together; removing whole directories needs it to be zero.
  uint32_t open_count = 0;
  // The system level now in use. Levels below it are locked, and new system items go into this
  // one.
  uint8_t level = 0;
  // Last failure that has no handle to carry it, such as a refused open. Failures on an open
  // handle go to the handle's own error word.
  int32_t error = 0;
};

Storage storage;
// Held for the whole of each call, so that records and the open count change one call at a time.
StaticMutex storage_mutex;

}  // namespace
}  // namespace kvax::secure_ms

struct KVAX_SECURE_MS_HANDLE_S {
  kvax::secure_ms::SecureMsRecord* record;
  uint8_t directory;
  uint16_t item;
  uint16_t flags;
  bool writer;
  // Set by a successful write and turned into kModified on the record at close, which is what
  // causes the file to be written.
  bool modified;
  bool created;  // The item is new with this handle: no file of it exists before its close.
  int32_t error;
};

namespace kvax::secure_ms {
namespace {

// Returns 0 so that a caller can record the code and leave in one statement; the same 0 serves as
// false in functions that return bool.
int32_t fail(int32_t& error_word, int32_t code) {
  error_word = code;
  return 0;
}

int32_t module_fail(int32_t code) { return fail(storage.error, code); }

// Item 0 stands for the folder itself, which is why open_locked() refuses 0 as an item id.
void kvax_secure_ms_file_path(char (&path)[kPathSize], size_t directory, uint16_t item = 0) {
  if (item == 0) {
    std::snprintf(path, sizeof path, "%s/%s", kRoot, kDirectories[directory]);
  } else {
    std::snprintf(path, sizeof path, "%s/%s/%u", kRoot, kDirectories[directory], item);
  }
}

// With level 1 in use, directory 0 is locked and directory 1 is not. The first test keeps user
// directories, numbered from 3, out of the rule altogether.
bool is_locked(size_t directory) { return directory < kLevels && directory < storage.level; }

// ---- Talking to the secure application

// Both exchanges with the secure application trace their start and their end.
class AuxiliaryTrace {
 public:
  explicit AuxiliaryTrace(const char* name) : name_(name) {
    KVAX_TRACE_DEBUG("[secure_ms_aux]  Function: %s : Start", name_);
  }
  // Passes the result through so that a function can trace its end and return in one expression.
  bool end(bool result) const {
    KVAX_TRACE_DEBUG("[secure_ms_aux] Function: %s : End.  Result [%d] ", name_,
                     static_cast<int>(result));
    return result;
  }

 private:
  const char* name_;
};

// Signs the image, and encrypts its data when its flags say so, in place.
bool encrypt_and_sign(util::MutableBytes image, int32_t& error) {
  const AuxiliaryTrace trace("secure_ms_encrypt_and_sign");
  SecureMsProgram program(storage.key, nullptr, image.size());
  program.add(SecureMsTag::kEncryptAndSign, image);
  return trace.end(program.send(image, &error) == 1 && error == 0);
}

// The signature that the secure application computes is never traced: for an altered file it is
// the one that would make the file pass.
bool verify_signature(util::Bytes image) {
  uint8_t signature[kSignatureSize];
  int32_t error = 0;
  SecureMsProgram program(storage.key, nullptr, kSignatureSize);
  // The signature covers everything after itself, header included, so a changed id, flag or length
  // fails the check just as changed data do.
  program.add(SecureMsTag::kGetSignature, image.subspan(kSignatureSize));
  if (program.send(signature, &error) != 1 || error != 0) {
    storage.error = error;
    return false;
  }
  if (!crypto::same_secret(signature, image.first(kSignatureSize))) {
    KVAX_TRACE_ERROR("[secure_ms_aux] secure_ms_record_verify() ERROR Signature \n");
    return false;
  }
  return true;
}

bool record_verify(util::Bytes image) {
  const AuxiliaryTrace trace("secure_ms_record_verify");
  return trace.end(verify_signature(image));
}

// The IV starts at zero on each call, so equal data under the same key give equal ciphertext;
// matches() depends on that. Input and output may be the same buffer, as they are there, and the
// length must be whole cipher blocks.
bool cipher(uint32_t direction, const uint8_t* in, uint8_t* out, size_t length) {
  KVAX_CRYPTO_IV iv{};
  return kvax_crypto_aes_cbc_encdec(storage.key, direction, in, out, length, &iv) == KVAX_SUCCESS;
}

// ---- Comparing

// Whether a candidate equals an item's data, in a time that does not tell where they differ. For
// an encrypted item the candidate is encrypted as the item was, so that the item is never
// decrypted for it. Nothing when that fails, and `error` says why.
std::optional<bool> matches(const SecureMsRecord& record, util::Bytes candidate, int32_t& error) {
  const ItemHeader header = record.header();
  // A wrong length counts as an ordinary miss, not as an error, so it also advances the caller's
  // compare counter.
  if (candidate.size() != header.length) return false;
  const util::Bytes stored = record.image.span().subspan(kItemHeaderEnd);
  if (!(header.flags & kEncrypted)) {
    return crypto::same_secret(candidate, stored.first(candidate.size()));
  }
  Buffer sealed;
  if (!sealed.allocate(padded(candidate.size()))) {
    error = KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE;
    return std::nullopt;
  }
  std::copy(candidate.begin(), candidate.end(), sealed.begin());
  const bool encrypted = cipher(KVAX_CRYPTO_ENCRYPT, sealed.data(), sealed.data(), sealed.size());
  const bool equal = encrypted && crypto::same_secret(sealed.span(), stored.first(sealed.size()));
  // Wiped before the result is examined, because a failed encryption may have left the candidate
  // in clear.
  crypto::wipe(sealed.span());
  if (!encrypted) {
    error = KVAX_SECURE_MS_ERRNO_CRYPTO;
    return std::nullopt;
  }
  return equal;
}

// ---- Files

bool secure_ms_retrieve_item(const char* path, Buffer& content, int32_t& error) {
  const int32_t file = kvax_fs_open(path, KVAX_O_RDONLY);
  if (file < 0) return fail(error, KVAX_SECURE_MS_ERRNO_NO_ITEM);
  KVAX_FS_STAT status{};
  bool ok = kvax_fs_fstat(file, &status) == 0 && content.allocate(status.size);
  ok = ok &&
       kvax_fs_read(file, content.data(), content.size()) == static_cast<int32_t>(content.size());
  kvax_fs_close(file);
  if (!ok) return fail(error, KVAX_SECURE_MS_ERRNO_FILE_SYSTEM);
  return true;
}

// Through a new file and a rename, so that a power cut leaves the old image or the new one.
bool write_file(size_t directory, const SecureMsRecord& record) {
  char path[kPathSize], fresh[kPathSize + 4];
  kvax_secure_ms_file_path(path, directory);
  // The result is ignored because the folder usually exists already; if it really is missing, the
  // open below fails.
  kvax_fs_mkdir(path, kFolderMode);
  kvax_secure_ms_file_path(path, directory, record.id());
  // The dot in ".new" is what makes the loader skip this file if the rename never happens. The
  // four extra bytes of `fresh` hold that suffix.
  std::snprintf(fresh, sizeof fresh, "%s.new", path);
  const int32_t file = kvax_fs_open(fresh, KVAX_O_WRONLY | KVAX_O_CREAT | KVAX_O_TRUNC);
  if (file < 0) {
    KVAX_TRACE_ERROR("[secure_ms_fs]: secure_ms_update_item() ERROR kvax_fs_open() \n");
    return false;
  }
  const bool whole = kvax_fs_write(file, record.image.data(), record.image.size()) ==
                     static_cast<int32_t>(record.image.size());
  // Closing can also report a failed write, so its result is checked before the rename replaces
  // the good file.
  const bool closed = kvax_fs_close(file) == 0;
  if (!whole || !closed || kvax_fs_rename(fresh, path) != 0) {
    KVAX_TRACE_ERROR("[secure_ms_fs]: secure_ms_update_item() ERROR act_len != nvMemLen \n");
    kvax_fs_remove(fresh);
    return false;
  }
  return true;
}

bool remove_item_file(size_t directory, uint16_t item) {
  char path[kPathSize];
  kvax_secure_ms_file_path(path, directory, item);
  if (kvax_fs_remove(path) == 0) return true;
  KVAX_TRACE_ERROR("[secure_ms_fs]: secure_ms_update_item() ERROR kvax_fs_remove() \n");
  return false;
}

bool file_exists(size_t directory, uint16_t item) {
  char path[kPathSize];
  kvax_secure_ms_file_path(path, directory, item);
  KVAX_FS_STAT status{};
  return kvax_fs_stat(path, &status) == 0;
}

// Counts the files that were refused. Names with a dot are left-overs of an interrupted write.
size_t kvax_secure_ms_load_system_file(size_t directory) {
  char path[kPathSize];
  kvax_secure_ms_file_path(path, directory);
  Directory& list = storage.directories[directory];
  list.records.truncate(0);
  list.loaded = true;
  KVAX_FS_DIR* folder = kvax_fs_opendir(path);
  if (!folder) {
    // A missing folder is an empty directory, not a failure, so it adds nothing to the count.
    kvax_fs_mkdir(path, kFolderMode);
    return 0;
  }
  size_t refused = 0;
  while (const KVAX_FS_DIRENT* entry = kvax_fs_readdir(folder)) {
    if (std::strchr(entry->name, '.')) continue;
    // Sized for the longest folder path, a slash, the longest entry name and the terminator.
    char file[kPathSize + sizeof entry->name];
    std::snprintf(file, sizeof file, "%s/%s", path, entry->name);
    int32_t error = 0;
    auto record = try_make_unique<SecureMsRecord>();
    // The image must be as long as its header says, and signed by this device's storage key.
    const bool good = record && secure_ms_retrieve_item(file, record->image, error) &&
                      read_header(record->image.span()) && record_verify(record->image.span());
    // A file that cannot be added for lack of memory counts as refused too. Refused files are left
    // on disk and loading goes on with the next one.
    if (!good || !list.records.push_back(std::move(record))) {
      KVAX_TRACE_ERROR("[kvax_secure_ms] refused item file %s", file);
      storage.error = KVAX_SECURE_MS_ERRNO_BAD_FILE;
      ++refused;
      continue;
    }
    list.records.back()->written = true;
  }
  kvax_fs_closedir(folder);
  return refused;
}

// ---- Records

SecureMsRecord* find_in(size_t directory, uint16_t item) {
  for (UniquePtr<SecureMsRecord>& record : storage.directories[directory].records) {
    if (record->id() == item) return record.get();
  }
  return nullptr;
}

// A system item is the one of the highest level that has it; a level signature, the current one's.
std::pair<SecureMsRecord*, size_t> find(int32_t file, uint16_t item) {
  if (file != kSystemFile)
    return {find_in(file + kFirstUserDirectory, item), file + kFirstUserDirectory};
  if (item == kLevelSignatureItem) return {find_in(storage.level, item), storage.level};
  // Counts down without letting the unsigned index wrap: with storage.level 1 it starts at 2, and
  // the test lowers it before the body runs, so levels 1 and 0 are searched and the loop ends.
  for (size_t level = storage.level + 1; level-- > 0;) {
    if (SecureMsRecord* record = find_in(level, item)) return {record, level};
  }
  // The level returned without a record is where create_record() puts a new system item.
  return {nullptr, storage.level};
}

// Destroys the record, so neither the pointer nor a reference to it may be used afterwards.
void drop(size_t directory, const SecureMsRecord* record) {
  storage.directories[directory].records.erase_if(
      [&](const UniquePtr<SecureMsRecord>& each) { return each.get() == record; });
}

uint16_t item_flags_of(uint16_t open_flags) {
  uint16_t flags = 0;
  if (open_flags & KVAX_SECURE_MS_ADMIN) flags |= kAdminOnly;
  if (open_flags & KVAX_SECURE_MS_WRITE_ONCE) flags |= kWriteOnce;
  if (open_flags & KVAX_SECURE_MS_KEY) flags |= kKeyMaterial;
  if (open_flags & KVAX_SECURE_MS_COMPARABLE) flags |= kComparable;
  // Encryption is the default: an item stays in clear only if its creator asked for PLAIN.
  if (!(open_flags & KVAX_SECURE_MS_PLAIN)) flags |= kEncrypted;
  return flags;
}

// A record whose image has a header and room for `length` bytes of data.
UniquePtr<SecureMsRecord> new_record(uint16_t item, uint16_t flags, size_t length) {
  auto record = try_make_unique<SecureMsRecord>();
  if (!record || !record->image.allocate(image_size(length))) return nullptr;
  write_header(record->image.span(), {item, flags, static_cast<uint16_t>(length)});
  return record;
}

// ---- Level signatures

// Over the level's images other than its signature, in descending item id so that the order in
// which the file system lists them does not matter.
bool calculate_file_signature(size_t level, uint8_t (&digest)[kSignatureSize]) {
  Vector<const SecureMsRecord*> records;
  for (const UniquePtr<SecureMsRecord>& record : storage.directories[level].records) {
    // The signature item cannot cover itself, and an unwritten record has no file yet, so
    // including it would give a digest that the next start could not reproduce.
    if (record->id() != kLevelSignatureItem && record->written &&
        !records.push_back(record.get())) {
      return false;
    }
  }
  std::sort(records.begin(), records.end(),
            [](const SecureMsRecord* a, const SecureMsRecord* b) { return a->id() > b->id(); });
  KVAX_CRYPTO_HANDLE md = nullptr;
  if (kvax_crypto_md_init(&md) != KVAX_SUCCESS) return false;
  bool ok = kvax_crypto_md_setup(md, kSignatureDigest) == KVAX_SUCCESS;
  for (const SecureMsRecord* record : records) {
    // Whole images are hashed, signatures included, so replacing, adding or removing any written
    // item changes the digest.
    ok =
        ok && kvax_crypto_md_update(md, record->image.data(), record->image.size()) == KVAX_SUCCESS;
  }
  ok = ok && kvax_crypto_md_final(md, digest) == KVAX_SUCCESS;
  // Reached after a failed step as well, so the digest context is released on either path.
  kvax_crypto_md_deinit(md);
  return ok;
}

// Locked when its signature item matches its items.
enum class LevelState { kOpen, kLocked, kBroken };

LevelState level_state(size_t level) {
  const SecureMsRecord* signature = find_in(level, kLevelSignatureItem);
  if (!signature) return LevelState::kOpen;
  uint8_t digest[kSignatureSize];
  // The length is tested before same_secret() so that both spans have the same size. A digest that
  // cannot be calculated counts as broken, not as open.
  if (!calculate_file_signature(level, digest) || signature->header().length != kSignatureSize ||
      !crypto::same_secret(digest, signature->data())) {
    KVAX_TRACE_ERROR("[kvax_secure_ms] verify_system_file() ERROR kvax_secure_ms_compare()\n");
    return LevelState::kBroken;
  }
  return LevelState::kLocked;
}

// ---- Storing a new image

// The data go into a scratch image that is signed and encrypted before it replaces the record's,
// so that a failure leaves the item as it was and no clear data in the record.
bool seal(SecureMsRecord& record, util::Bytes data, int32_t& error) {
  // Id and flags come from the current image; only the length changes, so a write cannot alter an
  // item's attributes.
  ItemHeader header = record.header();
  header.length = static_cast<uint16_t>(data.size());
  Buffer scratch;
  if (!scratch.allocate(image_size(data.size())))
    return fail(error, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  write_header(scratch.span(), header);
  std::copy(data.begin(), data.end(), scratch.begin() + kItemHeaderEnd);
  if (!encrypt_and_sign(scratch.span(), error)) {
    crypto::wipe(scratch.span());
    KVAX_TRACE_ERROR(
        "[kvax_secure_ms][kvax_secure_ms] kvax_secure_ms_write() Error "
        "secure_ms_encrypt_and_sign()\n");
    // Replaces whatever code encrypt_and_sign() left in `error`, so callers see one error for all
    // sealing failures.
    return fail(error, KVAX_SECURE_MS_ERRNO_CRYPTO);
  }
  crypto::wipe(record.image.span());
  record.image = std::move(scratch);
  record.written = true;
  return true;
}

// Stores an item of the system file directly, as initialisation and locking do.
bool store_system_item(size_t level, uint16_t item, util::Bytes data) {
  auto record = new_record(item, item_flags_of(kSystemItemFlags), data.size());
  int32_t error = 0;
  if (!record || !seal(*record, data, error) || !write_file(level, *record)) return false;
  return storage.directories[level].records.push_back(std::move(record));
}

// ---- Initialisation

// The folders of level 0. Lost or damaged personalisation files come back from the factory's copy
// before anything is loaded; a module without a copy goes on with what it has.
void secure_ms_init() {
  kvax_fs_mkdir(kRoot, kFolderMode);
  char path[kPathSize];
  kvax_secure_ms_file_path(path, 0);
  kvax_fs_mkdir(path, kFolderMode);
  // Restoring is tried once per run; a later attempt at initialisation goes straight on to the
  // key.
  static bool restored = false;
  if (!std::exchange(restored, true)) ico_kq_items_restore();
}

// Leaves storage.key usable or returns false. An existing blob is imported; if there is none, a
// key is generated, exported as a wrapped blob and stored as item 1 of level 0.
bool load_storage_key() {
  // The context is kept when a later step fails, so a retry reuses it instead of allocating
  // another.
  if (!storage.key && kvax_crypto_aes_init(&storage.key) != KVAX_SUCCESS) return false;
  char path[kPathSize];
  kvax_secure_ms_file_path(path, 0, kStorageKeyItem);
  Buffer image;
  int32_t error = 0;
  if (secure_ms_retrieve_item(path, image, error)) {
    const auto header = read_header(image.span());
    if (!header) return false;
    const util::Bytes blob = image.span().subspan(kItemHeaderEnd, header->length);
    if (kvax_crypto_aes_keyblob_import(storage.key, blob.data(), blob.size()) != KVAX_SUCCESS) {
      KVAX_TRACE_ERROR("[kvax_secure_ms][get_tkey]: error kvax_crypto_aes_keyblob_import()\n");
      return false;
    }
    // The check has to follow the import, since the signature over the key's own file is
    // calculated with that key.
    return record_verify(image.span());
  }
  // Only a missing file leads to a new key. Generating one after a read error would make
  // everything signed under the old key fail its signature check.
  if (error != KVAX_SECURE_MS_ERRNO_NO_ITEM) return false;
  if (kvax_crypto_aes_generate_key(storage.key, kStorageKeyBits) != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR("[kvax_secure_ms][get_tkey]: error kvax_crypto_aes_generate_key()\n");
    return false;
  }
  uint32_t size = 0;
  Buffer blob;
  // The first export, without a buffer, only learns the size; the second fills the blob and may
  // correct `size`, hence first(size) below.
  if (kvax_crypto_aes_keyblob_export(storage.key, nullptr, &size) != KVAX_SUCCESS ||
      !blob.allocate(size) ||
      kvax_crypto_aes_keyblob_export(storage.key, blob.data(), &size) != KVAX_SUCCESS) {
    KVAX_TRACE_ERROR("[kvax_secure_ms][get_tkey]: error kvax_crypto_aes_keyblob_export()\n");
    return false;
  }
  return store_system_item(0, kStorageKeyItem, blob.span().first(size));
}

// Returns 1 when every file was accepted. A 0 has two meanings that storage.ready tells apart:
// without it the key failed and the next call tries again; with it the module works, but files
// were refused or a level is broken. Once ready, later calls return 1 at once.
int32_t init_locked() {
  if (storage.ready) return 1;
  storage.error = KVAX_SECURE_MS_ERRNO_INITIALISING;
  // Lists left by a failed attempt are cleared, so a retry starts from nothing.
  for (Directory& directory : storage.directories) directory = {};
  storage.level = 0;
  secure_ms_init();
  if (!load_storage_key()) {
    storage.error = KVAX_SECURE_MS_ERRNO_CRYPTO;
    return 0;
  }
  storage.ready = true;
  // Reading level 0 empties its list first, so a key item that load_storage_key() has just stored
  // is read back from its file and does not appear twice.
  size_t refused = kvax_secure_ms_load_system_file(0);
  if (!find_in(0, kStorageKeyItem)) ++refused;
  // Also clears the errors of files refused in level 0; those still show in the count. A file
  // refused from here on leaves its error behind.
  storage.error = 0;
  LevelState state;
  // Each locked level admits the next. If level 0 is locked and level 1 has no signature, level 1
  // is loaded and the loop ends there. Level 2 is the last, so the loop stops at it whether or not
  // it is locked.
  while ((state = level_state(storage.level)) == LevelState::kLocked &&
         storage.level < kLevels - 1) {
    refused += kvax_secure_ms_load_system_file(++storage.level);
  }
  // The user files of a broken system file stay unloaded.
  if (state == LevelState::kBroken) return 0;
  // Starts at directory 4 because directory 3, user file 0, has no files to load.
  for (size_t directory = kFirstUserDirectory + 1; directory < kDirectoryCount; ++directory) {
    refused += kvax_secure_ms_load_system_file(directory);
  }
  KVAX_TRACE_LOG("[kvax_secure_ms] kvax_secure_ms_init().end , fail_cnt=%d \n",
                 static_cast<int>(refused));
  return refused == 0 ? 1 : 0;
}

// ---- Opening

// Whether another handle with these flags may open an item that exists. The module has failed
// when it may not.
bool may_open(const SecureMsRecord& record, uint16_t flags, bool writing) {
  const uint16_t item_flags = record.header().flags;
  // A deleted item, or one that another handle is creating, is nobody else's.
  if ((record.write_flags & kDeleted) || !record.written) {
    KVAX_TRACE_ERROR("[kvax_secure_ms] kvax_secure_ms_open() ERROR flags & WF_DELETED\n");
    return module_fail(KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  // Tested after the deleted case, so CREATE on a finished item reports EXISTS while one still
  // being created or deleted reports REFUSED.
  if (flags & KVAX_SECURE_MS_CREATE) {
    KVAX_TRACE_ERROR(
        "[kvax_secure_ms] kvax_secure_ms_open() ERROR flags & KVAX_SECURE_MS_CREATE\n");
    return module_fail(KVAX_SECURE_MS_ERRNO_EXISTS);
  }
  if ((item_flags & kAdminOnly) && !(flags & KVAX_SECURE_MS_ADMIN)) {
    KVAX_TRACE_ERROR(
        "[kvax_secure_ms] kvax_secure_ms_open() ERROR !(flags & KVAX_SECURE_MS_ADMIN)\n");
    return module_fail(KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  // One writer at a time, and none beside readers or on a write-once item. A writer's handle
  // still reads an item of a locked level (the parser service opens items so), but every change
  // to it is refused.
  const bool busy = writing ? record.readers || record.write_flags || (item_flags & kWriteOnce)
                            : record.write_flags != 0;
  if (busy) return module_fail(KVAX_SECURE_MS_ERRNO_REFUSED);
  return true;
}

// The unwritten record of an item that the flags create, or null when the module has failed.
SecureMsRecord* create_record(size_t directory, uint16_t item, uint16_t flags) {
  if (!(flags & KVAX_SECURE_MS_CREATE)) {
    KVAX_TRACE_ERROR("[kvax_secure_ms] kvax_secure_ms_open() ERROR record_get()\n");
    module_fail(KVAX_SECURE_MS_ERRNO_NO_ITEM);
    return nullptr;
  }
  // A file that was never loaded is not to be overwritten unseen.
  if (!storage.directories[directory].loaded && directory != kMemoryOnly &&
      file_exists(directory, item)) {
    module_fail(KVAX_SECURE_MS_ERRNO_EXISTS);
    return nullptr;
  }
  if (is_locked(directory)) {
    module_fail(KVAX_SECURE_MS_ERRNO_REFUSED);
    return nullptr;
  }
  // Starts with length 0 and no data. close_locked() drops the record again if nothing is ever
  // written to it.
  auto created = new_record(item, item_flags_of(flags), 0);
  if (!created || !storage.directories[directory].records.push_back(std::move(created))) {
    module_fail(KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
    return nullptr;
  }
  return storage.directories[directory].records.back().get();
}

int32_t open_locked(KVAX_SECURE_MS_HANDLE* out, int32_t file, uint16_t item, uint16_t flags) {
  if (file < kSystemFile || file >= KVAX_SECURE_MS_USER_FILES || !out || item == 0) {
    KVAX_TRACE_ERROR("[kvax_secure_ms] kvax_secure_ms_open() ERROR !handle || !item_id\n");
    return module_fail(KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  }
  *out = nullptr;
  // A result of 0 with storage.ready set means that some files were refused; the remaining items
  // can still be opened.
  if (!init_locked() && !storage.ready) return module_fail(KVAX_SECURE_MS_ERRNO_CRYPTO);
  auto [record, directory] = find(file, item);
  // CREATE implies writing, so a record that is still unwritten belongs to a writer's handle.
  const bool writing = flags & (KVAX_SECURE_MS_WRITE | KVAX_SECURE_MS_CREATE);
  const bool created = !record;
  if (record) {
    if (!may_open(*record, flags, writing)) return 0;
  } else {
    record = create_record(directory, item, flags);
    if (!record) return 0;
  }
  auto handle = try_make_unique<KVAX_SECURE_MS_HANDLE_S>();
  if (!handle) {
    // An unwritten record can only be the one created just above, because may_open() refuses
    // others. Without the drop it would block the item for good.
    if (!record->written) drop(directory, record);
    KVAX_TRACE_ERROR("[kvax_secure_ms] kvax_secure_ms_open() ERROR kvax_os_calloc()\n");
    return module_fail(KVAX_SECURE_MS_ERRNO_NO_MEMORY);
  }
  *handle = {record, static_cast<uint8_t>(directory), item, flags, writing, false, created, 0};
  if (writing) {
    record->write_flags |= kOpenForWriting;
  } else {
    ++record->readers;
  }
  ++storage.open_count;
  *out = handle.release();
  return 1;
}

// Ends the handle and, for a writer, carries its changes to the file system. The handle is freed
// even when the result is 0, so it must not be used or closed again.
int32_t close_locked(KVAX_SECURE_MS_HANDLE handle) {
  SecureMsRecord& record = *handle->record;
  const size_t directory = handle->directory;
  int32_t result = 1;
  if (!handle->writer) {
    --record.readers;
  } else {
    if (handle->modified && !(record.write_flags & kDeleted)) record.write_flags |= kModified;
    record.write_flags &= ~kOpenForWriting;
    const bool deleted = record.write_flags & kDeleted;
    // These records have no file to remove: nothing was written, or the item lives in memory only,
    // or it was created and deleted through this same handle.
    if (!record.written || (deleted && (directory == kMemoryOnly || handle->created))) {
      drop(directory, &record);
    } else if (deleted) {
      // The file goes first because its path needs the record's id.
      if (!remove_item_file(directory, record.id())) result = 0;
      drop(directory, &record);
    } else if (record.write_flags & kModified) {
      if (directory == kMemoryOnly || write_file(directory, record)) {
        record.write_flags = 0;
      } else {
        KVAX_TRACE_ERROR("[kvax_secure_ms]ERROR secure_ms_update_item() \n");
        storage.error = KVAX_SECURE_MS_ERRNO_FILE_SYSTEM;
        result = 0;
      }
    }
  }
  --storage.open_count;
  HeapDeleter{}(handle);
  return result;
}

// Freezes the current level and moves on to the next. The signature item is stored before
// storage.level rises, so a failure leaves the level open as it was.
bool lock_level() {
  uint8_t digest[kSignatureSize];
  if (!calculate_file_signature(storage.level, digest))
    return module_fail(KVAX_SECURE_MS_ERRNO_CRYPTO);
  if (!store_system_item(storage.level, kLevelSignatureItem, digest)) {
    return module_fail(KVAX_SECURE_MS_ERRNO_FILE_SYSTEM);
  }
  // Raising the level is what makes is_locked() true for the old one. Loading then picks up items
  // already present in the new level's folder.
  kvax_secure_ms_load_system_file(++storage.level);
  KVAX_TRACE_LOG("[kvax_secure_ms] lock_system_file().end; new system file %d\n",
                 static_cast<int>(storage.level));
  return true;
}

// Works from the list in memory, so it removes the files of loaded records. Callers first make
// sure that no handle is open, since all the records are destroyed.
void remove_directory_files(size_t directory) {
  char path[kPathSize];
  for (UniquePtr<SecureMsRecord>& record : storage.directories[directory].records) {
    kvax_secure_ms_file_path(path, directory, record->id());
    KVAX_TRACE_LOG("secure_ms_remove_file kvax_fs_remove: %s ", path);
    kvax_fs_remove(path);
  }
  storage.directories[directory].records.truncate(0);
}

// Drops the levels above `level`, their files and their lists.
int32_t reset_to(uint8_t level) {
  if (storage.open_count != 0) return module_fail(KVAX_SECURE_MS_ERRNO_BUSY);
  for (size_t each = level + 1; each < kLevels; ++each) remove_directory_files(each);
  // Without its signature item the level reads as kOpen again at the next start, and lowering
  // storage.level makes it writable at once.
  if (const SecureMsRecord* signature = find_in(level, kLevelSignatureItem)) {
    remove_item_file(level, kLevelSignatureItem);
    drop(level, signature);
  }
  storage.level = level;
  return 1;
}

// Catches a null handle or one without a record and reports it in the module's error, as there is
// no handle to hold it. It cannot recognise a handle that close has already freed.
bool valid(KVAX_SECURE_MS_HANDLE handle) {
  if (handle && handle->record) return true;
  storage.error = KVAX_SECURE_MS_ERRNO_BAD_HANDLE;
  return false;
}

}  // namespace

// The narrower way in for programs: no admin access and no writing to the system file, while user
// files and reading of system items pass on to open_locked() and its checks.
int32_t open_for_program(KVAX_SECURE_MS_HANDLE* handle, int32_t file, uint16_t item,
                         uint16_t flags) {
  const ScopedLock lock(storage_mutex);
  const bool writing = flags & (KVAX_SECURE_MS_WRITE | KVAX_SECURE_MS_CREATE);
  if ((flags & KVAX_SECURE_MS_ADMIN) || (file == kSystemFile && writing)) {
    if (handle) *handle = nullptr;
    KVAX_TRACE_ERROR("[kvax_secure_ms] kvax_secure_ms_open() ERROR not for programs\n");
    return module_fail(KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  return open_locked(handle, file, item, flags);
}

int32_t manage_for_program(uint8_t operation, uint8_t* level) {
  // Passed on before the lock is taken here, because kvax_secure_ms_manage() takes the same mutex
  // itself.
  if (operation == KVAX_SECURE_MS_MANAGE_NONE) return kvax_secure_ms_manage(operation, level);
  const ScopedLock lock(storage_mutex);
  if (level) *level = storage.level;
  return module_fail(KVAX_SECURE_MS_ERRNO_REFUSED);
}

// Opens a system item with ADMIN added, so that an item it creates is marked kAdminOnly. An
// existing item without that mark was not made this way and is refused.
int32_t open_own_item(KVAX_SECURE_MS_HANDLE* handle, uint16_t item, uint16_t flags) {
  const ScopedLock lock(storage_mutex);
  if (!open_locked(handle, kSystemFile, item, flags | KVAX_SECURE_MS_ADMIN)) return 0;
  const SecureMsRecord& record = *(*handle)->record;
  // An unwritten record here was created by this very call, so it already has the mark.
  if (!record.written || (record.header().flags & kAdminOnly)) return 1;
  // The handle is closed and set to null before the error is recorded, so that closing cannot
  // overwrite the code and the caller is left with no stale pointer.
  close_locked(std::exchange(*handle, nullptr));
  KVAX_TRACE_ERROR("[kvax_secure_ms] system item %u is not the firmware's",
                   static_cast<unsigned>(item));
  return module_fail(KVAX_SECURE_MS_ERRNO_REFUSED);
}

// Clears a system item that lacks kAdminOnly. True means that no such item is in the way,
// including when none existed or when the one found has the mark and is kept.
bool remove_foreign_item(uint16_t item) {
  const ScopedLock lock(storage_mutex);
  if (!init_locked() && !storage.ready) return false;
  const auto [record, directory] = find(kSystemFile, item);
  if (!record || (record->header().flags & kAdminOnly)) return true;
  // One in use, or kept by a locked level, stays.
  if (record->readers || record->write_flags || is_locked(directory)) return false;
  KVAX_TRACE_ERROR("[kvax_secure_ms] removing system item %u, which is not the firmware's",
                   static_cast<unsigned>(item));
  if (record->written && !remove_item_file(directory, item)) return false;
  drop(directory, record);
  return true;
}

namespace {

// A normal path has no "./" of its own.
bool is_transfer_file(std::string_view normal) {
  constexpr std::string_view kHere = "./";
  for (const std::string_view file : {kWriteTransferFile, kReadTransferFile, kSimTransferFile}) {
    // The constants carry a leading "./", which is cut off to match the normal form.
    if (util::equal_ignoring_case(normal, file.substr(kHere.size()))) return true;
  }
  return false;
}

}  // namespace

// Tells whether a path leads to the item files or a transfer file. A path that cannot be
// normalised counts as reaching them, so doubt ends in a refusal.
bool reaches_storage(const char* path) {
  const auto normal = fs::normal_path(path ? path : "");
  if (!normal) return true;
  // Without a slash, find() gives npos and the whole path is the first part. For "sda/TSD/1" that
  // part is "sda", which equals kRoot when case is ignored.
  const std::string_view top = normal->view().substr(0, normal->view().find('/'));
  return util::equal_ignoring_case(top, kRoot) || is_transfer_file(normal->view()) ||
         fs::has_alias(*normal);
}

// For callers that combine the functions below. Those touch records and handles without taking the
// mutex, so it has to be held around them.
const StaticMutex& storage_lock() { return storage_mutex; }

const KVAX_CRYPTO_CTX* storage_key() { return storage.ready ? storage.key : nullptr; }

// A view into the record, not a copy: it is valid only until the image is replaced or the record
// dropped. It is empty for a bad handle or an unwritten item.
util::Bytes item_image(KVAX_SECURE_MS_HANDLE handle) {
  if (!handle || !handle->record || !handle->record->written) return {};
  return handle->record->image.span();
}

// First half of a write whose image is built elsewhere. It applies the same conditions as
// kvax_secure_ms_write() and fills in the header fields; install_item() then puts the finished
// image in place.
bool prepare_item(KVAX_SECURE_MS_HANDLE handle, size_t length, util::MutableBytes header) {
  if (!valid(handle)) return false;
  SecureMsRecord& record = *handle->record;
  if (!handle->writer || length == 0 || length > kMostData) {
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  }
  if ((record.write_flags & kDeleted) || is_locked(handle->directory)) {
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  // Once written, an item keeps its padded size: a new length is accepted only if it pads to the
  // same number of bytes.
  if (record.written && padded(length) != padded(record.header().length)) {
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  }
  ItemHeader fields = record.header();
  fields.length = static_cast<uint16_t>(length);
  util::ByteWriter(header).le16(0).le16(fields.id).le16(fields.flags).le16(fields.length);
  return true;
}

// Makes no checks of its own, so the handle must be one that prepare_item() accepted and the image
// must be complete and sealed. The file follows when the handle closes.
void install_item(KVAX_SECURE_MS_HANDLE handle, Buffer image) {
  SecureMsRecord& record = *handle->record;
  crypto::wipe(record.image.span());
  record.image = std::move(image);
  record.written = true;
  handle->modified = true;
  handle->error = 0;
}

void set_error(KVAX_SECURE_MS_HANDLE handle, int32_t error) {
  if (handle) handle->error = error;
}

int32_t error_of(KVAX_SECURE_MS_HANDLE handle) {
  return handle ? handle->error : KVAX_SECURE_MS_ERRNO_BAD_HANDLE;
}

}  // namespace kvax::secure_ms

using namespace kvax::secure_ms;
using kvax::ScopedLock;

int32_t kvax_secure_ms_init() {
  const ScopedLock lock(storage_mutex);
  return init_locked();
}

int32_t kvax_secure_ms_open(KVAX_SECURE_MS_HANDLE* handle, int32_t file, uint16_t item,
                            uint16_t flags) {
  const ScopedLock lock(storage_mutex);
  return open_locked(handle, file, item, flags);
}

int32_t kvax_secure_ms_read(KVAX_SECURE_MS_HANDLE handle, uint32_t capacity, void* buffer,
                            uint32_t* length) {
  const ScopedLock lock(storage_mutex);
  if (!valid(handle)) return 0;
  const SecureMsRecord& record = *handle->record;
  if (record.write_flags & kDeleted) return fail(handle->error, KVAX_SECURE_MS_ERRNO_REFUSED);
  if (!record.written) return fail(handle->error, KVAX_SECURE_MS_ERRNO_NO_ITEM);
  const ItemHeader header = record.header();
  // A null buffer asks for the length alone. This comes before the key material test, so the
  // length of a key item can be learned though its data cannot be read.
  if (!buffer) {
    if (!length) return fail(handle->error, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
    *length = header.length;
    return 1;
  }
  if (header.flags & kKeyMaterial) return fail(handle->error, KVAX_SECURE_MS_ERRNO_REFUSED);
  // CBC deciphers whole blocks straight into the caller's buffer, so an encrypted item needs room
  // for its padding as well; `length` still reports the true size.
  const size_t room = (header.flags & kEncrypted) ? padded(header.length) : header.length;
  if (capacity < room) return fail(handle->error, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  const uint8_t* data = record.image.data() + kItemHeaderEnd;
  if (header.flags & kEncrypted) {
    if (!cipher(KVAX_CRYPTO_DECRYPT, data, static_cast<uint8_t*>(buffer), room)) {
      return fail(handle->error, KVAX_SECURE_MS_ERRNO_CRYPTO);
    }
  } else {
    std::copy_n(data, room, static_cast<uint8_t*>(buffer));
  }
  if (length) *length = header.length;
  handle->error = 0;
  return 1;
}

int32_t kvax_secure_ms_write(KVAX_SECURE_MS_HANDLE handle, const void* data, uint32_t length) {
  const ScopedLock lock(storage_mutex);
  if (!valid(handle)) return 0;
  SecureMsRecord& record = *handle->record;
  // An empty item would be refused when it is next loaded; a longer one does not fit its header.
  if (!handle->writer || !data || length == 0 || length > kMostData) {
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  }
  if ((record.write_flags & kDeleted) || is_locked(handle->directory)) {
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  if (record.written && padded(length) != padded(record.header().length)) {
    KVAX_TRACE_ERROR(
        "[kvax_secure_ms][kvax_secure_ms] kvax_secure_ms_write() Error "
        "secure_ms_create_record()\n");
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  }
  // Changes the image in memory only. If sealing fails, the old image stays and handle->modified
  // is not set.
  if (!seal(record, {static_cast<const uint8_t*>(data), length}, handle->error)) return 0;
  handle->modified = true;
  handle->error = 0;
  return 1;
}

int32_t kvax_secure_ms_compare(KVAX_SECURE_MS_HANDLE handle, const void* data, uint32_t length) {
  const ScopedLock lock(storage_mutex);
  if (!valid(handle)) return 0;
  SecureMsRecord& record = *handle->record;
  if (!data || !record.written) return fail(handle->error, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  const ItemHeader header = record.header();
  if (!(header.flags & kComparable) || record.compare_counter >= kMostCompares) {
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  handle->error = 0;
  const std::optional<bool> equal =
      matches(record, {static_cast<const uint8_t*>(data), length}, handle->error);
  // An attempt that could not be carried out is not a miss and leaves the counter alone.
  if (!equal) return 0;
  // Every miss counts, so that guesses run out; a match starts the count again.
  record.compare_counter = *equal ? 0 : record.compare_counter + 1;
  return *equal ? 1 : 0;
}

// Only marks the record. Reads and writes are refused from then on, while the file and the record
// stay until the handle closes.
int32_t kvax_secure_ms_delete(KVAX_SECURE_MS_HANDLE handle) {
  const ScopedLock lock(storage_mutex);
  if (!valid(handle)) return 0;
  SecureMsRecord& record = *handle->record;
  if (!handle->writer || record.readers || is_locked(handle->directory)) {
    return fail(handle->error, KVAX_SECURE_MS_ERRNO_REFUSED);
  }
  record.write_flags |= kDeleted;
  return 1;
}

int32_t kvax_secure_ms_close(KVAX_SECURE_MS_HANDLE handle) {
  const ScopedLock lock(storage_mutex);
  if (!valid(handle)) return 0;
  const int32_t result = close_locked(handle);
  KVAX_TRACE_LOG("[kvax_secure_ms] Function: %s : End.  Result [%d] ", "kvax_secure_ms_close",
                 static_cast<int>(result));
  return result;
}

int32_t kvax_secure_ms_remove_file(int32_t file) {
  const ScopedLock lock(storage_mutex);
  if (file < 0 || file >= KVAX_SECURE_MS_USER_FILES) {
    return module_fail(KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  }
  // Handles point straight at records, so none may be open while a list is emptied.
  if (storage.open_count != 0) return module_fail(KVAX_SECURE_MS_ERRNO_BUSY);
  remove_directory_files(file + kFirstUserDirectory);
  return 1;
}

int32_t kvax_secure_ms_manage(uint8_t operation, uint8_t* level) {
  const ScopedLock lock(storage_mutex);
  int32_t result = 0;
  if (!init_locked() && !storage.ready) {
    result = module_fail(KVAX_SECURE_MS_ERRNO_CRYPTO);
  } else {
    switch (operation) {
      case KVAX_SECURE_MS_MANAGE_NONE:
        result = 1;
        break;
      case KVAX_SECURE_MS_MANAGE_LOCK_0:
      case KVAX_SECURE_MS_MANAGE_LOCK_1:
        // Half the operation number must equal the current level, so levels are locked in order
        // and locking one twice does nothing. A mismatch returns 0 without setting an error.
        result = storage.level == operation / 2 && lock_level();
        break;
      case KVAX_SECURE_MS_MANAGE_RESET_TO_0:
        result = reset_to(0);
        break;
      case KVAX_SECURE_MS_MANAGE_RESET_TO_1:
        // From level 0 this would be a step up, so it is turned down.
        result = storage.level >= 1 ? reset_to(1) : 0;
        break;
      default:
        result = module_fail(KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
        break;
    }
  }
  // Reported after failures too, so the caller learns the level that is actually in force.
  if (level) *level = storage.level;
  return result;
}

int32_t kvax_secure_ms_errno(KVAX_SECURE_MS_HANDLE handle) {
  const ScopedLock lock(storage_mutex);
  if (handle) return handle->error;
  // The module's error is cleared by reading it, whereas a handle's error stays until a later
  // operation replaces it.
  return std::exchange(storage.error, 0);
}
