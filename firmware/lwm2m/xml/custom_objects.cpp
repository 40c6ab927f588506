#include "lwm2m/xml/custom_objects.h"

#include "kvax/fs/file.h"
#include "lwm2m/agent/config.h"
#include "lwm2m/agent/start.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/object_interface.h"
#include "lwm2m/xml/dynamic_object.h"
#include "lwm2m/xml/service_mgmt.h"
#include "lwm2m/xml/store.h"
#include "lwm2m/xml/xml_files.h"

namespace lwm2m::xml {
namespace {

constexpr size_t kFolderMax = 31;
constexpr size_t kListLineMax = 80;
constexpr const char* kListName = "white_listed";

constexpr std::string_view kCopyPrefix = "cp_";

using Folder = util::FixedText<kFolderMax>;
using XmlPath = util::FixedText<kXmlPathMax>;

// The description's numbering to the client's. Executables usually leave the type empty.
ResourceType client_type(const ResourceDescription& resource) {
  if (resource.operations == DescriptionOperations::kE) return ResourceType::kNone;
  switch (resource.type) {
    case DescriptionType::kString:
      return ResourceType::kString;
    case DescriptionType::kInteger:
      return ResourceType::kInteger;
    case DescriptionType::kFloat:
      return ResourceType::kFloat;
    case DescriptionType::kBoolean:
      return ResourceType::kBoolean;
    case DescriptionType::kOpaque:
      return ResourceType::kOpaque;
    case DescriptionType::kTime:
      return ResourceType::kTime;
    case DescriptionType::kObjlnk:
      return ResourceType::kObjectLink;
    default:
      return ResourceType::kInvalid;
  }
}

Operations client_operations(DescriptionOperations operations) {
  switch (operations) {
    case DescriptionOperations::kR:
      return kRead;
    case DescriptionOperations::kW:
      return kWrite;
    case DescriptionOperations::kRW:
      return kReadWrite;
    case DescriptionOperations::kE:
      return kExecute;
    case DescriptionOperations::kNone:
      break;
  }
  return kNoOperation;
}

bool define_described(Lwm2mClient& client, const ObjectDescription& description) {
  DynamicObjectDefinition object;
  object.object_id = description.object_id;
  object.name.assign(description.name.view().substr(0, kDynamicNameMax));
  object.min_instances = description.mandatory ? 1 : 0;
  object.max_instances = description.single_instance ? 1 : kDynamicMaxInstances;
  if (varlo_dynamic_object_define(&client, object) != 0) {
    LWM2M_ERROR("Failed to define XML object %d.", description.object_id);
    return false;
  }
  bool all = true;
  for (const ResourceDescription& one : description.resources) {
    DynamicResourceDefinition resource;
    resource.object_id = description.object_id;
    resource.resource_id = one.id;
    resource.type = client_type(one);
    resource.operations = client_operations(one.operations);
    resource.name.assign(one.name.view().substr(0, kDynamicNameMax));
    const bool single = one.single_instance || resource.type == ResourceType::kNone;
    resource.max_instances = single ? 1 : kDynamicMaxResourceInstances;
    if (resource.type == ResourceType::kInvalid ||
        varlo_dynamic_resource_define(&client, resource) != 0) {
      LWM2M_ERROR("Failed to define XML object resource %d of object %d.", one.id,
                  description.object_id);
      all = false;
    }
  }
  return all;
}

bool load_file(Lwm2mClient& client, XmlHandle* handle, const XmlPath& file) {
  ObjectDescription description;
  if (kvax_lwm2m_xml_parse(handle, &description, file.c_str()) != 1) {
    LWM2M_ERROR("Failed to parse XML file %s.", file.c_str());
    return false;
  }
  LWM2M_INFO("XML file of object %d parsed.", description.object_id);
  return define_described(client, description);
}

XmlPath file_in(const Folder& folder, std::string_view name) {
  XmlPath file(folder.view());
  file.append('/');
  file.append(name);
  return file;
}

// The files that the folder's list names, or else all of them.
bool load_folder(Lwm2mClient& client, XmlHandle* handle, const Folder& folder) {
  if (!kvax::fs::is_directory(folder.c_str())) return true;
  bool all = true;
  const XmlPath list = file_in(folder, kListName);
  if (const auto text = kvax::fs::read_file(list.c_str())) {
    std::string_view rest = util::as_text(text->span());
    while (!rest.empty()) {
      const std::string_view line =
          util::trim(util::take_until(rest, '\n').substr(0, kListLineMax));
      if (line.empty()) continue;
      if (!load_file(client, handle, file_in(folder, line))) {
        LWM2M_ERROR("Failed to setup info from %s.", list.c_str());
        all = false;
      }
    }
    return all;
  }
  kvax::fs::Directory listing(folder.c_str());
  while (const char* name = listing.next()) {
    const XmlPath file = file_in(folder, name);
    if (kvax::fs::is_directory(file.c_str())) continue;
    if (!load_file(client, handle, file)) {
      LWM2M_ERROR("Failed to setup info from file.");
      all = false;
    }
  }
  return all;
}

void ignore_event(XmlHandle*, uint32_t, void*) {}

bool load_custom_objects(Lwm2mClient& client, AgentId agent) {
  LWM2M_INFO(" **************** Loading CLIENT custom objects ****************");
  XmlHandle* handle = nullptr;
  if (kvax_lwm2m_xml_init(&handle, ignore_event, nullptr) != 1) {
    LWM2M_ERROR("Not able to load custom object. NULL Handle. ");
    return false;
  }
  bool all = true;
  const Folder root(kClientXmlFolder);
  if (!load_folder(client, handle, root)) {
    LWM2M_ERROR("Failed to load CLIENT custom objects from %s. TaskID %d.", root.c_str(),
                static_cast<int>(agent));
    all = false;
  }
  const bool operator_folders = agent::working_directory_mode();
  if (operator_folders) {
    LWM2M_INFO(" **************** Loading common custom objects ****************");
    Folder common;
    if (!common.appendf("%s/%s", agent::kLwm2mRoot, kClientXmlFolder)) {
      LWM2M_ERROR("Failed to load common custom objects directory. ");
    } else if (!load_folder(client, handle, common)) {
      LWM2M_ERROR("Failed to load common custom objects from %s. TaskID %d.", common.c_str(),
                  static_cast<int>(agent));
      all = false;
    }
  }
  LWM2M_INFO(" **************** Loading task custom objects ****************");
  Folder own;
  const std::string_view name = agent::agent_name(agent);
  if (!own.appendf("%s%.*s/%s", operator_folders ? "lwm2m/" : "", static_cast<int>(name.size()),
                   name.data(), kClientXmlFolder)) {
    LWM2M_ERROR("Failed to load task custom objects directory. ");
  } else if (!name.empty() && !load_folder(client, handle, own)) {
    LWM2M_ERROR("Failed to load task custom objects from %s. TaskID %d.", own.c_str(),
                static_cast<int>(agent));
    all = false;
  }
  kvax_lwm2m_xml_deinit(handle);
  return all;
}

// ---- Values from files

// The folder part of a file's path, with its "/"; empty for a file in the root.
std::string_view folder_of(std::string_view file) {
  const size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : file.substr(0, slash + 1);
}

FilePath copy_of(std::string_view file) {
  FilePath copy(folder_of(file));
  copy.append(kCopyPrefix);
  copy.append(file.substr(folder_of(file).size()));
  return copy;
}

// Loading a value saves its instance, which rewrites the files of the folder: each is read from
// a copy made before the first of them is loaded.
bool copy_folder(std::string_view folder) {
  const FilePath listing_path(folder);
  kvax::fs::Directory listing(listing_path.c_str());
  if (!listing) return false;
  bool all = true;
  while (const char* name = listing.next()) {
    FilePath file(folder);
    if (std::string_view(name).starts_with(kCopyPrefix) || !file.append(name) ||
        kvax::fs::is_directory(file.c_str())) {
      continue;
    }
    const std::optional<kvax::Buffer> content = kvax::fs::read_file(file.c_str());
    const FilePath copy = copy_of(file.view());
    all &=
        content && copy.size() > file.size() && kvax::fs::write_file(copy.c_str(), content->span());
  }
  return all;
}

void remove_copies(std::string_view folder) {
  const FilePath listing_path(folder);
  kvax::Vector<FilePath> copies;
  {
    kvax::fs::Directory listing(listing_path.c_str());
    while (const char* name = listing ? listing.next() : nullptr) {
      FilePath file(folder);
      if (std::string_view(name).starts_with(kCopyPrefix) && file.append(name) &&
          !copies.push_back(file)) {
        LWM2M_ERROR("No memory to note %s", file.c_str());
      }
    }
  }
  for (const FilePath& copy : copies) kvax_fs_unlink(copy.c_str());
}

// The files that the client could not load at its start, now that every object is defined.
void load_values_from_files(Lwm2mClient& client, const Vector<FilePath>& unloaded) {
  LWM2M_INFO(" **************** Loading values from files ****************");
  if (unloaded.empty()) return;
  const std::string_view folder = folder_of(unloaded.front().view());
  const bool copied = !folder.empty() && copy_folder(folder);
  if (!copied) {
    LWM2M_WARNING("Values of %.*s loaded without copies", static_cast<int>(folder.size()),
                  folder.data());
  }
  for (const FilePath& file : unloaded) {
    const FilePath copy = copy_of(file.view());
    const bool from_copy =
        copied && folder_of(file.view()) == folder && kvax::fs::exists(copy.c_str());
    const FilePath& source = from_copy ? copy : file;
    if (Lwm2mClient_RestoreObjectValues(client, source.c_str()) != Result::kSuccess) {
      LWM2M_WARNING("Info of file %s not loaded.", file.c_str());
    }
  }
  if (folder.empty()) return;
  remove_copies(folder);
  // A change saved meanwhile may have copied the folder, copies and all, to the current one.
  FilePath current(agent::working_path());
  if (current.append("CUR/") && current.view() != folder) remove_copies(current.view());
}

struct Preset {
  Path path;
  ResourceType type;
  int32_t integer;
  const char* text;
  bool in_own_set;
};

constexpr int32_t kDeviceObject = 3;
constexpr int32_t kApplicationDataObject = 33205;

// Values of vendor resources that stand until a program or server sets them.
constexpr Preset kPresets[] = {
    {{kDeviceObject, 0, 6, 0}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 6, 1}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 6, 2}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 7, 0}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 7, 1}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 7, 2}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 8, 0}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 8, 1}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 8, 2}, ResourceType::kInteger, 0, nullptr, false},
    {{kDeviceObject, 0, 9, 0}, ResourceType::kInteger, 100, nullptr, false},
    {{kDeviceObject, 0, 17, 0}, ResourceType::kString, 0, "CellularModule", false},
    {{kDeviceObject, 0, 20, 0}, ResourceType::kInteger, 0, nullptr, false},
    {{kApplicationDataObject, 0, 0, 0}, ResourceType::kString, 0, "", true},
};

