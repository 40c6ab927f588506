// Secure storage across restarts, through the loaded secure application.
#include "kvax/secure_ms.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "kvax/secure_ms/credentials.h"
#include "kvax/secure_ms/item.h"
#include "kvax/secure_ms/storage.h"
#include "kvax/secure_ms_crypto.h"
#include "platform/linux/storage.h"
#include "support/module_test.h"
#include "support/trezlet/references.h"

namespace {

using trezlet::testing::Data;
using trezlet::testing::text;
namespace fs = std::filesystem;
using Loaded = std::variant<Data, int32_t>;

// Tests address the system file through this constant and user files by plain numbers such as 0, 1
// and 2.
constexpr int32_t kSystem = KVAX_SECURE_MS_SYSTEM_FILE;
constexpr uint16_t kWrite = KVAX_SECURE_MS_WRITE;
// Create is paired with write so that a handle which makes an item can also fill it. The tests on
// refused flags pass the bare create flag separately.
constexpr uint16_t kCreate = KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_WRITE;

// A file that cannot be opened gives empty data, not an error, so a search for text in a missing
// file simply finds nothing.
Data file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Fixture for the storage tests. It puts the secure application's image in place but does not
// start the module: each test calls kvax_secure_ms_init() itself, since some first need an earlier
// power-on and some expect that call to return 0.
class SecureStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto partition = platform::host::partition_file("0:TZ");
    fs::create_directories(partition.parent_path());
    // Without overwrite_existing the copy would fail if an earlier test had left an image at this
    // path.
    fs::copy_file(TZ_IMAGE, partition, fs::copy_options::overwrite_existing);
  }

  // In a copy of this process, as one power-on; this one goes on as after a restart.
  static void in_earlier_power_on(const std::function<void()>& work) {
    // Memory changed by the work stays in the copy of the process, so whatever a test finds
    // afterwards must have come from files. The tests therefore call kvax_secure_ms_init() again
    // on this side.
    ASSERT_FALSE(support::run_until_power_cut(0, work));
  }

  // Creates or replaces an item in one go and gives 0, or the error of the step that failed. A
  // failed open leaves no handle to ask, so its error is read with a null handle.
  static int32_t store(int32_t file, uint16_t item, const Data& data, uint16_t flags = 0) {
    KVAX_SECURE_MS_HANDLE handle;
    if (!kvax_secure_ms_open(&handle, file, item, kCreate | flags)) {
      return kvax_secure_ms_errno(nullptr);
    }
    const int32_t written = kvax_secure_ms_write(handle, data.data(), data.size());
    // The error belongs to the handle, so it is fetched before the close ends that handle. The
    // close must succeed even after a refused write.
    const int32_t error = kvax_secure_ms_errno(handle);
    EXPECT_EQ(kvax_secure_ms_close(handle), 1);
    return written ? 0 : error;
  }

  // The data, or the error.
  static Loaded load(int32_t file, uint16_t item, uint16_t flags = 0) {
    // Reads in two steps: the first call, with no buffer, asks for the length, and the second
    // fetches the data. A refusal at the open or at the second read comes back as the error
    // number, so a test can compare either outcome with one expected value.
    KVAX_SECURE_MS_HANDLE handle;
    if (!kvax_secure_ms_open(&handle, file, item, flags)) return kvax_secure_ms_errno(nullptr);
    uint32_t length = 0;
    kvax_secure_ms_read(handle, 0, nullptr, &length);
    // The buffer takes the padded size, which can exceed the item's length. The resize after the
    // read cuts it back, so that comparisons see the item's own bytes and no filler.
    Data data(kvax::secure_ms::padded(length));
    const int32_t read = kvax_secure_ms_read(handle, data.size(), data.data(), &length);
    const int32_t error = kvax_secure_ms_errno(handle);
    EXPECT_EQ(kvax_secure_ms_close(handle), 1);
    if (!read) return error;
    data.resize(length);
    return data;
  }

  // Builds the path of an item's file: a folder per storage file, then the item number as the
  // name. The tests use "TSD" for the system file and "USD" with the file's number for user files,
  // so item 8 of file 1 is SDA/USD1/8.
  static fs::path item_file(const std::string& directory, uint16_t item) {
    return platform::host::efs_root() / "SDA" / directory / std::to_string(item);
  }

  const Data secret_ = text("the customer's own secret text, kept encrypted");
  const Data open_ = text("a value that may be read on disk");
};

