#include "lwm2m/xml/store.h"

#include <array>
#include <cstdio>

#include "kvax/fs/file.h"
#include "kvax/os/sync.h"
#include "kvax/os/vector.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/monitoring.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"

namespace lwm2m::xml {
namespace {

constexpr uint8_t kMakerStore = static_cast<uint8_t>(AgentId::kVlq);
constexpr const char* kWhitelistName = "white_listed";
constexpr const char* kDefaultPrefix = "def";
constexpr size_t kWhitelistLineMax = 24;
constexpr size_t kDirectoryMax = 31;
constexpr size_t kFileNameMax = 48;
constexpr size_t kMaxClients = 4;
constexpr uint16_t kNoId16 = 0xFFFF;

using DirectoryPath = util::FixedText<kDirectoryMax>;
using FileName = util::FixedText<kDirectoryMax + kFileNameMax>;

enum class Slot : uint8_t { kDefault, kCurrent };

struct Item {
  Path path;
  ResourceType type = ResourceType::kInvalid;
  Value default_value;
  Value current_value;
  bool current_loaded = false;
};

struct CustomDirectory {
  uint8_t index = kCommonStore;
  DirectoryPath path;  // Empty when it could not be made: values then live in memory only.
  kvax::Vector<Item> items;
};

// Guards the sets and their files. Never held across a call into a client.
kvax::StaticMutex store_lock;
// Each set apart, so that a new one moves none that a caller holds.
kvax::Vector<kvax::UniquePtr<CustomDirectory>> directories;

uint8_t clamp_index(uint8_t index) { return index > kCommonStore ? kCommonStore : index; }

uint16_t id16(int32_t id) { return id == kNoId ? kNoId16 : static_cast<uint16_t>(id); }
int32_t id32(uint16_t id) { return id == kNoId16 ? kNoId : id; }

#define PATH4(path)                                                               \
  static_cast<int>(id16((path).object)), static_cast<int>(id16((path).instance)), \
      static_cast<int>(id16((path).resource)), static_cast<int>(id16((path).resource_instance))

// "lwm2m/" in the operators' folder mode, the agent's short name, then "custom/".
DirectoryPath directory_path(uint8_t index) {
  DirectoryPath path;
  if (agent::working_directory_mode()) path.append("lwm2m/");
  if (index < kCommonStore) {
    const std::string_view name = agent::agent_name(static_cast<AgentId>(index));
    if (name.empty()) return {};
    path.append(name);
    path.append('/');
  }
  if (!path.append("custom/")) return {};
  return path;
}

CustomDirectory* directory(uint8_t index) {
  index = clamp_index(index);
  for (const auto& one : directories) {
    if (one->index == index) return one.get();
  }
  auto record = kvax::try_make_unique<CustomDirectory>();
  CustomDirectory* made = record.get();
  if (!record || !directories.push_back(std::move(record))) return nullptr;
  made->index = index;
  const DirectoryPath path = directory_path(index);
  if (path.empty()) {
    LWM2M_ERROR("Error retrieving directory. Persistency of new values could be compromized.");
  } else if (!kvax::fs::make_directories(path.view())) {
    LWM2M_ERROR("Error creating dir %s. Persistency of new values could be compromized.",
                path.c_str());
  } else {
    made->path = path;
  }
  return made;
}

Item* find_in(CustomDirectory* set, const Path& path) {
  if (!set) return nullptr;
  for (Item& item : set->items) {
    if (item.path == path) return &item;
  }
  return nullptr;
}

Item* find_exact(uint8_t index, const Path& path, CustomDirectory** owner) {
  CustomDirectory* set = directory(index);
  Item* item = find_in(set, path);
  if (!item && clamp_index(index) != kCommonStore) {
    set = directory(kCommonStore);
    item = find_in(set, path);
  }
  if (item && owner) *owner = set;
  return item;
}

// Finding an item: in the set of the index, then in the common set. A path without a resource
// instance stands for instance 0.
Item* varlo_lwm2m_custom_find(uint8_t index, const Path& path, CustomDirectory** owner = nullptr) {
  Item* item = find_exact(index, path, owner);
  if (!item && path.resource_instance == kNoId) {
    Path first = path;
    first.resource_instance = 0;
    item = find_exact(index, first, owner);
  }
  return item;
}

// The host's sets: the common one, then the maker agent's.
Item* find_for_host(const Path& path, CustomDirectory** owner) {
  Item* item = varlo_lwm2m_custom_find(kCommonStore, path, owner);
  if (item) return item;
  CustomDirectory* maker = directory(kMakerStore);
  item = find_in(maker, path);
  if (!item && path.resource_instance == kNoId) {
    Path first = path;
    first.resource_instance = 0;
    item = find_in(maker, first);
  }
  if (item) *owner = maker;
  return item;
}

FileName slot_file(const CustomDirectory& set, const Path& path, Slot slot) {
  FileName name(set.path.view());
  if (slot == Slot::kDefault) {
    name.appendf("%s_%d_%d_%d_%d", kDefaultPrefix, PATH4(path));
  } else {
    name.appendf("%d_%d_%d_%d", PATH4(path));
  }
  return name;
}

FileName whitelist_file(const CustomDirectory& set) {
  FileName name(set.path.view());
  name.append(kWhitelistName);
  return name;
}

std::optional<Path> scan_path(const char* line) {
  unsigned short ids[4];
  if (std::sscanf(line, "%hu_%hu_%hu_%hu", &ids[0], &ids[1], &ids[2], &ids[3]) != 4) {
    return std::nullopt;
  }
  return Path{id32(ids[0]), id32(ids[1]), id32(ids[2]), id32(ids[3])};
}

// The paths of "white_listed", at most one line of kWhitelistLineMax characters each.
template <typename Visit>
void for_each_listed(const CustomDirectory& set, Visit visit) {
  const std::optional<kvax::Buffer> text = kvax::fs::read_file(whitelist_file(set).c_str());
  if (!text) {
    LWM2M_DEBUG("Whitelist file %s not present", whitelist_file(set).c_str());
    return;
  }
  std::string_view rest = util::as_text(text->span());
  while (!rest.empty()) {
    const std::string_view line = util::take_until(rest, '\n');
    util::FixedText<kWhitelistLineMax> bounded;
    bounded.assign(line.substr(0, kWhitelistLineMax));
    if (const std::optional<Path> path = scan_path(bounded.c_str())) visit(*path);
  }
}

bool whitelist(const CustomDirectory& set, const Path& path) {
  if (set.path.empty()) return false;
  bool present = false;
  for_each_listed(set, [&](const Path& listed) { present = present || listed == path; });
  if (present) return true;
  util::FixedText<kWhitelistLineMax> line;
  line.appendf("%d_%d_%d_%d\r\n", PATH4(path));
  kvax::fs::File file(whitelist_file(set).c_str(), KVAX_O_WRONLY | KVAX_O_CREAT | KVAX_O_APPEND);
  return file && file.write(line.view()) && file.close();
}

Item* create(uint8_t index, const Path& path, ResourceType type) {
  CustomDirectory* set = directory(index);
  Item* item = set ? set->items.emplace_back() : nullptr;
  if (!item) {
    LWM2M_ERROR("Not able to create WhiteListItem [%d]->/%d/%d/%d/%d.", index, PATH4(path));
    return nullptr;
  }
  item->path = path;
  item->type = type;
  if (!whitelist(*set, path)) {
    LWM2M_ERROR("Failed to add [%d]->/%d/%d/%d/%d on configuration file.", index, PATH4(path));
  }
  return item;
}

void give_type(Item& item, ResourceType type, uint8_t index) {
  if (type == ResourceType::kInvalid || type == item.type) return;
  if (item.type == ResourceType::kInvalid) {
    item.type = type;
    return;
  }
  LWM2M_WARNING(
      "Not able to change Resource Type to %d to WhiteListItem [%d]->/%d/%d/%d/%d. "
      "Already %d.",
      static_cast<int>(type), index, PATH4(item.path), static_cast<int>(item.type));
}

bool load_slot(const CustomDirectory& set, Item& item, Slot slot) {
  const char* which = slot == Slot::kDefault ? "default" : "current";
  if (slot == Slot::kCurrent) item.current_loaded = false;
  if (set.path.empty()) {
    LWM2M_DEBUG("Load %s value of /%d/%d/%d/%d from file: Not able to identify directory.", which,
                PATH4(item.path));
    return false;
  }
  const FileName file = slot_file(set, item.path, slot);
  const std::optional<uint32_t> size = kvax::fs::file_size(file.c_str());
  if (!size || *size == 0) {
    LWM2M_DEBUG("Load %s value of /%d/%d/%d/%d from file: file does not exist or is empty.", which,
                PATH4(item.path));
    return false;
  }
  const std::optional<kvax::Buffer> content = kvax::fs::read_file(file.c_str());
  if (!content) {
    // It was there a moment ago: removed meanwhile, or the file system failed.
    LWM2M_ERROR(kvax::fs::exists(file.c_str()) ? "'%s' read failed" : "File '%s' not present",
                file.c_str());
    return false;
  }
  Value& value = slot == Slot::kDefault ? item.default_value : item.current_value;
  if (value.set(content->span()) != Code::kContent) {
    LWM2M_ERROR("Failed preparing data to read new value for /%d/%d/%d/%d", PATH4(item.path));
    return false;
  }
  if (slot == Slot::kCurrent) item.current_loaded = true;
  return true;
}

StoreResult store(const CustomDirectory& set, Item* item, Slot slot, ValueView value,
                  Persistence mode) {
  if (!item) return StoreResult::kNoItem;
  if (item->type == ResourceType::kInvalid) return StoreResult::kDone;
  if (slot == Slot::kCurrent && mode == Persistence::kMemoryAndFile && value.empty() &&
      load_slot(set, *item, slot)) {
    return StoreResult::kDone;
  }
  if (!checkResourseTypeForNewValue(item->type, value.size())) return StoreResult::kBadSize;
  Value& kept = slot == Slot::kDefault ? item->default_value : item->current_value;
  const bool copied = kept.set(value) == Code::kContent;
  if (!copied) kept.clear();
  if (slot == Slot::kCurrent) item->current_loaded = copied && !kept.empty();
  if (mode == Persistence::kMemory) return copied ? StoreResult::kDone : StoreResult::kMemoryFailed;
  if (set.path.empty()) {
    LWM2M_ERROR("Set current custom value. Not able to identify directory for /%d/%d/%d/%d",
                PATH4(item->path));
    return StoreResult::kNoDirectory;
  }
  const FileName file = slot_file(set, item->path, slot);
  bool written = true;
  if (mode == Persistence::kMemoryAndFile && !value.empty()) {
    LWM2M_DEBUG("Custom set in file %s", file.c_str());
    written = kvax::fs::write_file(file.c_str(), value.bytes());
  } else {
    LWM2M_DEBUG("Skip to store value for %s. Empty case.", file.c_str());
    written = kvax_fs_unlink(file.c_str()) == 0 || !kvax::fs::exists(file.c_str());
  }
  if (!written) return StoreResult::kFileFailed;
  return copied ? StoreResult::kDone : StoreResult::kMemoryFailed;
}

// The current value, loaded from its file or taken from the default when it has none.
int give_current(const CustomDirectory& set, Item& item, Value& out) {
  int result = kCustomDone;
  if (!item.current_loaded && !load_slot(set, item, Slot::kCurrent)) {
    if (item.current_value.set(item.default_value.view()) != Code::kContent) {
      LWM2M_ERROR("Failed preparing data to read new value for /%d/%d/%d/%d", PATH4(item.path));
      return kCustomFailed;
    }
    item.current_loaded = true;
    result = kCustomDefaultGiven;
  }
  return out.set(item.current_value.view()) == Code::kContent ? result : kCustomFailed;
}

void flag_changed_everywhere(const Path& path) {
  std::array<Lwm2mClient*, kMaxClients> clients = {};
  const size_t count = agent::all_clients(clients);
  if (count > 0) {
    Lwm2mClient_NotifyChangedAllClients(std::span(clients).first(count),
                                        path.up_to(Level::kResource));
  }
}

}  // namespace

bool checkResourseTypeForNewValue(ResourceType type, size_t size) {
  constexpr size_t kWord = 4;
  constexpr size_t kDouble = 8;
  bool fits = false;
  switch (type) {
    case ResourceType::kInteger:
    case ResourceType::kBoolean:
      fits = size == kWord;
      break;
    case ResourceType::kFloat:
      fits = size == kWord || size == kDouble;
      break;
    case ResourceType::kTime:
      fits = size == kDouble;
      break;
    case ResourceType::kString:
    case ResourceType::kOpaque:
    case ResourceType::kObjectLink:
      fits = true;
      break;
    case ResourceType::kInvalid:
    case ResourceType::kNone:
      break;
  }
  // An empty value only clears a slot.
  if (!fits && size != 0) {
    LWM2M_ERROR("checkResourseTypeForNewValue: size %d invalid for type %d", static_cast<int>(size),
                static_cast<int>(type));
  }
  return fits || size == 0;
}

StoreResult varlo_lwm2m_custom_define(uint8_t index, const Path& path, ValueView value,
                                      ResourceType type, Persistence mode) {
  if (path.level() < Level::kResource) return StoreResult::kNoPath;
  const kvax::ScopedLock lock(store_lock);
  index = clamp_index(index);
  CustomDirectory* owner = nullptr;
  if (Item* item = varlo_lwm2m_custom_find(index, path, &owner)) {
    give_type(*item, type, index);
    return store(*owner, item, Slot::kDefault, value, mode);
  }
  Item* item = create(index, path, type);
  if (!item) return StoreResult::kNoPath;
  const CustomDirectory& set = *directory(index);
  store(set, item, Slot::kDefault, value, mode);
  // A value kept before a restart outlives the definition that the start makes again.
  if (mode == Persistence::kMemoryAndFile && load_slot(set, *item, Slot::kCurrent)) {
    return StoreResult::kDone;
  }
  return store(set, item, Slot::kCurrent, value, mode);
}

StoreResult varlo_lwm2m_custom_define_common(const Path& path, ValueView value, ResourceType type) {
  return varlo_lwm2m_custom_define(kCommonStore, path, value, type, Persistence::kMemoryAndFile);
}

bool varlo_lwm2m_get_value(uint8_t index, const Path& path) {
  const kvax::ScopedLock lock(store_lock);
  return varlo_lwm2m_custom_find(index, path) != nullptr;
}

void varlo_lwm2m_custom_release(uint8_t index) {
  const kvax::ScopedLock lock(store_lock);
  index = clamp_index(index);
  directories.erase_if([&](const auto& one) { return one->index == index; });
  if (directories.empty()) directories = {};
}

ResourceType custom_type(uint8_t index, const Path& path) {
  const kvax::ScopedLock lock(store_lock);
  const Item* item = varlo_lwm2m_custom_find(index, path);
  return item ? item->type : ResourceType::kInvalid;
}

int custom_get(uint8_t index, const Path& path, Value& out) {
  const kvax::ScopedLock lock(store_lock);
  CustomDirectory* owner = nullptr;
  Item* item = varlo_lwm2m_custom_find(index, path, &owner);
  return item ? give_current(*owner, *item, out) : kCustomNoItem;
}

StoreResult custom_set(uint8_t index, const Path& path, ValueView value) {
  StoreResult result = StoreResult::kNoItem;
  {
    const kvax::ScopedLock lock(store_lock);
    CustomDirectory* owner = nullptr;
    Item* item = varlo_lwm2m_custom_find(index, path, &owner);
    if (item) result = store(*owner, item, Slot::kCurrent, value, Persistence::kMemoryAndFile);
  }
  return result;
}

int varlo_lwm2m_set_custom(const Path& path, ValueView value) {
  if (path.level() < Level::kResource) return kCustomNoPath;
  StoreResult result = StoreResult::kNoItem;
  {
    const kvax::ScopedLock lock(store_lock);
    if (!lock) {
      LWM2M_ERROR("varlo_lwm2m_set_custom(%d, %d, %d, %d). SEM ERR.", PATH4(path));
      return kCustomFailed;
    }
    CustomDirectory* owner = nullptr;
    Item* item = find_for_host(path, &owner);
    if (item) result = store(*owner, item, Slot::kCurrent, value, Persistence::kMemoryAndFile);
  }
  switch (result) {
    case StoreResult::kDone:
      break;
    case StoreResult::kMemoryFailed:
      LWM2M_WARNING(
          "LWM2M SET CUSTOM WARNING(%d, %d, %d, %d): Persistency of new value done but "
          "current value compromized.",
          PATH4(path));
      break;
    case StoreResult::kFileFailed:
      LWM2M_WARNING(
          "LWM2M SET CUSTOM WARNING(%d, %d, %d, %d): Current value changed but "
          "persistency of new value compromized.",
          PATH4(path));
      break;
    default:
      return kCustomFailed;
  }
  flag_changed_everywhere(path);
  // No write through a client changed it, so the monitoring hears of it here.
  agent::varlo_lwm2m_monitor_report(path);
  return kCustomDone;
}

int varlo_lwm2m_get_custom(const Path& path, Value& out) {
  if (path.level() < Level::kResource) return kCustomNoItem;
  const kvax::ScopedLock lock(store_lock);
  if (!lock) {
    LWM2M_ERROR("varlo_lwm2m_get_custom(%d, %d, %d, %d). SEM ERR.", PATH4(path));
    return kCustomFailed;
  }
  CustomDirectory* owner = nullptr;
  Item* item = find_for_host(path, &owner);
  return item ? give_current(*owner, *item, out) : kCustomNoItem;
}

namespace {

struct ListedValues {
  Path path;
  Value default_value;
  Value current_value;
};

// The listed paths with the values of their files, read before anything is defined again: making
// an instance defines its items, which must not hide what the files held.
bool read_listed(uint8_t index, kvax::Vector<ListedValues>& out) {
  const kvax::ScopedLock lock(store_lock);
  const CustomDirectory* set = directory(index);
  if (!set || set->path.empty()) return false;
  bool ok = true;
  for_each_listed(*set, [&](const Path& path) {
    ListedValues* listed = out.emplace_back();
    if (!listed) {
      ok = false;
      return;
    }
    listed->path = path;
    for (const Slot slot : {Slot::kDefault, Slot::kCurrent}) {
      const auto content = kvax::fs::read_file(slot_file(*set, path, slot).c_str());
      Value& value = slot == Slot::kDefault ? listed->default_value : listed->current_value;
      if (content && value.set(content->span()) != Code::kContent) ok = false;
    }
  });
  return ok;
}

bool restore_one(uint8_t index, Lwm2mClient& client, InstanceMaker create_instance,
                 const ListedValues& listed) {
  const Path instance = listed.path.up_to(Level::kInstance);
  if (Lwm2mClient_CheckPath(client, instance) != Result::kSuccess &&
      (!create_instance || !create_instance(client, instance))) {
    return false;
  }
  const ResourceType type = Lwm2mClient_GetResourceType(client, listed.path);
  if (type == ResourceType::kInvalid || type == ResourceType::kNone) return false;
  LWM2M_DEBUG("Adding /%d/%d/%d/%d to whitelist.", PATH4(listed.path));
  varlo_lwm2m_custom_define(index, listed.path, {}, type, Persistence::kMemory);
  const kvax::ScopedLock lock(store_lock);
  CustomDirectory* owner = nullptr;
  Item* item = varlo_lwm2m_custom_find(index, listed.path, &owner);
  if (!item) return false;
  if (!listed.default_value.empty()) {
    store(*owner, item, Slot::kDefault, listed.default_value, Persistence::kMemory);
    store(*owner, item, Slot::kCurrent, listed.default_value, Persistence::kMemory);
  }
  // Written back, since making the instance may have replaced the file.
  if (!listed.current_value.empty()) {
    store(*owner, item, Slot::kCurrent, listed.current_value, Persistence::kMemoryAndFile);
  }
  return true;
}

}  // namespace

int varlo_lwm2m_custom_restore(uint8_t index, Lwm2mClient& client, InstanceMaker create_instance) {
  index = clamp_index(index);
  kvax::Vector<ListedValues> listed;
  if (!read_listed(index, listed)) {
    LWM2M_WARNING("Backup errors occur. Restore of values could be compromized. ");
  }
  int restored = 0;
  for (const ListedValues& one : listed) {
    if (restore_one(index, client, create_instance, one)) ++restored;
  }
  return restored;
}

int varlo_lwm2m_custom_restore_common(Lwm2mClient& client, InstanceMaker create_instance) {
  return varlo_lwm2m_custom_restore(kCommonStore, client, create_instance);
}

}  // namespace lwm2m::xml
