#include "pondrix/apps/app_list.h"

#include <ini.h>

#include <algorithm>
#include <cctype>

#include "kvax/fs.h"
#include "kvax/fs/file.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"
#include "util/text.h"

KVAX_TRACE_SOURCE("kvax_read_app_ini", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {
namespace {

using kvax::ScopedLock;

constexpr uint32_t kMaxDelay = 60;
constexpr uint32_t kRunModes[] = {0, 1, 4};
// A longer line is read as two.
constexpr int kLineBuffer = 150;
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;
constexpr size_t kShortestPrefixedHex = 3;

constexpr std::string_view kM2mSection = "m2m";
constexpr std::string_view kExeSection = "exe";

struct AppList {
  // Serialises the read-modify-write sequences and the file; taken before `mutex`.
  kvax::StaticMutex file_mutex;
  kvax::StaticMutex mutex;
  bool exists = false;
  kvax::Vector<AppPtr> entries;
  uint8_t m2m_run = kDefaultM2mRun;
  uint8_t m2m_delay = kDefaultM2mDelay;
  // The reader's entry, which keys of a section without a name of its own go to.
  uint16_t current = 0;
};

constinit AppList list;

bool all_digits(std::string_view text, int base) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return base == kDecimalBase ? std::isdigit(static_cast<unsigned char>(c)) != 0
                                : std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Wraps at 32 bits, as the module's registers do.
uint32_t number_of(std::string_view digits, int base) {
  uint32_t value = 0;
  for (const char c : digits) {
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  return value;
}

// Values of another form read as 0.
uint32_t decimal_value(std::string_view text) {
  return all_digits(text, kDecimalBase) ? number_of(text, kDecimalBase) : 0;
}

uint32_t address_value(std::string_view text) {
  if (all_digits(text, kDecimalBase)) return number_of(text, kDecimalBase);
  if (text.size() >= kShortestPrefixedHex && (text.starts_with("0x") || text.starts_with("0X"))) {
    text.remove_prefix(2);
  }
  return all_digits(text, kHexBase) ? number_of(text, kHexBase) : 0;
}

AppPtr* find_entry(std::string_view name) {
  return list.entries.find_if([&](const AppPtr& app) { return app->name == name; });
}

// Stable, and it moves entries, never their contents.
void app_list_sort() {
  auto& entries = list.entries;
  for (size_t i = 1; i < entries.size(); ++i) {
    for (size_t j = i; j > 0 && entries[j - 1]->delay > entries[j]->delay; --j) {
      std::swap(entries[j - 1], entries[j]);
    }
  }
}

bool set_args(app_node& app, std::string_view text) {
  app.args = {};
  return text.empty() || app.args.assign(text);
}

int on_exe_name(std::string_view value) {
  if (AppPtr* found = find_entry(value)) {
    list.current = static_cast<uint16_t>(found - list.entries.begin());
    return 1;
  }
  AppPtr app = kvax::try_make_shared<app_node>();
  if (!app || !app->name.assign(value) || !list.entries.push_back(std::move(app))) return 0;
  list.current = static_cast<uint16_t>(list.entries.size() - 1);
  return 1;
}

int on_exe_key(std::string_view key, std::string_view value) {
  if (list.current >= list.entries.size()) return 0;
  app_node& app = *list.entries[list.current];
  if (key == "address") {
    app.address = address_value(value);
  } else if (key == "args") {
    if (!set_args(app, value)) return 0;
  } else if (key == "delay") {
    app.delay = static_cast<int32_t>(decimal_value(value));
  } else if (key == "run") {
    app.run = static_cast<int8_t>(decimal_value(value));
  }
  return 1;
}

void on_m2m_key(std::string_view key, std::string_view value) {
  uint8_t* field = key == "run" ? &list.m2m_run : key == "delay" ? &list.m2m_delay : nullptr;
  if (field && !value.empty()) *field = static_cast<uint8_t>(decimal_value(value));
}

// inih's handler: 0 reports the line as an error, and the parse goes on.
int app_ini_handler(void*, const char* section, const char* key, const char* value) {
  const ScopedLock lock(list.mutex);
  if (section == kM2mSection) {
    on_m2m_key(key, value);
    return 1;
  }
  if (section != kExeSection) return 1;
  return std::string_view(key) == "name" ? on_exe_name(value) : on_exe_key(key, value);
}

char* read_line(char* line, int size, void* stream) {
  return kvax_fs_fgets(line, std::min(size, kLineBuffer), static_cast<KVAX_FS_FILE*>(stream));
}

bool write_locked() {
  kvax::String image;
  bool whole = true;
  {
    const ScopedLock lock(list.mutex);
    whole = image.appendf("\r\n[m2m]\r\nrun=%d\r\ndelay=%d\r\n", list.m2m_run, list.m2m_delay);
    for (const AppPtr& app : list.entries) {
      whole =
          whole && image.appendf(
                       "\r\n[exe]\r\nname=%s\r\naddress=0x%x\r\nargs=%s\r\n"
                       "delay=%d\r\nrun=%d\r\n",
                       app->name.c_str(), static_cast<unsigned>(app->address), app->args.c_str(),
                       static_cast<int>(app->delay), static_cast<int>(app->run));
    }
  }
  if (!whole || !kvax::fs::write_file(kAppListPath, image.view())) {
    KVAX_TRACE_ERROR("write_app_ini_from_list: %s not written", kAppListPath);
    return false;
  }
  return true;
}

bool read_locked() {
  {
    const ScopedLock lock(list.mutex);
    list.exists = true;
  }
  KVAX_FS_FILE* file = kvax_fs_fopen(kAppListPath, "r");
  if (!file) return false;
  ini_parse_stream(read_line, file, app_ini_handler, nullptr);
  kvax_fs_fclose(file);
  const ScopedLock lock(list.mutex);
  app_list_sort();
  return true;
}

// The list is a file that programs may write: a name on it leads to a file below the program
// folder only, or the firmware would check, start and restore a backup into whatever it named, the
// secure storage's files among them.
bool below_app_folder(std::string_view name) {
  if (name.empty() || name.ends_with('/')) return false;
  for (std::string_view rest = name; !rest.empty();) {
    const std::string_view step = util::take_until(rest, '/');
    if (step.empty() || step == "." || step == "..") return false;
  }
  return true;
}

bool file_of_exists(std::string_view name) {
  const auto path = app_path(name);
  return path && kvax::fs::exists(path->c_str());
}

void prune_locked() {
  const ScopedLock lock(list.mutex);
  list.entries.erase_if([](const AppPtr& app) {
    if (app->name.empty()) {
      KVAX_TRACE_LOG("p_filename NULL");
      return false;
    }
    return !file_of_exists(app->name);
  });
}

}  // namespace

std::optional<AppPath> app_path(std::string_view name) {
  AppPath path(kAppFolder);
  if (!below_app_folder(name) || name.size() + kAppFolder.size() >= kAppPathMax ||
      !path.append(name)) {
    return std::nullopt;
  }
  return path;
}

bool read_app_ini() {
  const ScopedLock lock(list.file_mutex);
  return read_locked();
}

bool write_app_ini_from_list() {
  const ScopedLock lock(list.file_mutex);
  return write_locked();
}

bool ini_app_mod_m2m_fields(uint32_t delay, uint32_t run) {
  if (delay > kMaxDelay || std::ranges::find(kRunModes, run) == std::end(kRunModes)) return false;
  const ScopedLock lock(list.file_mutex);
  read_locked();
  {
    const ScopedLock fields(list.mutex);
    list.m2m_run = static_cast<uint8_t>(run);
    list.m2m_delay = static_cast<uint8_t>(delay);
  }
  return write_locked();
}

bool ini_app_mod_exe_field(std::string_view name, AppField field, std::string_view text,
                           int32_t value) {
  const ScopedLock lock(list.file_mutex);
  {
    const ScopedLock entries(list.mutex);
    AppPtr* found = find_entry(name);
    if (!found) return false;
    app_node& app = **found;
    switch (field) {
      case AppField::kAddress:
        app.address = static_cast<uint32_t>(value);
        break;
      case AppField::kArgs:
        if (!set_args(app, text)) return false;
        break;
      case AppField::kDelay:
        app.delay = value;
        app_list_sort();
        break;
      case AppField::kRun:
        app.run = static_cast<int8_t>(value);
        break;
      default:
        return false;
    }
  }
  return write_locked();
}

bool ini_app_add(std::string_view name, uint32_t address, std::string_view args, int32_t delay,
                 int8_t run) {
  const ScopedLock lock(list.file_mutex);
  {
    const ScopedLock entries(list.mutex);
    list.exists = true;
    AppPtr* found = find_entry(name);
    AppPtr app = found ? *found : kvax::try_make_shared<app_node>();
    if (!app || (!found && !app->name.assign(name)) || !set_args(*app, args)) return false;
    app->address = address;
    app->delay = delay;
    app->run = run;
    if (!found && !list.entries.push_back(std::move(app))) return false;
    app_list_sort();
  }
  prune_locked();
  return write_locked();
}

bool ini_app_del(std::string_view name) {
  const ScopedLock lock(list.file_mutex);
  bool emptied = false;
  {
    const ScopedLock entries(list.mutex);
    if (!list.exists) return false;
    if (AppPtr* found = find_entry(name)) list.entries.erase(found);
    emptied = list.entries.empty();
    if (emptied) {
      list.entries = {};
      list.exists = false;
    }
  }
  if (!emptied) return write_locked();
  return kvax_fs_remove(kAppListPath) == 0 || !kvax::fs::exists(kAppListPath);
}

int32_t app_list_index_of(std::string_view name) {
  const ScopedLock lock(list.mutex);
  if (!list.exists) return kNoList;
  const AppPtr* found = find_entry(name);
  return found ? static_cast<int32_t>(found - list.entries.begin()) : kNotInList;
}

void delete_inexistent_app_file() {
  const ScopedLock lock(list.file_mutex);
  prune_locked();
}

bool app_list_exists() {
  const ScopedLock lock(list.mutex);
  return list.exists;
}

size_t app_list_size() {
  const ScopedLock lock(list.mutex);
  return list.entries.size();
}

AppPtr app_at(size_t index) {
  const ScopedLock lock(list.mutex);
  return index < list.entries.size() ? list.entries[index] : nullptr;
}

AppPtr app_named(std::string_view name) {
  const ScopedLock lock(list.mutex);
  AppPtr* found = find_entry(name);
  return found ? *found : nullptr;
}

kvax::Vector<AppPtr> app_list_snapshot() {
  const ScopedLock lock(list.mutex);
  kvax::Vector<AppPtr> copy;
  if (!copy.assign(list.entries)) KVAX_TRACE_ERROR("app list: no memory for a copy");
  return copy;
}

void sort_app_list() {
  const ScopedLock lock(list.mutex);
  app_list_sort();
}

uint8_t m2m_run() {
  const ScopedLock lock(list.mutex);
  return list.m2m_run;
}

uint8_t m2m_delay() {
  const ScopedLock lock(list.mutex);
  return list.m2m_delay;
}

}  // namespace pondrix
