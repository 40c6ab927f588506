#include "kvax/fs/file.h"
#include "lwm2m/client/core.h"
#include "lwm2m/client/value_format.h"

namespace lwm2m {
namespace {

namespace fs = kvax::fs;
using enum WorkingDirectory;

constexpr Path kDiagnosticsAccount = {kSecurityObject, 2};

// Resources whose write is an action and not a value: loading them from a file at the next start
// would set the clock back to the time of the write, silence the radio once more, or make the
// Firmware Update object start from its URI again and lose the Update Result.
struct ActionResource {
  int32_t object;
  int32_t resource;
};
constexpr ActionResource kNotReplayed[] = {
    {kDeviceObject, 13},  // Current Time
    {5, 1},               // Package URI
    {10, 1},              // Disable Radio Period
};

bool is_replayed(const Path& path) {
  return std::none_of(std::begin(kNotReplayed), std::end(kNotReplayed),
                      [&](const ActionResource& one) {
                        return one.object == path.object && one.resource == path.resource;
                      });
}

// ---- Saving

void trace_read(const Lwm2mResourceDefinition& resource, const Path& path) {
  if (resource.handlers.read) {
    CORE_DEBUG("Read  /%d/%d/%d-%d using own handler.", IDS4(path));
  } else {
    CORE_DEBUG("Read  /%d/%d/%d-%d using default handler.", IDS4(path));
  }
}

bool append_item(Lwm2mCoreContext& core, Value& file, const Path& path,
                 const Lwm2mResourceDefinition& resource) {
  if (core.agent.varlo_lwm2m_get_value(path)) return true;  // That store has files of its own.
  trace_read(resource, path);
  Value value;
  if (const Code code = Lwm2mCore_ReadValue(core, path, value); !succeeded(code)) {
    CORE_WARNING("Read on /%d/%d/%d-%d failed, handler returned %d", IDS4(path), number(code));
    // Nothing can fail in the client's own objects but memory, and a server must not be lost to
    // that.
    return path.object > kAccessControlObject;
  }
  if (value.empty()) return true;
  CORE_DEBUG("/%d/%d/%d/%d size (%zu) type (%d)", IDS4(path), value.size(),
             static_cast<int>(resource.type));
  if (is_secret(path)) {
    CORE_DEBUG("..... Opaque PSK");
    return append_secret_entry(core, file, path, value.bytes());
  }
  if (resource.type == ResourceType::kOpaque) CORE_DEBUG("..... Opaque Normal case");
  return append_value_entry(file, path, resource.type, value);
}

bool format_instance(Lwm2mCoreContext& core, const Path& instance, Value& file) {
  for (const Path path : core.object_tree.children(instance)) {
    const Lwm2mResourceDefinition* resource = core.registry.resource(path);
    if (!resource || resource->operations == kExecute) continue;
    for (const Path item : core.object_tree.children(path)) {
      if (!append_item(core, file, item, *resource)) return false;
    }
  }
  return true;
}

// The file first: a list must never name an instance that has none.
bool save(Lwm2mCoreContext& core, const Path& instance) {
  return Lwm2mCore_storeObjResourceChange(core, instance) && add_to_object_list(core, instance);
}

// Makes `target` the working directory unless it, or a later one, is that already.
bool advance_to(Lwm2mCoreContext& core, WorkingDirectory target) {
  const WorkingDirectory directory = working_directory(core);
  if (directory >= target) return directory != kNone;
  CORE_DEBUG("Copying the files...");
  const bool copied = Lwm2mCore_fileCopyToUltimateDirectory(core, target);
  CORE_DEBUG("...done!");
  return copied;
}

void note_bootstrapped(ValueFiles& files, const Path& instance) {
  Path* place = find_where(files.bootstrapped,
                           [&](const Path& noted) { return noted == instance || noted == Path{}; });
  if (!place) {
    CORE_ERROR("Bootstrap field requested are exceeding the allocated memory");
  } else if (std::exchange(*place, instance) == instance) {
    CORE_DEBUG("This entry is already present");
  }
}

// ---- Loading

bool parse_entry(Lwm2mCoreContext& core, const Path& path, std::string_view text, Value& value) {
  const Settings& settings = core.settings;
  if (settings.profile == Profile::kVzw && kDiagnosticsAccount.covers(path)) {
    // These two are derived from the IMEI, which no installed file can know.
    if (path.resource == security::kSecretKey) {
      CORE_DEBUG("Got resource #5 for Diagnostic obj");
      return decode_key(settings.diagnostics_psk, value);
    }
    if (path.resource == security::kIdentity) {
      CORE_DEBUG("Got resource #3 for Diagnostic obj");
      return succeeded(value.set_text(settings.diagnostics_identity));
    }
  }
  return is_secret(path) ? parse_secret(core, path.resource, text, value)
                         : parse_value(core.registry.resource(path)->type, text, value);
}

bool create_if_absent(Lwm2mCoreContext& core, const Path& resource) {
  if (core.object_tree.contains(resource)) return true;
  CORE_DEBUG("Creating optional resource\n");
  return ensure_exists(core, resource);
}

// An entry that cannot be used costs only itself: its resource keeps the value that it has.
void load_entry(Lwm2mCoreContext& core, const Path& instance, const FileEntry& entry) {
  const Path path = instance.child(entry.resource).child(entry.resource_instance);
  const Lwm2mResourceDefinition* resource = core.registry.resource(path);
  Value value;
  if (!is_replayed(path)) {
    CORE_DEBUG("Resource %d/%d/%d is not restored from its file", IDS3(path));
  } else if (!resource || (!resource->instances.is_multiple() && entry.resource_instance != 0)) {
    CORE_WARNING("Resource %d/%d/%d not existent\n", IDS3(path));
  } else if (!create_if_absent(core, path.up_to(Level::kResource))) {
    CORE_ERROR("ERROR! NOT ENOUGH MEMORY FOR THIS RESOURCE");
  } else if (!parse_entry(core, path, entry.text, value)) {
    CORE_WARNING("Resource %d/%d/%d is of type %d, not managed\n", IDS3(path),
                 static_cast<int>(resource->type));
  } else if (path.object == kSecurityObject && path.resource == security::kSecretKey) {
    set_secret_key(core, path.instance, value.bytes());
  } else {
    Lwm2mCore_WriteValue(core, path, value);
  }
}

bool load_entries(Lwm2mCoreContext& core, const Path& instance, std::string_view file) {
  EntryReader reader(file);
  while (const auto entry = reader.next()) load_entry(core, instance, *entry);
  if (reader.malformed()) CORE_ERROR("## Matches (%d) not correct; file possibly malformed!", 0);
  return !reader.malformed();
}

bool load_listed(Lwm2mCoreContext& core, const Path& instance, const FilePath& path) {
  Value file;
  if (!core.registry.object(instance.object) || !read_whole_file(path, file)) return false;
  CORE_DEBUG("## Creating object instance: /%d/%d\n", IDS2(instance));
  return ensure_exists(core, instance) && load_entries(core, instance, file.text());
}

// The listed instances at and below `wanted`.
bool load_directory(Lwm2mCoreContext& core, WorkingDirectory directory, const Path& wanted,
                    Vector<FilePath>* unloaded) {
  Value list;
  if (!read_whole_file(list_path(core, directory), list)) {
    CORE_WARNING("WARNING: Resource list file %s not present\n",
                 list_path(core, directory).c_str());
    return false;
  }
  ListReader reader(list.text());
  while (const auto instance = reader.next()) {
    const FilePath path = instance_path(core, directory, *instance);
    if (!wanted.covers(*instance)) {
      CORE_DEBUG("## Object /%d/%d discarded", IDS2(*instance));
    } else if (!load_listed(core, *instance, path)) {
      CORE_INFO("Info of file %s not loaded.", path.c_str());
      if (unloaded && !unloaded->push_back(path)) CORE_ERROR("No memory to note %s", path.c_str());
    }
  }
  if (reader.malformed()) CORE_ERROR("## Matches (%d) not correct; file possibly malformed!", 0);
  return !reader.malformed();
}

}  // namespace

bool is_secret(const Path& path) {
  return path.object == kSecurityObject &&
         (path.resource == security::kSecretKey || path.resource == security::kSmsSecretKeys);
}

bool append_secret_entry(Lwm2mCoreContext& core, Value& file, const Path& path,
                         util::Bytes secret) {
  Value sealed;
  if (core.agent.seal(secret, sealed)) return append_sealed_entry(file, path, sealed.bytes());
  CORE_ERROR("Cannot seal %s", path_text(path).c_str());
  return false;
}

bool parse_secret(Lwm2mCoreContext& core, int32_t resource, std::string_view text, Value& secret) {
  if (is_sealed(text)) {
    Value sealed;
    return parse_sealed(text, sealed) && core.agent.unseal(sealed.bytes(), secret);
  }
  return resource == security::kSecretKey ? decode_key(text, secret)
                                          : parse_value(ResourceType::kOpaque, text, secret);
}

void Lwm2mCore_WriteToFileEnable(Lwm2mCoreContext& core, bool enabled) {
  CORE_DEBUG("Lwm2mCore_WriteToFileEnable");
  core.files.persistence = enabled;
}

void persist_change(Lwm2mCoreContext& core, const Path& instance) {
  if (!core.object_tree.contains(instance)) return;
  if (core.files.bootstrapping) {
    advance_to(core, kBootstrap);
    note_bootstrapped(core.files, instance);
  } else if (core.files.persistence) {
    save_to_current(core, instance);
  }
}

bool save_to_current(Lwm2mCoreContext& core, const Path& instance) {
  return advance_to(core, kCurrent) && save(core, instance);
}

bool Lwm2mCore_storeObjResourceChange(Lwm2mCoreContext& core, const Path& instance) {
  const WorkingDirectory directory = working_directory(core);
  if (directory == kNone) {
    CORE_ERROR("Valid directory structure not found");
    return false;
  }
  if (instance.level() != Level::kInstance || !core.object_tree.contains(instance)) {
    CORE_ERROR("ERROR #2. Object not defined \n");
    return false;
  }
  const FilePath path = instance_path(core, directory, instance);
  CORE_DEBUG("Server cfg '%s' \n", path.c_str());
  Value file;
  if (format_instance(core, instance, file) && fs::write_file(path.c_str(), file.text()))
    return true;
  CORE_ERROR("Can't open file: %s \n", path.c_str());
  return false;
}

// A missing list stays missing: one that named only this instance would hide the factory's server.
bool add_to_object_list(Lwm2mCoreContext& core, const Path& instance) {
  if (core.files.working_path.empty()) {
    CORE_ERROR("UPDATE NOT POSSIBLE\n");
    return false;
  }
  const WorkingDirectory directory = working_directory(core);
  if (directory == kNone) {
    CORE_ERROR("Valid directory structure not find.\n");
    return false;
  }
  const FilePath path = list_path(core, directory);
  Value list;
  if (!read_whole_file(path, list)) return false;
  for (std::string_view lines = list.text(); !lines.empty();) {
    const std::string_view line = util::take_until(lines, '\n');
    const auto listed = ListReader(line).next();
    if (listed == instance) return true;
    if (!listed && !util::trim(line).empty()) {
      CORE_WARNING("## Matches (%d): objectId and ObjectInstId not found", 0);
    }
  }
  const bool last_line_is_open = !list.empty() && !list.text().ends_with('\n');
  const auto line =
      util::format<32>("%s%d_%d\r\n", last_line_is_open ? "\r\n" : "", IDS2(instance));
  return list.append(line.view()) && fs::write_file(path.c_str(), list.text());
}

bool Lwm2mCore_hasObjectBootstrappedFromServer(const Lwm2mCoreContext& core, int32_t object) {
  return find_where(core.files.bootstrapped,
                    [&](const Path& instance) { return instance.object == object; });
}

void Lwm2mCore_saveBootstrappedValuesFromMemory(Lwm2mCoreContext& core) {
  bool whole = true;
  for (const Path& instance : std::exchange(core.files.bootstrapped, {})) {
    if (!core.object_tree.contains(instance)) continue;
    CORE_INFO("Lwm2mCore_saveBootstrappedValuesFromMemory: %d/%d", IDS2(instance));
    whole &= advance_to(core, kBootstrap) && save(core, instance);
  }
  if (whole) mark_bootstrap_finished(core);
}

bool load_instance_file(Lwm2mCoreContext& core, std::string_view file) {
  std::string_view name = file.substr(file.rfind('/') + 1);
  constexpr std::string_view kCopyPrefix = "cp_";
  if (name.starts_with(kCopyPrefix)) name.remove_prefix(kCopyPrefix.size());
  const auto ids = parse_id_pair(name);
  FilePath path;
  Value content;
  if (!ids || !core.registry.object(ids->first) || !path.assign(file) ||
      !read_whole_file(path, content)) {
    return false;
  }
  const Path instance = {ids->first, ids->second};
  if (!core.object_tree.contains(instance)) core.agent.create_instance(instance);
  return core.object_tree.contains(instance) && load_entries(core, instance, content.text());
}

bool restore_working_directory(Lwm2mCoreContext& core, Vector<FilePath>* unloaded) {
  const WorkingDirectory directory = working_directory(core);
  if (directory != kNone) return load_directory(core, directory, {}, unloaded);
  CORE_INFO("Valid directory structure not find. Old INI file system");
  return false;
}

void load_bootstrap_instances(Lwm2mCoreContext& core, int32_t object) {
  load_directory(core, kBootstrap, {object}, nullptr);
}

}  // namespace lwm2m
