// The description files of customer objects: written, read and edited through a handle that each
// agent task opens. Results follow the API: 1 done, 0 failed, -1 a missing handle or argument.
#pragma once

#include <cstdint>

#include "lwm2m/xml/description.h"

namespace lwm2m::xml {

struct XmlHandle;
using XmlCallback = void (*)(XmlHandle* handle, uint32_t event, void* user_data);

// Paths of description files are at most this long and never in the root folder.
inline constexpr size_t kXmlPathMax = 256;

int kvax_lwm2m_xml_init(XmlHandle** handle, XmlCallback callback, void* user_data);
int kvax_lwm2m_xml_deinit(XmlHandle* handle);

// Versions carry the major number in the low byte and the minor in the high byte.
int kvax_lwm2m_xml_object_init(XmlHandle* handle, ObjectDescription* record, uint16_t object_id,
                               const char* name, const char* description, const char* urn,
                               uint16_t lwm2m_version, uint16_t object_version, uint8_t mandatory,
                               uint8_t single_instance);
int kvax_lwm2m_xml_resource_add(XmlHandle* handle, ObjectDescription* record, uint16_t id,
                                const char* name, uint8_t mandatory, uint8_t single_instance,
                                DescriptionType type, DescriptionOperations operations,
                                const char* range, const char* units, const char* description);
int kvax_lwm2m_xml_object_free(XmlHandle* handle, ObjectDescription* record);

// A path that ends in a name with the extension "xml" is the file; any other is its folder, where
// the file is named by the object id. Missing folders are made.
int kvax_lwm2m_xml_add(XmlHandle* handle, const ObjectDescription* record, const char* path);
// The record must be empty.
int kvax_lwm2m_xml_parse(XmlHandle* handle, ObjectDescription* record, const char* path);

enum class XmlChange : uint8_t { kAdd, kRemove, kReplace };
// Changes one resource of the file. The file stays as it was unless the new one is whole.
int kvax_lwm2m_xml_update(XmlHandle* handle, XmlChange change, const ResourceDescription* resource,
                          const char* path);

}  // namespace lwm2m::xml
