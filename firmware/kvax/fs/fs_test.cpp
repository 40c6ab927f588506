#include "kvax/fs.h"

#include <string>
#include <vector>

#include "kvax/fs/file.h"
#include "support/module_test.h"

namespace kvax::fs {
namespace {

using support::control;
using support::run_until_power_cut;
using ::testing::ElementsAre;
using Content = std::vector<uint8_t>;

constexpr int32_t kLarge = KVAX_O_RDWR | KVAX_O_LARGEFILE;
constexpr size_t kSector = 32768;
constexpr char kHeader[] = "kvax_fs_posix_large_files.sector0";

Content pattern(size_t size, uint8_t seed) {
  Content content(size);
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i % 251 + seed);
  return content;
}

Content content_of(const char* path, int32_t flags = KVAX_O_LARGEFILE) {
  File file(path, flags);
  Content content(file.size().value_or(0));
  EXPECT_TRUE(file.read_exactly(content));
  return content;
}

std::string text_of(const char* path) {
  return std::string(util::as_text(read_file(path).value()));
}

std::vector<std::string> names_in(const char* path) {
  std::vector<std::string> names;
  Directory directory(path);
  while (const char* name = directory.next()) names.push_back(name);
  return names;
}

bool write_large(int32_t offset, const Content& data) {
  File file("big", kLarge);
  return file.seek(offset) && file.write(data);
}

Content overlaid(Content content, size_t offset, const Content& data) {
  content.resize(std::max(content.size(), offset + data.size()));
  std::copy(data.begin(), data.end(), &content[offset]);
  return content;
}

TEST(Fs, PathsStayInsideTheRoot) {
  ASSERT_EQ(kvax_fs_mkdir("mod", 0660), 0);
  ASSERT_TRUE(write_file("../../mod/a", "text"));
  for (const char* path : {"mod/a", "./mod/a", "/mod/a", "//mod/../../mod/a"}) {
    EXPECT_EQ(file_size(path), 4U) << path;
  }
  EXPECT_TRUE(std::filesystem::exists(platform::host::folder() / "efs/mod/a"));
  EXPECT_THAT(names_in(".."), ElementsAre("mod"));
  EXPECT_EQ(kvax_fs_unlink(""), -1);
  EXPECT_EQ(kvax_fs_unlink(nullptr), -1);
  EXPECT_EQ(kvax_fs_rename("/", "other"), -1);
  EXPECT_TRUE(exists("mod/a"));
}

TEST(Fs, FailuresLeaveTheirCause) {
  ASSERT_TRUE(make_directories("/a/b"));
  ASSERT_TRUE(write_file("file", "x"));
  const auto cause = [](int32_t result) { return result == -1 ? kvax_fs_get_errno_value() : 0; };
  EXPECT_EQ(cause(kvax_fs_open("missing", KVAX_O_RDONLY)), 2);
  EXPECT_EQ(cause(kvax_fs_close(99)), 9);
  EXPECT_EQ(cause(kvax_fs_open("file", KVAX_O_CREAT | KVAX_O_EXCL, 0)), 17);
  EXPECT_EQ(cause(kvax_fs_mkdir("file/below", 0)), 20);
  EXPECT_EQ(cause(kvax_fs_remove("a")), 21);
  EXPECT_EQ(cause(kvax_fs_truncate("file", -1)), 22);
  EXPECT_EQ(cause(kvax_fs_mkdir(std::string(1024, 'n').c_str(), 0)), 36);
  EXPECT_EQ(cause(kvax_fs_rmdir("a")), 39);
  control("fault file 1");
  EXPECT_EQ(cause(kvax_fs_unlink("file")), 5);
  control("fault disk-full 3");
  File file("file", KVAX_O_WRONLY | KVAX_O_APPEND);
  EXPECT_EQ(kvax_fs_write(file.descriptor(), "12345", 5), 3);
  EXPECT_EQ(cause(kvax_fs_write(file.descriptor(), "45", 2)), 28);
  KVAX_FS_STATVFS capacity;
  ASSERT_EQ(kvax_fs_statvfs("/", &capacity), 0);
  EXPECT_EQ(capacity.free_blocks, 0U);
}

TEST(Fs, StreamsReadWhatTheyWrote) {
  KVAX_FS_FILE* stream = kvax_fs_fopen("lines", "w+b");
  EXPECT_EQ(kvax_fs_fputs("one\nlonger", stream), 0);
  EXPECT_EQ(kvax_fs_fputc(0xFF, stream), 0xFF);
  EXPECT_EQ(kvax_fs_ftell(stream), 11);
  ASSERT_EQ(kvax_fs_fseek(stream, 0, KVAX_SEEK_SET), 0);
  char line[7];
  EXPECT_EQ(kvax_fs_fgets(line, 1, stream), nullptr);
  EXPECT_STREQ(kvax_fs_fgets(line, sizeof line, stream), "one\n");
  EXPECT_STREQ(kvax_fs_fgets(line, sizeof line, stream), "longer");
  EXPECT_EQ(kvax_fs_fgetc(stream), 0xFF);
  EXPECT_FALSE(kvax_fs_feof(stream));
  EXPECT_EQ(kvax_fs_fgets(line, sizeof line, stream), nullptr);
  EXPECT_TRUE(kvax_fs_feof(stream));
  EXPECT_EQ(kvax_fs_fclose(stream), 0);
  EXPECT_EQ(kvax_fs_fclose(stream), -1);

  control("fault disk-full");
  stream = kvax_fs_fopen("lines", "a");
  kvax_fs_fputs("lost", stream);
  EXPECT_EQ(kvax_fs_fclose(stream), -1);
}

TEST(Fs, UnlinkAndTruncateEmptyWholeTrees) {
  ASSERT_TRUE(make_directories("top/a/b") && write_file("top/a/b/c", "c") &&
              write_file("top/d", "d"));
  EXPECT_EQ(kvax_fs_truncate("top/a", 1), -1);
  EXPECT_EQ(kvax_fs_truncate("top/a", 0), 0);
  EXPECT_THAT(names_in("top"), ElementsAre("a", "d"));
  EXPECT_THAT(names_in("top/a"), ElementsAre());
  EXPECT_EQ(kvax_fs_unlink("top"), 0);
  EXPECT_FALSE(exists("top"));
}

TEST(Fs, AReplacedFileIsWhollyOldOrWhollyNew) {
  const std::string fresh(1000, 'n');
  ASSERT_TRUE(write_file("setting", "old"));
  control("fault disk-full 500");
  EXPECT_FALSE(write_file("setting", fresh));
  EXPECT_THAT(names_in("/"), ElementsAre("setting"));
  control("fault disk-full off");
  for (unsigned cut = 1; run_until_power_cut(cut, [&] { write_file("setting", fresh); }); ++cut) {
    EXPECT_EQ(text_of("setting"), "old") << cut;
  }
  EXPECT_EQ(text_of("setting"), fresh);
  uint8_t too_small[999];
  EXPECT_FALSE(read_file("setting", too_small));
}

TEST(Fs, ALargeFileCopiesOnlyTheSectorsThatAWriteTouches) {
  ASSERT_TRUE(write_large(0, pattern(40000, 0)));
  EXPECT_THAT(names_in("big"), ElementsAre("0.1", "1.1", kHeader));
  EXPECT_EQ(file_size("big/1.1"), 7232U);
  ASSERT_TRUE(write_large(100, pattern(10, 7)));
  EXPECT_THAT(names_in("big"), ElementsAre("0.0", "1.1", kHeader));
  EXPECT_THAT(content_of("big/kvax_fs_posix_large_files.sector0", 0),
              ElementsAre(2, 0, 2, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(content_of("big"), overlaid(pattern(40000, 0), 100, pattern(10, 7)));
  EXPECT_THAT(control("count files"), ::testing::EndsWith("open=0"));
}

TEST(Fs, ALargeFileSeeksAppendsAndEndsAtItsLimit) {
  ASSERT_TRUE(write_large(0, pattern(kSector, 0)));
  File file("big", kLarge | KVAX_O_APPEND);
  const int32_t descriptor = file.descriptor();
  ASSERT_TRUE(file.write("tail"));
  EXPECT_EQ(kvax_fs_lseek(descriptor, -10, KVAX_SEEK_END), 32762);
  uint8_t buffer[20];
  EXPECT_EQ(kvax_fs_read(descriptor, buffer, sizeof buffer), 10);
  EXPECT_EQ(util::as_text(buffer).substr(6, 4), "tail");
  EXPECT_EQ(kvax_fs_lseek(descriptor, -40000, KVAX_SEEK_CUR), -1);
  EXPECT_EQ(kvax_fs_lseek(descriptor, INT32_MAX, KVAX_SEEK_CUR), 32772);

  const Content excess(KVAX_FS_LARGE_FILE_MAX);
  EXPECT_EQ(kvax_fs_write(descriptor, excess.data(), excess.size()), 2097152 - 32772);
  EXPECT_EQ(kvax_fs_write(descriptor, "x", 1), 0);
  EXPECT_EQ(file.size(), 2097152U);
}

TEST(Fs, ALargeFileHonoursItsFlags) {
  ASSERT_TRUE(write_large(0, pattern(10, 0)) && write_file("plain", "x"));
  uint8_t byte[1];
  EXPECT_FALSE(File("big", kLarge | KVAX_O_CREAT | KVAX_O_EXCL));
  EXPECT_FALSE(File("plain", kLarge));
  EXPECT_FALSE(File("big", KVAX_O_RDONLY));
  EXPECT_FALSE(File("big", KVAX_O_LARGEFILE).write("x"));
  EXPECT_FALSE(File("big", KVAX_O_LARGEFILE | KVAX_O_WRONLY).read(byte));
  EXPECT_EQ(kvax_fs_remove("big"), -1);
  EXPECT_EQ(File("big", kLarge | KVAX_O_TRUNC).size(), 0U);
  EXPECT_THAT(names_in("big"), ElementsAre(kHeader));

  ASSERT_TRUE(
      write_file("big/kvax_fs_posix_large_files.sector0", Content{65, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(File("big", kLarge));
}

// It keeps the start of the first sector and the end of the third.
constexpr int32_t kOverwriteOffset = 1000;
const Content kOld = pattern(2 * kSector + 2000, 0);
const Content kOverwriteData = pattern(2 * kSector, 100);
const Content kNew = overlaid(kOld, kOverwriteOffset, kOverwriteData);

TEST(Fs, APowerCutLeavesALargeFileWhollyOldOrWhollyNew) {
  unsigned old_count = 0;
  unsigned new_count = 0;
  for (bool was_cut = true; was_cut;) {
    ASSERT_TRUE(write_large(0, kOld));
    was_cut = run_until_power_cut(old_count + new_count + 1, [] {
                write_large(kOverwriteOffset, kOverwriteData);
              }).has_value();
    const Content found = content_of("big");
    ASSERT_TRUE(found == kNew || (found == kOld && new_count == 0)) << old_count + new_count;
    ++(found == kOld ? old_count : new_count);
  }
  EXPECT_GT(old_count, 6U);
  EXPECT_GT(new_count, 1U);
}

TEST(Fs, AFailedWriteNeverReachesALargeFile) {
  ASSERT_TRUE(write_large(0, kOld));
  File file("big", kLarge);
  for (unsigned failure = 1;; ++failure) {
    ASSERT_TRUE(file.seek(kOverwriteOffset));
    control("fault file " + std::to_string(failure));
    if (file.write(kOverwriteData)) break;
    // A later write must not commit what the failed one left.
    ASSERT_TRUE(file.seek(0) && file.write(std::span(kOld).first(1)));
    ASSERT_TRUE(content_of("big") == kOld) << failure;
    ASSERT_EQ(names_in("big").size(), 4U);
  }
  EXPECT_TRUE(content_of("big") == kNew);
}

TEST(Fs, APowerCutWhileTruncatingLeavesNoHalfOfALargeFile) {
  for (unsigned cut = 1;
       write_large(0, kOld) && run_until_power_cut(cut, [] { kvax_fs_truncate("big", 0); });
       ++cut) {
    EXPECT_EQ(File("big", kLarge).size(), cut == 1 ? kOld.size() : 0);
  }
  EXPECT_THAT(names_in("big"), ElementsAre());
}

}  // namespace
}  // namespace kvax::fs