// The first half stores items at three lock levels and in two user files; the second half restarts
// and checks what is still there, and that the locks still hold.
TEST_F(SecureStorage, ItemsOfLockedLevelsAndUserFilesSurviveARestart) {
  in_earlier_power_on([&] {
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    ASSERT_EQ(store(kSystem, 10, secret_), 0);
    // No expected level is 9, so a call that left the variable alone would be noticed.
    uint8_t level = 9;
    ASSERT_EQ(kvax_secure_ms_manage(KVAX_SECURE_MS_MANAGE_LOCK_0, &level), 1);
    EXPECT_EQ(level, 1);
    ASSERT_EQ(store(kSystem, 11, open_, KVAX_SECURE_MS_PLAIN), 0);
    ASSERT_EQ(kvax_secure_ms_manage(KVAX_SECURE_MS_MANAGE_LOCK_1, &level), 1);
    EXPECT_EQ(level, 2);
    // Level 0 is already locked and the current level is 2, so locking it a second time is
    // refused.
    EXPECT_EQ(kvax_secure_ms_manage(KVAX_SECURE_MS_MANAGE_LOCK_0, &level), 0);
    ASSERT_EQ(store(kSystem, 12, secret_), 0);
    ASSERT_EQ(store(1, 5, secret_), 0);
    ASSERT_EQ(store(0, 6, secret_), 0);
    // Reading the item within the same power-on proves that it was stored, so its absence after
    // the restart comes from the restart itself.
    EXPECT_EQ(load(0, 6), Loaded(secret_));
  });

  ASSERT_EQ(kvax_secure_ms_init(), 1);
  uint8_t level = 9;
  // This operation changes nothing and reports the current level. The 2 shows that the locks
  // themselves were kept, not just the items.
  ASSERT_EQ(kvax_secure_ms_manage(KVAX_SECURE_MS_MANAGE_NONE, &level), 1);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(load(kSystem, 10), Loaded(secret_));
  EXPECT_EQ(load(kSystem, 11), Loaded(open_));
  EXPECT_EQ(load(kSystem, 12), Loaded(secret_));
  EXPECT_EQ(load(1, 5), Loaded(secret_));
  // User file 0 lives in memory only.
  EXPECT_EQ(load(0, 6), Loaded(KVAX_SECURE_MS_ERRNO_NO_ITEM));
  // Locked levels take no changes, though a writer's handle still reads their items.
  KVAX_SECURE_MS_HANDLE handle;
  // The open of a locked item succeeds even with the write and admin flags. The refusal comes
  // later, at the write and at the delete.
  ASSERT_EQ(kvax_secure_ms_open(&handle, kSystem, 10, kWrite | KVAX_SECURE_MS_ADMIN), 1);
  Data back(secret_.size() + 16);
  uint32_t length = 0;
  EXPECT_EQ(kvax_secure_ms_read(handle, back.size(), back.data(), &length), 1);
  back.resize(length);
  EXPECT_EQ(back, secret_);
  EXPECT_EQ(kvax_secure_ms_write(handle, secret_.data(), secret_.size()), 0);
  EXPECT_EQ(kvax_secure_ms_errno(handle), KVAX_SECURE_MS_ERRNO_REFUSED);
  // The refused delete must leave no mark on the record, or the close that follows would carry it
  // out. The load at the end checks this.
  EXPECT_EQ(kvax_secure_ms_delete(handle), 0);
  EXPECT_EQ(kvax_secure_ms_close(handle), 1);
  EXPECT_EQ(load(kSystem, 10), Loaded(secret_));
}

TEST_F(SecureStorage, NoClearTextOfAnEncryptedItemReachesTheDisk) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  ASSERT_EQ(store(1, 7, secret_), 0);
  ASSERT_EQ(store(1, 8, open_, KVAX_SECURE_MS_PLAIN), 0);
  // Finds the needle only as one unbroken run of bytes.
  const auto contains = [](const Data& haystack, const Data& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
  };
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(platform::host::efs_root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // The plain item passes this check as well, because it holds the other text.
    EXPECT_FALSE(contains(file_bytes(entry.path()), secret_)) << entry.path();
  }
  // Guards the loop above against passing on an empty folder: the two items stored here and at
  // least one more file must have been searched.
  EXPECT_GE(files, 3u);
  // The counterpart of the negative check: the same search does find text that was stored with the
  // plain flag, so the search and the path are right.
  EXPECT_TRUE(contains(file_bytes(item_file("USD1", 8)), open_));
  // The file holds exactly the image of a 46-byte item, with nothing added around it.
  EXPECT_EQ(fs::file_size(item_file("USD1", 7)), kvax::secure_ms::image_size(secret_.size()));
}

