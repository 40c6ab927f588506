#include "simulator/diag/state.h"

#include <filesystem>
#include <fstream>

#include "platform/linux/board.h"
#include "platform/linux/storage.h"
#include "simulator/diag/module_files.h"

namespace simulator::diag {
namespace {

namespace fs = std::filesystem;
namespace host = platform::host;

fs::path state_folder() { return host::folder() / "modem"; }

}  // namespace

std::optional<Bytes> load_state(const char* name) {
  std::ifstream file(state_folder() / name, std::ios::binary);
  if (!file) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Through a draft, so that a power cut leaves the old content or the new.
bool store_state(const char* name, ByteView content) {
  std::error_code error;
  fs::create_directories(state_folder(), error);
  const fs::path draft = state_folder() / (std::string(name) + ".new");
  {
    std::ofstream file(draft, std::ios::binary | std::ios::trunc);
    if (!file.write(content.data(), static_cast<std::streamsize>(content.size()))) return false;
  }
  fs::rename(draft, state_folder() / name, error);
  return !error;
}

void erase_state(const char* name) {
  std::error_code error;
  fs::remove(state_folder() / name, error);
}

std::string cust_slot_name(int slot) { return "cust" + std::to_string(slot) + ".cnv"; }

ModuleFiles& modem_files() {
  // The modem's file system hands out descriptor 0 first, which its maintenance clients rely on.
  static auto& files = *new ModuleFiles(state_folder() / "efs", 0);
  return files;
}

ModuleFiles& apps_files() {
  static auto& files = *new ModuleFiles(host::efs_root());
  return files;
}

}  // namespace simulator::diag
