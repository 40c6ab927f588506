// The list of customer programs and its file, /mod/appcfg.ini. The list is the working copy; the
// file is always written whole from it.
//
// Entries are shared: a task that works with one keeps it alive, whatever the list does meanwhile.
#pragma once

#include <optional>
#include <string_view>

#include "kvax/os/heap.h"
#include "kvax/os/string.h"
#include "kvax/os/timer.h"
#include "kvax/os/vector.h"
#include "pondrix/apps/loader.h"
#include "util/text.h"

namespace pondrix {

inline constexpr const char* kAppListPath = "/mod/appcfg.ini";
inline constexpr std::string_view kAppFolder = "/mod/";
// A program's path must stay below this length, terminator included.
inline constexpr size_t kAppPathMax = 128;
using AppName = util::FixedText<kAppPathMax - 1>;
using AppPath = util::FixedText<kAppPathMax - 1>;

inline constexpr uint8_t kDefaultM2mRun = 1;
inline constexpr uint8_t kDefaultM2mDelay = 10;

// One program of the list. Only the list's lock guards the fields read from the file; the rest
// belongs to the start task, except the timer, which its creator owns.
struct app_node {
  kvax::String name;
  uint32_t address = 0;
  kvax::String args;  // Empty stands for none.
  int32_t delay = 0;
  int8_t run = 0;

  uint8_t is_running = 0;
  kvax::UniquePtr<LoadedProgram> module_instance;
  uint32_t module_phys_base = 0;
  kvax::Timer timerHandle;  // The delayed start that a command armed.
};

using AppPtr = kvax::SharedPtr<app_node>;

// "/mod/" + name; nothing when that is too long to be a program's, or the name has an empty, "."
// or ".." step, which would lead out of the folder.
std::optional<AppPath> app_path(std::string_view name);

// Merges the file into the list: entries are found by name and updated, and none is removed. False
// when the list cannot be made or the file cannot be opened.
bool read_app_ini();
// All or nothing: until the new content is whole, the old file stays.
bool write_app_ini_from_list();

// run 0, 1 or 4 and a delay up to 60; read, change and write back.
bool ini_app_mod_m2m_fields(uint32_t delay, uint32_t run);

enum class AppField : uint8_t { kAddress = 1, kArgs = 2, kDelay = 3, kRun = 4 };
bool ini_app_mod_exe_field(std::string_view name, AppField field, std::string_view text,
                           int32_t value);

// Adds or updates the entry, sorts, drops entries whose file is missing, and writes the file.
bool ini_app_add(std::string_view name, uint32_t address, std::string_view args, int32_t delay,
                 int8_t run);
// With the last entry gone, the file goes too.
bool ini_app_del(std::string_view name);

inline constexpr int32_t kNotInList = -1;
inline constexpr int32_t kNoList = -5;
int32_t app_list_index_of(std::string_view name);
void delete_inexistent_app_file();

// ---- Accessors

bool app_list_exists();
size_t app_list_size();
AppPtr app_at(size_t index);
AppPtr app_named(std::string_view name);
// The entries as they are now, in start order.
kvax::Vector<AppPtr> app_list_snapshot();
// Runs `change` on every entry, on a copy of the list.
template <typename Change>
void for_each_app(Change change) {
  for (const AppPtr& app : app_list_snapshot()) change(*app);
}
// Puts the entries back in start order after a change of delays.
void sort_app_list();

uint8_t m2m_run();
uint8_t m2m_delay();

}  // namespace pondrix
