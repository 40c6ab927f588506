/*
 * Makes a uniquely named folder and hands it to the board, then on destruction deletes whichever
 * folder the board names at that moment.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/board.h"
#include "support/isolation.h"

namespace support {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
  std::string path = fs::temp_directory_path() / "rk520-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  platform::host::set_folder(path);
}

TemporaryFolder::~TemporaryFolder() { fs::remove_all(platform::host::folder()); }

}  // namespace support
