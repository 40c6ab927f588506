// The fs family from a program: streams, descriptors, names and listings, and the requests that
// its library would never make.
#include <string.h>

#include "checks.h"
#include "kvax/fs.h"
#include "records/fs.h"

namespace {

using namespace kvax::rm;

constexpr char kFolder[] = "/fsck";
constexpr char kText[] = "/fsck/text.txt";
constexpr char kMoved[] = "/fsck/moved.txt";
constexpr char kData[] = "/fsck/data.bin";

void check_streams() {
  KVAX_FS_FILE* file = kvax_fs_fopen(kText, "w");
  CHECK(file != nullptr);
  CHECK(kvax_fs_fwrite("abc", 1, 3, file) == 3);
  CHECK(kvax_fs_fputs("\nline two\n", file) >= 0);
  CHECK(kvax_fs_fputc('z', file) == 'z');
  CHECK(kvax_fs_fflush(file) == 0);
  CHECK(kvax_fs_ftell(file) == 14);
  CHECK(kvax_fs_fclose(file) == 0);
  CHECK(kvax_fs_fclose(file) == KVAX_FS_EOF) /* closed already */;

  file = kvax_fs_fopen(kText, "r");
  char line[32];
  CHECK(kvax_fs_fgets(line, sizeof line, file) == line && strcmp(line, "abc\n") == 0);
  CHECK(kvax_fs_fgetc(file) == 'l');
  CHECK(kvax_fs_fseek(file, -1, KVAX_SEEK_END) == 0);
  CHECK(kvax_fs_fread(line, 1, sizeof line, file) == 1 && line[0] == 'z');
  CHECK(kvax_fs_feof(file) != 0);
  CHECK(kvax_fs_fgets(line, sizeof line, file) == nullptr);
  CHECK(kvax_fs_fclose(file) == 0);
  CHECK(kvax_fs_fopen("/fsck/none.txt", "r") == nullptr);
  CHECK(kvax_fs_get_errno_value() == KVAX_FS_ENOENT);
}

void check_descriptors() {
  const int32_t file = kvax_fs_open(kData, KVAX_O_CREAT | KVAX_O_RDWR, 0644);
  CHECK(file > 0);
  CHECK(kvax_fs_write(file, "0123456789", 10) == 10);
  CHECK(kvax_fs_lseek(file, 4, KVAX_SEEK_SET) == 4);
  char piece[4];
  CHECK(kvax_fs_read(file, piece, sizeof piece) == 4 && memcmp(piece, "4567", 4) == 0);
  KVAX_FS_STAT status;
  CHECK(kvax_fs_fstat(file, &status) == 0 && status.size == 10);
  CHECK(kvax_fs_close(file) == 0);
  // Its own descriptors only, and only while they are open.
  CHECK(kvax_fs_read(file, piece, sizeof piece) == -1);
  for (int32_t other = 0; other < 8; ++other) CHECK(kvax_fs_read(other, piece, 1) == -1);
}

void check_names() {
  CHECK(kvax_fs_rename(kText, kMoved) == 0);
  KVAX_FS_STAT status;
  CHECK(kvax_fs_stat(kMoved, &status) == 0 && status.size == 14);
  CHECK(kvax_fs_stat(kText, &status) == -1);
  CHECK(kvax_fs_truncate(kMoved, 3) == 0);
  CHECK(kvax_fs_stat(kMoved, &status) == 0 && status.size == 3);
  KVAX_FS_STATVFS capacity;
  CHECK(kvax_fs_statvfs("/", &capacity) == 0 && capacity.free_blocks > 0);
  // A pointer that a call cannot do without is refused, not followed.
  CHECK(kvax_fs_stat(nullptr, &status) == -1);
  CHECK(kvax_fs_stat(kMoved, nullptr) == -1);
  CHECK(kvax_fs_fopen(nullptr, "r") == nullptr);
  CHECK(kvax_fs_rename(kMoved, nullptr) == -1);
}

int count_entries() {
  KVAX_FS_DIR* listing = kvax_fs_opendir(kFolder);
  int count = 0;
  int found = 0;
  while (KVAX_FS_DIRENT* entry = kvax_fs_readdir(listing)) {
    ++count;
    found += strcmp(entry->name, "moved.txt") == 0;
  }
  CHECK(found == 1);
  CHECK(kvax_fs_closedir(listing) == 0);
  return count;
}

// A program built against a shorter response still gets its entry where its response points.
void check_raw_listing() {
  KVAX_FS_DIR* listing = kvax_fs_opendir(kFolder);
  KVAX_FS_DIRENT entry{};
  struct {
    uint16_t size;
    KVAX_FS_DIRENT* target;
  } shorter{.size = 8, .target = &entry};
  HandleRequest request{.size = sizeof request, .handle = reinterpret_cast<HandleValue>(listing)};
  KVAX_RM_REQUEST record{.family = KVAX_RM_FAMILY_FS,
                         .subfamily = fs::kReaddir.subfamily,
                         .request = &request,
                         .response = &shorter};
  if (sizeof(void*) == 4) {
    CHECK(kvax_rm_request(&record) == KVAX_REQIND_HANDLED);
    CHECK(shorter.target == &entry && shorter.size == 8 && entry.name[0] == '.');
  }
  fs::EntryResponse nowhere{.size = sizeof nowhere, .result = nullptr};
  record.response = &nowhere;
  CHECK(kvax_rm_request(&record) == KVAX_REQIND_ERROR_INVALID_PARAMETER);
  CHECK(kvax_fs_closedir(listing) == 0);
}

void clean_up() {
  CHECK(kvax_fs_unlink(kData) == 0);
  CHECK(kvax_fs_remove(kMoved) == 0);
  CHECK(kvax_fs_rmdir(kFolder) == 0);
  CHECK(kvax_fs_opendir(kFolder) == nullptr);
}

}  // namespace

static void run_checks(void) {
  CHECK(kvax_fs_mkdir(kFolder, 0755) == 0);
  check_streams();
  check_descriptors();
  check_names();
  CHECK(count_entries() == 4);
  check_raw_listing();
  clean_up();
}
