#include "lwm2m/xml/xml_files.h"

#include <array>
#include <cstring>

#include "kvax/fs/file.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "lwm2m/common/log.h"

namespace lwm2m::xml {

struct XmlHandle {
  XmlCallback callback;
  void* user_data;
};

namespace {

constexpr int kDone = 1;
constexpr int kFailed = 0;
constexpr int kMissing = -1;
// Two agents and the programs that edit descriptions.
constexpr size_t kMaxHandles = 8;
constexpr std::string_view kExtension = "xml";

using FilePath = util::FixedText<kXmlPathMax + 16>;

kvax::StaticMutex handles_lock;
std::array<XmlHandle*, kMaxHandles> live_handles = {};

bool is_live(const XmlHandle* handle) {
  const kvax::ScopedLock lock(handles_lock);
  if (!handle) return false;
  for (const XmlHandle* live : live_handles) {
    if (live == handle) return true;
  }
  return false;
}

#define ENTERING() LWM2M_DEBUG("%s@%d: entering", __func__, __LINE__)

bool valid_path(const char* path) { return path && *path && std::strlen(path) <= kXmlPathMax; }

// The folder part of a file path: nothing for a file in the root.
std::string_view folder_of(std::string_view file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return file.substr(0, slash);
}

bool names_file(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == kExtension;
}

FilePath file_path(std::string_view path, uint16_t object_id) {
  FilePath file(path);
  if (!names_file(path)) file.appendf(path.ends_with('/') ? "%d.xml" : "/%d.xml", object_id);
  return file;
}

bool is_empty(const ObjectDescription& record) {
  return record.object_id == 0 && record.name.empty() && record.description.empty() &&
         record.urn.empty() && record.resources.empty() && record.resource_count == 0 &&
         record.mandatory == 0 && record.single_instance == 0;
}

// Each line is one write, so a short one is seen at once.
class FileSink final : public LineSink {
 public:
  explicit FileSink(kvax::fs::Replacement& file) : file_(file) {}
  bool line(std::string_view text) override {
    const bool written = file_.write(text);
    if (!written) LWM2M_ERROR("write fail");
    return written;
  }

