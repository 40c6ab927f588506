#include "devkit/os/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace devkit::os {

// The link opens the running file even after it has been renamed or replaced.
std::string own_program_path() { return "/proc/self/exe"; }

int exit_status(int code) {
  const int low_byte = code & 0xFF;
  return code != 0 && low_byte == 0 ? 1 : low_byte;
}

void wait_for_key() {
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios single_key = saved;
  cfmakeraw(&single_key);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &single_key);
  char key;
  [[maybe_unused]] const ssize_t count = read(STDIN_FILENO, &key, 1);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
}

bool path_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool is_plain_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool claim_new_file(const std::string& path) {
  constexpr mode_t kEveryoneMayRead = 0644;
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kEveryoneMayRead);
  if (file < 0) return false;
  close(file);
  return true;
}

bool replace_file(const std::string& draft, const std::string& path) {
  const int file = open(draft.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool stored = fsync(file) == 0;
  close(file);
  return stored && std::rename(draft.c_str(), path.c_str()) == 0;
}

}  // namespace devkit::os