// Three neighbouring items are stored, the first and third are damaged on disk, and the second
// must come through untouched.
TEST_F(SecureStorage, ADamagedFileLosesOnlyItsOwnItem) {
  in_earlier_power_on([&] {
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    ASSERT_EQ(store(2, 1, secret_), 0);
    ASSERT_EQ(store(2, 2, secret_), 0);
    ASSERT_EQ(store(2, 3, secret_), 0);
  });
  // A flipped bit, and a file whose header claims more than it holds.
  Data flipped = file_bytes(item_file("USD2", 1));
  // Exclusive-or with 1 changes the byte whatever it held: 0x41 becomes 0x40 and 0x40 becomes
  // 0x41.
  flipped[45] ^= 1;
  // The unnamed stream closes at the end of this statement, so the damaged bytes are in the file
  // before the next start reads it.
  std::ofstream(item_file("USD2", 1), std::ios::binary)
      .write(reinterpret_cast<const char*>(flipped.data()), flipped.size());
  // Sixteen bytes go from the end while the header at the front stays as it was.
  fs::resize_file(item_file("USD2", 3), fs::file_size(item_file("USD2", 3)) - 16);

  // A result of 0 reports that something was refused, but the storage still runs: the loads and
  // the store below work without another init.
  EXPECT_EQ(kvax_secure_ms_init(), 0);
  // The right signature of a damaged file is nobody's business.
  EXPECT_FALSE(support::traced("Signature["));
  EXPECT_EQ(load(2, 1), Loaded(KVAX_SECURE_MS_ERRNO_NO_ITEM));
  EXPECT_EQ(load(2, 2), Loaded(secret_));
  EXPECT_EQ(load(2, 3), Loaded(KVAX_SECURE_MS_ERRNO_NO_ITEM));
  // A refused file may be replaced.
  EXPECT_EQ(store(2, 1, open_), 0);
  // The item reads back with the new value, so the earlier damage does not stick to its number.
  EXPECT_EQ(load(2, 1), Loaded(open_));
}

TEST_F(SecureStorage, AnotherDeviceKeyOpensNothing) {
  in_earlier_power_on([&] {
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    ASSERT_EQ(store(1, 9, secret_), 0);
  });
  // Another device: the same files under a new device key.
  fs::remove(platform::host::partition_file("0:sec"));
  EXPECT_EQ(kvax_secure_ms_init(), 0);
  // A foreign device key shows as a crypto error, where the damaged files of the previous test
  // gave "no item". Callers can tell the two apart.
  EXPECT_EQ(load(1, 9), Loaded(KVAX_SECURE_MS_ERRNO_CRYPTO));
}

