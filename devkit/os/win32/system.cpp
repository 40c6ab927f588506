// The small services of the Win32 back end: time, error code, paths, registry and libraries.
#include <windows.h>
// Needs the types of the header above.
#include <mmsystem.h>

#include "devkit/os/clock.h"
#include "devkit/os/error.h"
#include "devkit/os/file.h"
#include "devkit/os/library.h"

namespace devkit::os {
namespace {

constexpr DWORD kTextSize = 1024;

}  // namespace

void sleep_ms(uint32_t ms) { Sleep(wall_ms(ms)); }

void raise_timer_resolution() { [[maybe_unused]] static const MMRESULT once = timeBeginPeriod(1); }

LocalTime local_time() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

uint32_t last_error() { return GetLastError(); }

void set_last_error(uint32_t code) { SetLastError(code); }

std::string absolute_path(const std::string& path) {
  char absolute[kTextSize];
  const DWORD length = GetFullPathNameA(path.c_str(), kTextSize, absolute, nullptr);
  return length > 0 && length < kTextSize ? absolute : path;
}

std::string current_folder() { return absolute_path(".\\"); }

std::optional<std::string> registry_string(const char* key, const char* name) {
  char value[kTextSize];
  DWORD size = kTextSize;
  const LSTATUS status =
      RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

Library::~Library() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool Library::load(const std::string& path) {
  std::string file = absolute_path(path);
  // Without a dot in the name, the loader would add an extension and take another file.
  if (file.find('.', file.rfind('\\') + 1) == std::string::npos) file += '.';
  handle_ = LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return handle_ != nullptr;
}

void* Library::address_of(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace devkit::os