// Presets take the type that the client gives the resource, or else their own: without a type
// an item keeps no value at all.
int define_presets(Lwm2mClient& client, AgentId agent) {
  int failed = 0;
  for (const Preset& preset : kPresets) {
    const ResourceType known = Lwm2mClient_GetResourceType(client, preset.path);
    const ResourceType type = known == ResourceType::kInvalid ? preset.type : known;
    const uint8_t index = preset.in_own_set ? static_cast<uint8_t>(agent) : kCommonStore;
    const ValueView value =
        preset.text ? ValueView(std::string_view(preset.text)) : ValueView::of(preset.integer);
    const StoreResult result =
        varlo_lwm2m_custom_define(index, preset.path, value, type, Persistence::kMemoryAndFile);
    if (result != StoreResult::kDone) {
      LWM2M_ERROR(" Failed to whitelist resource /%d/%d/%d/%d.", preset.path.object,
                  preset.path.instance, preset.path.resource, preset.path.resource_instance);
      ++failed;
    }
  }
  return failed;
}

bool load_custom_resources(Lwm2mClient& client, AgentId agent) {
  LWM2M_INFO(" **************** Loading common custom resources ****************");
  int restored = varlo_lwm2m_custom_restore_common(client, objects::create_registered_instance);
  LWM2M_INFO(" **************** Loading task custom resources ****************");
  restored += varlo_lwm2m_custom_restore(static_cast<uint8_t>(agent), client,
                                         objects::create_registered_instance);
  LWM2M_INFO(" **************** Loading Default Custom Configuration ****************");
  const int failed = define_presets(client, agent);
  LWM2M_INFO("Custom resources: %d restored, %d presets failed", restored, failed);
  return failed == 0;
}

}  // namespace