TEST_F(SecureStorage, RefusesWhatWouldLoseOrExposeAnItem) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  KVAX_SECURE_MS_HANDLE first, second;
  // One creator at a time; the other neither deletes nor replaces its record.
  ASSERT_EQ(kvax_secure_ms_open(&first, 1, 20, kCreate), 1);
  // The first handle has created item 20 but is still open and without data, and that alone is
  // enough to refuse a second creator.
  EXPECT_EQ(kvax_secure_ms_open(&second, 1, 20, kCreate), 0);
  EXPECT_EQ(kvax_secure_ms_errno(nullptr), KVAX_SECURE_MS_ERRNO_REFUSED);
  // Nothing that the next start would refuse, and nothing beyond the length field.
  EXPECT_EQ(kvax_secure_ms_write(first, secret_.data(), 0), 0);
  EXPECT_EQ(kvax_secure_ms_errno(first), KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  // 70000 is more than sixteen bits can count (65535).
  const Data huge(70000);
  EXPECT_EQ(kvax_secure_ms_write(first, huge.data(), huge.size()), 0);
  // The refused writes did not spoil the handle: the same one now takes a valid write.
  ASSERT_EQ(kvax_secure_ms_write(first, secret_.data(), secret_.size()), 1);
  ASSERT_EQ(kvax_secure_ms_close(first), 1);
  // A rewrite must keep the padded size.
  ASSERT_EQ(kvax_secure_ms_open(&first, 1, 20, kWrite), 1);
  // The record was made for 46 bytes; 62 need a larger padded size, so the write fails for lack of
  // space. The load below finds the old text intact.
  EXPECT_EQ(kvax_secure_ms_write(first, huge.data(), secret_.size() + 16), 0);
  EXPECT_EQ(kvax_secure_ms_errno(first), KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  ASSERT_EQ(kvax_secure_ms_close(first), 1);
  EXPECT_EQ(load(1, 20), Loaded(secret_));

  // Key material never comes out; a comparable item is compared without being read.
  ASSERT_EQ(store(1, 21, secret_, KVAX_SECURE_MS_KEY | KVAX_SECURE_MS_COMPARABLE), 0);
  // The same item opens without trouble just below, so it is the read that is refused, not the
  // open.
  EXPECT_EQ(load(1, 21), Loaded(KVAX_SECURE_MS_ERRNO_REFUSED));
  ASSERT_EQ(kvax_secure_ms_open(&first, 1, 21, 0), 1);
  EXPECT_EQ(kvax_secure_ms_compare(first, secret_.data(), secret_.size()), 1);
  // A correct beginning is not a match: 45 of the 46 bytes count as a miss, just as a changed last
  // byte does below. These two misses stay under the limit of four.
  EXPECT_EQ(kvax_secure_ms_compare(first, secret_.data(), secret_.size() - 1), 0);
  Data other = secret_;
  other.back() ^= 1;
  EXPECT_EQ(kvax_secure_ms_compare(first, other.data(), other.size()), 0);
  // Nor is a file removed under an open handle.
  EXPECT_EQ(kvax_secure_ms_remove_file(1), 0);
  // The handle on item 21 is still open here, which is what makes file 1 busy.
  EXPECT_EQ(kvax_secure_ms_errno(nullptr), KVAX_SECURE_MS_ERRNO_BUSY);
  ASSERT_EQ(kvax_secure_ms_close(first), 1);

  // A new item deleted before its first close leaves nothing, and closes well.
  ASSERT_EQ(kvax_secure_ms_open(&first, 1, 24, kCreate), 1);
  ASSERT_EQ(kvax_secure_ms_write(first, secret_.data(), secret_.size()), 1);
  ASSERT_EQ(kvax_secure_ms_delete(first), 1);
  EXPECT_EQ(kvax_secure_ms_close(first), 1);
  EXPECT_FALSE(fs::exists(item_file("USD1", 24)));
  EXPECT_EQ(load(1, 24), Loaded(KVAX_SECURE_MS_ERRNO_NO_ITEM));

  // A deletion takes effect at the close.
  ASSERT_EQ(kvax_secure_ms_open(&first, 1, 20, kWrite), 1);
  // Until the close the file may still exist, so its absence is checked only afterwards.
  ASSERT_EQ(kvax_secure_ms_delete(first), 1);
  ASSERT_EQ(kvax_secure_ms_close(first), 1);
  EXPECT_FALSE(fs::exists(item_file("USD1", 20)));
  EXPECT_EQ(load(1, 20), Loaded(KVAX_SECURE_MS_ERRNO_NO_ITEM));
  // File 12 lies outside the accepted numbers, so the error is an illegal parameter and not a
  // missing item.
  EXPECT_EQ(kvax_secure_ms_open(&first, 12, 1, 0), 0);
  EXPECT_EQ(kvax_secure_ms_errno(nullptr), KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
}

// Whatever form a program gives a path, it does not reach the storage's folder; the firmware's own
// calls still do.
TEST_F(SecureStorage, NoPathOfAProgramReachesTheStorage) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  const fs::path root = platform::host::efs_root();
  fs::create_directories(root / "mod");
  // The target is read relative to the link's own folder, so from "mod" it leads to the SDA folder
  // in the root.
  fs::create_directory_symlink("../SDA", root / "mod" / "linked");
  std::ofstream(root / "mod" / "own.txt") << "a program's own";
  // Resolving a path does not unmask a hard link, since it is an equal name of the same file.
  // Needs item 1 of the system file, which is there once init has run.
  fs::create_hard_link(item_file("TSD", 1), root / "mod" / "second_name");
  // Each entry pairs a path with whether it must count as reaching the storage. "mod/../SDA/TSD"
  // folds to "SDA/TSD" and does; "mod/SDA" does not, as only the folder directly in the root
  // counts; "SDAX/file" and "sect_data.old" show that whole names are compared, not beginnings.
  // Paths that do not exist still need an answer.
  const std::pair<const char*, bool> kPaths[] = {
      {"SDA", true},
      {"/SDA/TSD/1", true},
      {"//SDA//TSD/", true},
      {"./SDA/./kq_perso_data.ini", true},
      {"mod/../SDA/TSD", true},
      {"/../../SDA", true},
      {"sda/TSD/1", true},
      {"Sda", true},
      {"mod/linked/TSD/1", true},
      {"mod/linked", true},
      {"mod/second_name", true},
      {"mod/SDA", false},
      {"SDAX/file", false},
      {"/mod/own.txt", false},
      {"mod/absent/../own.txt", false},
      {"mod/new_file", false},
      // The files through which the modem hands data to and from the storage and the SIM exchange.
      {"secw_data", true},
      {"/sect_data", true},
      {"./SECR_DATA", true},
      {"mod/..//Sect_Data", true},
      {"mod/sect_data", false},
      {"sect_data.old", false},
  };
  for (const auto& [path, reaches] : kPaths) {
    EXPECT_EQ(kvax::secure_ms::reaches_storage(path), reaches) << path;
  }
  // A name of 2000 letters points to nothing in the storage, yet the answer is true: a path too
  // long to handle is treated as reaching it.
  EXPECT_EQ(kvax::secure_ms::reaches_storage(std::string(2000, 'a').c_str()), true);
}

// The system file's items are the firmware's: a program neither creates nor writes one, nor locks
// or resets a level, and what it may have planted before is no key of the firmware's.
TEST_F(SecureStorage, TheSystemFileIsTheFirmwaresAlone) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  // Stored without the admin flag, item 40 plays the part of one that a program planted.
  ASSERT_EQ(store(kSystem, 40, open_), 0);
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  // The elements of a braced list in a loop must share one type, hence the uint16_t around the
  // last flag. Either flag alone is enough for a refusal, whether the item exists (40) or not
  // (41).
  for (const uint16_t flags : {kCreate, kWrite, uint16_t{KVAX_SECURE_MS_CREATE}}) {
    EXPECT_EQ(kvax::secure_ms::open_for_program(&handle, kSystem, 41, flags), 0) << flags;
    EXPECT_EQ(kvax_secure_ms_errno(nullptr), KVAX_SECURE_MS_ERRNO_REFUSED);
    EXPECT_EQ(kvax::secure_ms::open_for_program(&handle, kSystem, 40, flags), 0) << flags;
  }
  // With no flags the open only asks to read, which a program may do in the system file.
  ASSERT_EQ(kvax::secure_ms::open_for_program(&handle, kSystem, 40, 0), 1);
  EXPECT_EQ(kvax_secure_ms_close(handle), 1);
  ASSERT_EQ(kvax::secure_ms::open_for_program(&handle, 1, 41, kCreate), 1);
  EXPECT_EQ(kvax_secure_ms_close(handle), 1);

  uint8_t level = 9;
  for (const uint8_t operation : {1, 2, 3, 4}) {
    EXPECT_EQ(kvax::secure_ms::manage_for_program(operation, &level), 0);
    // The refused call still reports the level, so the 9 becomes 0, and that 0 also shows that no
    // lock took effect.
    EXPECT_EQ(level, 0);
  }
  EXPECT_EQ(kvax::secure_ms::manage_for_program(0, &level), 1);
  // Locking would have created an item of the firmware's in this folder.
  EXPECT_FALSE(fs::exists(item_file("TSD", 2)));

  // Item 40 lacks the admin flag that only the firmware gives.
  EXPECT_EQ(kvax::secure_ms::open_own_item(&handle, 40, 0), 0);
  EXPECT_EQ(kvax_secure_ms_errno(nullptr), KVAX_SECURE_MS_ERRNO_REFUSED);
  EXPECT_TRUE(kvax::secure_ms::remove_foreign_item(40));
  EXPECT_FALSE(fs::exists(item_file("TSD", 40)));
  ASSERT_EQ(store(kSystem, 40, open_, KVAX_SECURE_MS_ADMIN), 0);
  // True means that no foreign item is left, not that something was removed. The item now carries
  // the admin flag, so it stays and the open below succeeds.
  EXPECT_TRUE(kvax::secure_ms::remove_foreign_item(40));
  ASSERT_EQ(kvax::secure_ms::open_own_item(&handle, 40, 0), 1);
  EXPECT_EQ(kvax_secure_ms_close(handle), 1);
}

