#include "atp/parser/registry.h"

#include <algorithm>

#include "atp/parser/parser.h"
#include "atp/util/atu.h"
#include "kvax/fs/file.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_atp", KVAX_TRACE_MODULE_GENERAL);

namespace {

using Entry = kvax::SharedPtr<atp_cmd_entry>;

constexpr char kCommandListFile[] = "./clac.txt";

kvax::StaticMutex mutex;
kvax::Vector<Entry> entries;  // Oldest first.

Entry* find(std::string_view name) {
  return entries.find_if([name](const Entry& entry) {
    return std::ranges::equal(entry->name.view(), name, {}, {}, atu_upper);
  });
}

KVAX_RESULT_E _kvax_atp_command_add(std::string_view name, atp_cmd_entry fields) {
  const kvax::ScopedLock lock(mutex);
  if (find(name)) return KVAX_BAD_ARGUMENT;
  if (!fields.callback) return KVAX_FAILURE;
  for (const char character : name) {
    if (!fields.name.append(atu_upper(character))) return KVAX_FAILURE;
  }
  const Entry entry = kvax::try_make_shared<atp_cmd_entry>(std::move(fields));
  return entry && entries.push_back(entry) ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E _kvax_atp_command_remove(KVAX_ATP_HANDLE owner, std::string_view name) {
  const kvax::ScopedLock lock(mutex);
  Entry* entry = find(name);
  if (!entry || (*entry)->owner != owner) return KVAX_BAD_ARGUMENT;
  (*entry)->registered = false;
  entries.erase(entry);
  return KVAX_SUCCESS;
}

bool list_commands(kvax::String& list) {
  for (const Entry* entry = entries.end(); entry-- != entries.begin();) {
    if ((*entry)->flags & KVAX_ATP_HIDDEN) continue;
    if (!list.appendf("%s\r\n", (*entry)->name.c_str())) return false;
  }
  return true;
}

}  // namespace

Entry _kvax_find_command(std::string_view name) {
  const kvax::ScopedLock lock(mutex);
  const Entry* entry = find(name);
  return entry ? *entry : nullptr;
}

KVAX_RESULT_E kvax_atp_register(KVAX_ATP_HANDLE handle, const char* name, uint16_t flags,
                                KVAX_IND_CALLBACK callback, void* user) {
  if (!name || !*name) return KVAX_BAD_ARGUMENT;
  return _kvax_atp_command_add(name, {handle, {}, flags, callback, user});
}

KVAX_RESULT_E kvax_atp_deregister(KVAX_ATP_HANDLE handle, const char* name) {
  const KVAX_RESULT_E result = name ? _kvax_atp_command_remove(handle, name) : KVAX_BAD_ARGUMENT;
  kvax_atp_clac_list_init();
  return result;
}

void kvax_atp_clac_list_init() {
  const kvax::ScopedLock lock(mutex);
  if (entries.empty()) return;
  kvax::String list;
  if (!list_commands(list) || !kvax::fs::write_file(kCommandListFile, list.view())) {
    KVAX_TRACE_ERROR("cannot write %s", kCommandListFile);
  }
}