bool load_custom_configuration(Lwm2mClient& client, AgentId agent,
                               const Vector<FilePath>& unloaded) {
  LWM2M_INFO(" **************** Loading Custom Configuration ****************");
  if (!dynamic_objects_open(client, static_cast<uint8_t>(agent), agent)) return false;
  if (Lwm2mClient_GetAppData(client).settings.profile == Profile::kVarlo) {
    define_service_management(client);
  }
  const bool described = load_custom_objects(client, agent);
  load_values_from_files(client, unloaded);
  const bool resources = load_custom_resources(client, agent);
  if (!resources) {
    LWM2M_ERROR("Failed to load custom resources. TaskID %d.", static_cast<int>(agent));
  }
  return described && resources;
}

void unload_custom_configuration(Lwm2mClient& client, AgentId agent) {
  unload_service_management(client);
  // The common set lives while any agent does.
  if (dynamic_objects_close(client) == 0) varlo_lwm2m_custom_release(kCommonStore);
  varlo_lwm2m_custom_release(static_cast<uint8_t>(agent));
  // What the client's objects registered ends with it.
  objects::varlo_lwm2m_mgmt_release_client(&client);
}

bool custom_value_known(AgentId agent, const Path& path) {
  return varlo_lwm2m_get_value(static_cast<uint8_t>(agent), path);
}

bool custom_value(AgentId agent, const Path& path, Value& out) {
  const int result = custom_get(static_cast<uint8_t>(agent), path, out);
  return result == kCustomDone || result == kCustomDefaultGiven;
}

void create_custom_instance(Lwm2mClient* client, const Path& instance) {
  if (client) objects::create_registered_instance(*client, instance);
}

bool is_custom_object(Lwm2mClient* client, int32_t object) {
  return is_dynamic_object(client, object);
}

}  // namespace lwm2m::xml