// Guesses run out: four misses in a row refuse every further compare, even a right one, until
// the module restarts; a match before that starts the count again.
TEST_F(SecureStorage, ComparesStopAfterFourMisses) {
  ASSERT_EQ(kvax_secure_ms_init(), 1);
  Data wrong = secret_;
  wrong.front() ^= 1;
  const auto compare = [](KVAX_SECURE_MS_HANDLE handle, const Data& candidate) {
    return kvax_secure_ms_compare(handle, candidate.data(), candidate.size());
  };
  for (const uint16_t plain : {uint16_t{0}, uint16_t{KVAX_SECURE_MS_PLAIN}}) {
    // Gives each round its own item: 0 divided by the flag is 0, so item 22, and the flag divided
    // by itself is 1, so item 23. The second round also shows that item 22's exhausted count does
    // not carry over.
    const uint16_t item = 22 + plain / KVAX_SECURE_MS_PLAIN;
    ASSERT_EQ(store(1, item, secret_, KVAX_SECURE_MS_KEY | KVAX_SECURE_MS_COMPARABLE | plain), 0);
    KVAX_SECURE_MS_HANDLE handle;
    ASSERT_EQ(kvax_secure_ms_open(&handle, 1, item, 0), 1);
    for (int miss = 0; miss < 3; ++miss) EXPECT_EQ(compare(handle, wrong), 0);
    // Three misses stand at this point. The match clears them, so the next three do not yet reach
    // four.
    EXPECT_EQ(compare(handle, secret_), 1);
    for (int miss = 0; miss < 3; ++miss) EXPECT_EQ(compare(handle, wrong), 0);
    // A candidate of the wrong length counts as a miss too, and this one is the fourth.
    EXPECT_EQ(compare(handle, Data(secret_.begin() + 1, secret_.end())), 0);
    EXPECT_EQ(compare(handle, secret_), 0) << plain;
    EXPECT_EQ(kvax_secure_ms_errno(handle), KVAX_SECURE_MS_ERRNO_REFUSED);
    ASSERT_EQ(kvax_secure_ms_close(handle), 1);
  }
}

}  // namespace