 private:
  kvax::fs::Replacement& file_;
};

bool make_folders(std::string_view folder) {
  if (kvax::fs::is_directory(FilePath(folder).c_str())) return true;
  if (!kvax::fs::make_directories(folder)) {
    LWM2M_ERROR("Directory %.*s cannot be created. ", static_cast<int>(folder.size()),
                folder.data());
    return false;
  }
  LWM2M_INFO("Directory %.*s created. ", static_cast<int>(folder.size()), folder.data());
  return true;
}

// The whole description or nothing: a failed write leaves the file that was there.
int write_file(const ObjectDescription& record, const FilePath& file) {
  const std::string_view folder = folder_of(file.view());
  if (folder.empty()) {
    LWM2M_ERROR("Create xml file on EFS root folder is denied. ");
    return kFailed;
  }
  if (!make_folders(folder)) return kFailed;
  kvax::fs::Replacement replacement(file.c_str());
  FileSink sink(replacement);
  if (!write_description(record, sink)) return kFailed;
  if (!replacement.commit()) {
    LWM2M_ERROR("close fail");
    return kFailed;
  }
  return kDone;
}

bool copy_text(kvax::String& field, const char* text) { return field.assign(text ? text : ""); }

}  // namespace

int kvax_lwm2m_xml_init(XmlHandle** handle, XmlCallback callback, void* user_data) {
  ENTERING();
  if (!handle || !callback) return kMissing;
  auto made = kvax::try_make_unique<XmlHandle>(callback, user_data);
  if (!made) return kFailed;
  const kvax::ScopedLock lock(handles_lock);
  for (XmlHandle*& slot : live_handles) {
    if (!slot) {
      *handle = slot = made.release();
      return kDone;
    }
  }
  return kFailed;
}

int kvax_lwm2m_xml_deinit(XmlHandle* handle) {
  ENTERING();
  if (!handle) return kMissing;
  const kvax::ScopedLock lock(handles_lock);
  for (XmlHandle*& slot : live_handles) {
    if (slot == handle) {
      kvax::UniquePtr<XmlHandle> ended(slot);
      slot = nullptr;
      return kDone;
    }
  }
  return kFailed;
}

int kvax_lwm2m_xml_object_init(XmlHandle* handle, ObjectDescription* record, uint16_t object_id,
                               const char* name, const char* description, const char* urn,
                               uint16_t lwm2m_version, uint16_t object_version, uint8_t mandatory,
                               uint8_t single_instance) {
  ENTERING();
  if (!handle) return kMissing;
  if (!is_live(handle) || !record || !name || !description || !urn) return kFailed;
  record->object_id = object_id;
  record->lwm2m_version = {static_cast<uint8_t>(lwm2m_version),
                           static_cast<uint8_t>(lwm2m_version >> 8)};
  record->object_version = {static_cast<uint8_t>(object_version),
                            static_cast<uint8_t>(object_version >> 8)};
  record->mandatory = mandatory;
  record->single_instance = single_instance;
  record->resource_count = 0;
  const bool copied = record->name.assign(name) && record->description.assign(description) &&
                      record->urn.assign(urn);
  return copied ? kDone : kFailed;
}

int kvax_lwm2m_xml_resource_add(XmlHandle* handle, ObjectDescription* record, uint16_t id,
                                const char* name, uint8_t mandatory, uint8_t single_instance,
                                DescriptionType type, DescriptionOperations operations,
                                const char* range, const char* units, const char* description) {
  ENTERING();
  if (!handle) return kMissing;
  if (!is_live(handle) || !record || !name) return kFailed;
  ResourceDescription resource;
  resource.id = id;
  resource.mandatory = mandatory;
  resource.single_instance = single_instance;
  resource.type = type;
  resource.operations = operations;
  if (!resource.name.assign(name) || !copy_text(resource.range, range) ||
      !copy_text(resource.units, units) || !copy_text(resource.description, description)) {
    return kFailed;
  }
  return record->insert(std::move(resource)) ? kDone : kFailed;
}

int kvax_lwm2m_xml_object_free(XmlHandle* handle, ObjectDescription* record) {
  ENTERING();
  if (!handle) return kMissing;
  if (!is_live(handle) || !record) return kFailed;
  *record = ObjectDescription{};
  return kDone;
}

int kvax_lwm2m_xml_add(XmlHandle* handle, const ObjectDescription* record, const char* path) {
  ENTERING();
  if (!valid_path(path) || !record) return kFailed;
  if (!handle) return kMissing;
  if (!is_live(handle)) return kFailed;
  return write_file(*record, file_path(path, record->object_id));
}

int kvax_lwm2m_xml_parse(XmlHandle* handle, ObjectDescription* record, const char* path) {
  ENTERING();
  if (!record || !valid_path(path)) return kFailed;
  if (!is_empty(*record)) return kMissing;
  if (folder_of(path).empty()) {
    LWM2M_ERROR("Parsing of xml file on EFS root folder is denied. ");
    return kFailed;
  }
  if (!handle) return kMissing;
  if (!is_live(handle)) return kFailed;
  const std::optional<kvax::Buffer> text = kvax::fs::read_file(path);
  if (!text) {
    LWM2M_ERROR("open fail");
    LWM2M_ERROR("Error while loading %s", path);
    return kFailed;
  }
  LWM2M_DEBUG("xml_parse_file %s", path);
  if (parse_description(util::as_text(text->span()), path, *record) != ParseError::kNone) {
    LWM2M_ERROR("Error while loading %s", path);
    return kFailed;
  }
  LWM2M_INFO("%s succesfully parsed", path);
  return kDone;
}

namespace {

void log_record(const ObjectDescription& record) {
  LWM2M_DEBUG("kvax_lwm2m_xml_parse SUCCESS");
  LWM2M_DEBUG("Obj ID %d", record.object_id);
  LWM2M_DEBUG("Obj Name -%s-", record.name.c_str());
  LWM2M_DEBUG("Obj Description1 -%s-", record.description.c_str());
  LWM2M_DEBUG("Obj URN -%s-", record.urn.c_str());
  LWM2M_DEBUG("Obj LWM2MVersion %d.%d", record.lwm2m_version.major, record.lwm2m_version.minor);
  LWM2M_DEBUG("Obj ObjectVersion %d.%d", record.object_version.major, record.object_version.minor);
  LWM2M_DEBUG("Obj isMandatory %d", record.mandatory);
  LWM2M_DEBUG("Obj isSingleInstance %d", record.single_instance);
  LWM2M_DEBUG("Obj NumOfResources %d", record.resource_count);
  for (size_t i = 0; i < record.resources.size(); ++i) {
    LWM2M_DEBUG("Obj ListOfResourceDef[%d] Item ID %d", static_cast<int>(i),
                record.resources[i].id);
    LWM2M_DEBUG("Obj ListOfResourceDef[%d] Type %d", static_cast<int>(i),
                static_cast<int>(record.resources[i].type));
  }
}

bool apply_change(ObjectDescription& record, XmlChange change, const ResourceDescription& given) {
  switch (change) {
    case XmlChange::kAdd: {
      ResourceDescription copy;
      return copy.copy_from(given) && record.insert(std::move(copy));
    }
    case XmlChange::kRemove:
      return record.remove(given.id);
    case XmlChange::kReplace: {
      ResourceDescription* found = record.resource(given.id);
      return found && found->copy_from(given);
    }
  }
  return false;
}

}  // namespace

int kvax_lwm2m_xml_update(XmlHandle* handle, XmlChange change, const ResourceDescription* resource,
                          const char* path) {
  ENTERING();
  if (!resource || !valid_path(path)) return kFailed;
  if (!handle) return kMissing;
  ObjectDescription record;
  if (const int parsed = kvax_lwm2m_xml_parse(handle, &record, path); parsed != kDone) {
    return parsed;
  }
  log_record(record);
  if (!apply_change(record, change, *resource)) return kFailed;
  // Written beside the old file and put in its place only when whole.
  return write_file(record, file_path(path, record.object_id));
}

}  // namespace lwm2m::xml
