// The small services of the POSIX back end: time, error code, paths and libraries.
#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "devkit/os/clock.h"
#include "devkit/os/error.h"
#include "devkit/os/file.h"
#include "devkit/os/library.h"

namespace devkit::os {

void sleep_ms(uint32_t ms) {
  if (ms == 0) return std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(wall_ms(ms)));
}

// Sleeps are finer than a millisecond here as it is.
void raise_timer_resolution() {}

LocalTime local_time() {
  constexpr int kFirstYear = 1900;
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {t.tm_year + kFirstYear, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

uint32_t last_error() { return static_cast<uint32_t>(errno); }

void set_last_error(uint32_t code) { errno = static_cast<int>(code); }

std::string absolute_path(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

std::string current_folder() {
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  return error ? "./" : (folder / "").string();
}

std::optional<std::string> registry_string(const char*, const char*) { return std::nullopt; }

Library::~Library() {
  if (handle_) dlclose(handle_);
}

bool Library::load(const std::string& path) {
  handle_ = dlopen(absolute_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* Library::address_of(const char* name) const { return dlsym(handle_, name); }

}  // namespace devkit::os