namespace {

using trezlet::testing::hex;
using trezlet::testing::openssl;
using trezlet::testing::to_hex;
using trezlet::testing::operator+;  // NOLINT(misc-unused-using-decls): GCC needs it

// Fixture for the crypto buffers: on top of a running storage it keeps one handle open on a stored
// key, which the tests feed into buffers and cipher contexts.
class Buffers : public SecureStorage {
 protected:
  void SetUp() override {
    // The base class must put the image in place before init can start the module.
    SecureStorage::SetUp();
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    ASSERT_EQ(store(1, 30, key_, KVAX_SECURE_MS_KEY | KVAX_SECURE_MS_PLAIN), 0);
    ASSERT_EQ(kvax_secure_ms_open(&key_item_, 1, 30, 0), 1);
  }
  // Runs after a test even when a fatal assertion ended it early, so the key's handle does not
  // stay open.
  void TearDown() override { kvax_secure_ms_close(key_item_); }

  static KVAX_SECURE_MS_CRYPTO_BUFFER slot(uint16_t size) {
    KVAX_SECURE_MS_CRYPTO_BUFFER buffer = nullptr;
    // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed allocation is reported and the null buffer returned.
    EXPECT_EQ(kvax_secure_ms_crypto_alloc(size, &buffer), 1);
    return buffer;
  }

  static Data read(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t size) {
    Data out(size);
    uint32_t length = 0;
    // A refused read gives empty data, so a test checks for a refusal by comparing with Data{}.
    if (!kvax_secure_ms_crypto_read(buffer, 0, size, out.data(), &length)) return {};
    out.resize(length);
    return out;
  }

