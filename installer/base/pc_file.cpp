#include "installer/base/pc_file.h"

#include <cstdio>
#include <new>

#include "devkit/os/file.h"
#include "devkit/os/program.h"
#include "installer/base/log.h"

namespace wzk {
namespace {

using devkit::os::File;
using devkit::os::open_file;

int report(int code, const char* pattern, const std::string& path) {
  print(format(pattern, path.c_str()));
  return code;
}

void read_to_end(std::FILE* file, Bytes& content) {
  constexpr size_t kChunk = 64 * 1024;
  for (size_t got = kChunk; got == kChunk;) {
    const size_t held = content.size();
    content.resize(held + kChunk);
    got = std::fread(content.data() + held, 1, kChunk, file);
    content.resize(held + got);
  }
}

bool write_and_close(File file, ByteSpan content) {
  const bool written = content.empty() ||
                       std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  return std::fclose(file.release()) == 0 && written;
}

}  // namespace

bool pc_file_exists(const std::string& path) { return devkit::os::path_exists(path); }

void remove_pc_file(const std::string& path) {
  if (devkit::os::is_plain_file(path)) std::remove(path.c_str());
}

int readPcFile(const std::string& path, Bytes& content) {
  content.clear();
  const File file = open_file(path, "rb");
  if (!file) return report(kCannotOpenFile, "Cannot open file (%s)\n", path);
  try {
    read_to_end(file.get(), content);
  } catch (const std::bad_alloc&) {
    content = {};
    return report(-2, "Cannot allocate RAM buffer to store %s\n", path);
  }
  if (!std::ferror(file.get())) return 0;
  content.clear();
  return report(-3, "Error reading the conten of file %s\n", path);
}

int writePcFile(ByteSpan content, const std::string& path) {
  // A device or a pipe is written to, not replaced.
  const bool direct = pc_file_exists(path) && !devkit::os::is_plain_file(path);
  const std::string draft = direct ? path : path + ".tmp";
  File file = open_file(draft, "wb");
  if (!file) return report(kCannotOpenFile, "Cannot open file (%s)\n", path);
  if (write_and_close(std::move(file), content) &&
      (direct || devkit::os::replace_file(draft, path))) {
    return 0;
  }
  remove_pc_file(draft);
  return report(kCannotWriteFile, "Error writing to file %s\n", path);
}

bool keep_older_version(const std::string& path, ByteSpan content) {
  if (!pc_file_exists(path)) return true;
  Bytes older;
  if (readPcFile(path, older) != 0) return false;
  if (text_of(older) == text_of(content)) return true;

  std::string aside;
  int number = 0;
  do {
    aside = format("%s.%d", path.c_str(), ++number);
  } while (pc_file_exists(aside));
  // A copy, so that there is no moment without a backup under the usual name.
  if (writePcFile(older, aside) != 0) return false;
  logInfo("The earlier backup differs and has been kept as " + aside);
  return true;
}

}  // namespace wzk