  const Data key_ = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  KVAX_SECURE_MS_HANDLE key_item_ = nullptr;
};

TEST_F(Buffers, AStoredKeyIsHashedAndUsedButNeverReadOut) {
  KVAX_SECURE_MS_CRYPTO_BUFFER key = slot(32), digest = slot(32), data = slot(48), out = slot(48);
  ASSERT_EQ(kvax_secure_ms_crypto_add_item(key_item_, key, 0), 1);
  EXPECT_EQ(read(key, 32), Data{});
  EXPECT_NE(kvax_secure_ms_crypto_errno(key), 0);
  // The source is the 32 bytes of the key's buffer, so the digest can be made without the key
  // passing through the test's memory.
  ASSERT_EQ(kvax_secure_ms_crypto_md(KVAX_CRYPTO_ALGO_SHA256, key, 0, 32, digest, 0), 1);
  // The digest is key material too: it only goes into an item, which can be compared.
  EXPECT_EQ(read(digest, 32), Data{});
  EXPECT_EQ(kvax_secure_ms_crypto_errno(digest), KVAX_SECURE_MS_ERRNO_REFUSED);
  KVAX_SECURE_MS_HANDLE kept = nullptr;
  ASSERT_EQ(
      kvax_secure_ms_open(&kept, 0, 31,
                          KVAX_SECURE_MS_CREATE | KVAX_SECURE_MS_KEY | KVAX_SECURE_MS_COMPARABLE),
      1);
  // The create flag alone, without the write flag, is enough for this new item to take the digest.
  ASSERT_EQ(kvax_secure_ms_crypto_write(digest, 0, 32, kept), 1);
  const Data expected = openssl("dgst -sha256 -binary in", {{"in", key_}});
  // Since the digest cannot be read, comparing it with one that openssl computed from the same key
  // is how the test proves it right.
  EXPECT_EQ(kvax_secure_ms_compare(kept, expected.data(), expected.size()), 1);
  EXPECT_EQ(kvax_secure_ms_close(kept), 1);

  KVAX_CRYPTO_HANDLE aes = nullptr;
  ASSERT_EQ(kvax_crypto_aes_init(&aes), KVAX_SUCCESS);
  // Puts the stored key straight into the cipher context, without a buffer in between.
  ASSERT_EQ(kvax_secure_ms_crypto_import(key_item_, aes, 0), 1);
  const Data message = text("forty-eight bytes of plain text, block aligned..");
  // Three full blocks of 16 bytes, as the cipher runs without padding on both sides of the
  // comparison.
  ASSERT_EQ(message.size(), 48u);
  ASSERT_EQ(kvax_secure_ms_crypto_add_data(message.data(), message.size(), data, 0), 1);
  const Data iv = hex("000102030405060708090a0b0c0d0e0f");
  ASSERT_EQ(kvax_secure_ms_crypto_encrypt(data, 0, 48, aes, iv.data(), out, 0), 1);
  // The ciphertext may be read although the key may not.
  EXPECT_EQ(read(out, 48),
            openssl("enc -aes-256-cbc -nopad -in in -K " + to_hex(key_) + " -iv " + to_hex(iv),
                    {{"in", message}}));
  uint32_t at = 0;
  ASSERT_EQ(kvax_secure_ms_crypto_find(data, "plain", &at), 1);
  // "forty-eight " takes positions 0 to 11, "bytes " 12 to 17 and "of " 18 to 20, so "plain"
  // starts at 21.
  EXPECT_EQ(at, 21u);

  // Too much for the buffer, and a digest context where a cipher belongs.
  EXPECT_EQ(kvax_secure_ms_crypto_add_data(message.data(), message.size(), data, 1), 0);
  // From offset 1 the 48 bytes would end at 49, one past the buffer's size.
  EXPECT_EQ(kvax_secure_ms_crypto_errno(data), KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  KVAX_CRYPTO_HANDLE md = nullptr;
  ASSERT_EQ(kvax_crypto_md_init(&md), KVAX_SUCCESS);
  EXPECT_EQ(kvax_secure_ms_crypto_encrypt(data, 0, 16, md, iv.data(), out, 0), 0);
  // For an encryption the error is kept with the output buffer, not with the input.
  EXPECT_EQ(kvax_secure_ms_crypto_errno(out), KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  kvax_crypto_md_deinit(md);
  kvax_crypto_aes_deinit(aes);
  for (auto* each : {key, digest, data, out}) EXPECT_EQ(kvax_secure_ms_crypto_free(each), 1);
}

// However many buffers programs take, the firmware's users find theirs.
TEST_F(Buffers, ProgramsLeaveTheFirmwareItsBuffers) {
  std::vector<KVAX_SECURE_MS_CRYPTO_BUFFER> held;
  KVAX_SECURE_MS_CRYPTO_BUFFER buffer = nullptr;
  while (kvax::secure_ms::alloc_for_program(16, &buffer)) held.push_back(buffer);
  // Programs get 16 - 2 = 14 buffers, and the fifteenth request ends the loop.
  EXPECT_EQ(held.size(), kvax::secure_ms::kProgramBuffers);
  EXPECT_EQ(kvax_secure_ms_crypto_errno(nullptr), KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  KVAX_SECURE_MS_CRYPTO_BUFFER firmware[kvax::secure_ms::kFirmwareBuffers];
  // With the programs' share used up, the two kept for the firmware can still be had.
  for (auto& each : firmware) ASSERT_EQ(kvax_secure_ms_crypto_alloc(16, &each), 1);
  for (auto each : firmware) EXPECT_EQ(kvax_secure_ms_crypto_free(each), 1);
  // A freed buffer of a program's may be taken again.
  EXPECT_EQ(kvax_secure_ms_crypto_free(held.back()), 1);
  // Cleared so that the slot holds just what the next allocation puts there; the final loop then
  // frees it with the rest.
  held.back() = nullptr;
  EXPECT_EQ(kvax::secure_ms::alloc_for_program(16, &held.back()), 1);
  for (auto each : held) EXPECT_EQ(kvax_secure_ms_crypto_free(each), 1);
}

TEST_F(Buffers, ABufferBecomesAStoredItem) {
  KVAX_SECURE_MS_CRYPTO_BUFFER buffer = slot(40);
  const Data derived = text("a value derived inside the secure world.");
  ASSERT_EQ(kvax_secure_ms_crypto_add_data(derived.data(), derived.size(), buffer, 0), 1);
  KVAX_SECURE_MS_HANDLE item;
  ASSERT_EQ(kvax_secure_ms_open(&item, 2, 40, kCreate), 1);
  ASSERT_EQ(kvax_secure_ms_crypto_write(buffer, 0, derived.size(), item), 1);
  ASSERT_EQ(kvax_secure_ms_close(item), 1);
  // Data that the program supplied itself stay readable as an item, unlike those derived from a
  // stored key.
  EXPECT_EQ(load(2, 40), Loaded(derived));
  EXPECT_EQ(kvax_secure_ms_crypto_free(buffer), 1);
}

}  // namespace

namespace {

using kvax::secure_ms::kq_perso_vlq_lwm2m_keys;
using kvax::secure_ms::Lwm2m_KqVlq_bs_T;

// What the factory does: the personalisation key as system item 3, and the file encrypted with it.
class Personalisation : public SecureStorage {
 protected:
  void SetUp() override {
    SecureStorage::SetUp();
    ASSERT_EQ(kvax_secure_ms_init(), 1);
    // The admin flag marks the key as made by the firmware; a later test stores the same key
    // without it and is refused.
    ASSERT_EQ(store(kSystem, 3, key_, KVAX_SECURE_MS_ADMIN | KVAX_SECURE_MS_KEY), 0);
  }

  // `claimed` replaces the padding count that the last byte gives.
  void write_file(const std::string& ini, uint8_t claimed = 0) {
    size_t padding = 13;
    // The layout is the text, the 32-byte SHA-256 of that text, then padding whose last byte gives
    // its length.
    Data plain = text(ini) + openssl("dgst -sha256 -binary in", {{"in", text(ini)}});
    while ((plain.size() + padding) % 16 != 0) ++padding;
    // Padding starts at 13 and grows to the next multiple of 16. A text of 148 bytes gives 180
    // with the digest; 13 more make 193, so the padding grows to 28 and the whole to 208.
    plain.resize(plain.size() + padding, 0);
    plain.back() = claimed ? claimed : static_cast<uint8_t>(padding);
    // The padding is already in place, so openssl must add none of its own.
    const Data secret =
        openssl("enc -aes-256-cbc -nopad -in in -iv " + to_hex(Data(16)) + " -K " + to_hex(key_),
                {{"in", plain}});
    const fs::path file = platform::host::efs_root() / "SDA" / "kq_perso_data.ini";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(secret.data()), secret.size());
  }

  const Data key_ = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Three different letters, so that swapped fields would show.
  const std::string identity_ = std::string(32, 'I'), psk_ = std::string(32, 'P'),
                    sms_ = std::string(32, 'S');
};

TEST_F(Personalisation, GivesTheThreeCredentialsOfAWholeFile) {
  write_file("[kq_vlq_lwm2m_bs]\ndtls_identity=" + identity_ + "\ndtls_psk=" + psk_ +
             "\nsms_psk=" + sms_ + "\n");
  Lwm2m_KqVlq_bs_T credentials;
  ASSERT_EQ(kq_perso_vlq_lwm2m_keys(&credentials), 1);
  EXPECT_EQ(credentials.dtls_identity, identity_);
  EXPECT_EQ(credentials.dtls_psk, psk_);
  EXPECT_EQ(credentials.sms_psk, sms_);
  // The key must not turn up in the trace output either.
  EXPECT_THAT(support::trace(), ::testing::Not(::testing::HasSubstr(psk_)));
}

// A personalisation key that the firmware did not make (it lacks the admin flag) decrypts nothing.
TEST_F(Personalisation, TakesNoKeyThatTheFirmwareDidNotMake) {
  write_file("[kq_vlq_lwm2m_bs]\ndtls_identity=" + identity_ + "\ndtls_psk=" + psk_ +
             "\nsms_psk=" + sms_ + "\n");
  KVAX_SECURE_MS_HANDLE handle = nullptr;
  ASSERT_EQ(kvax_secure_ms_open(&handle, kSystem, 3, kWrite | KVAX_SECURE_MS_ADMIN), 1);
  ASSERT_EQ(kvax_secure_ms_delete(handle), 1);
  ASSERT_EQ(kvax_secure_ms_close(handle), 1);
  // The same key goes back with only the admin flag missing, so the refusal below can have no
  // other cause.
  ASSERT_EQ(store(kSystem, 3, key_, KVAX_SECURE_MS_KEY), 0);
  Lwm2m_KqVlq_bs_T credentials;
  EXPECT_EQ(kq_perso_vlq_lwm2m_keys(&credentials), 0);
  EXPECT_EQ(credentials.dtls_psk, std::string());
}

TEST_F(Personalisation, RefusesADamagedFileOrAMissingKey) {
  // The sms_psk entry is left out, which makes the file sound but incomplete.
  const std::string ini = "[kq_vlq_lwm2m_bs]\ndtls_identity=" + identity_ + "\ndtls_psk=" + psk_;
  write_file(ini);
  Lwm2m_KqVlq_bs_T credentials;
  EXPECT_EQ(kq_perso_vlq_lwm2m_keys(&credentials), 0);
  // The result is 0, yet the fields that were found are filled in. A caller has to go by the
  // result, not by whether a field holds something.
  EXPECT_EQ(credentials.dtls_identity, identity_);
  EXPECT_EQ(credentials.sms_psk, std::string());

  // A padding count beyond the text is refused, not followed.
  write_file(ini + "\nsms_psk=" + sms_, 250);
  // The file has 147 bytes of text, 32 of digest and 13 of padding, 192 in all, so a count of 250
  // would put the end of the text before its start.
  EXPECT_EQ(kq_perso_vlq_lwm2m_keys(&credentials), 0);

  write_file(ini + "\nsms_psk=" + sms_);
  const fs::path file = platform::host::efs_root() / "SDA" / "kq_perso_data.ini";
  Data damaged = file_bytes(file);
  // Byte 5 lies in the first cipher block. In CBC mode the damage garbles that block and one bit
  // of the next, while the padding at the end still decrypts correctly, so it takes the digest to
  // notice.
  damaged[5] ^= 0x40;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(damaged.data()), damaged.size());
  EXPECT_EQ(kq_perso_vlq_lwm2m_keys(&credentials), 0);
  // The first call had filled in this field, so its being empty shows that a refused file leaves
  // no older value behind.
  EXPECT_EQ(credentials.dtls_identity, std::string());
}

}  // namespace
