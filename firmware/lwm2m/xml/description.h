// XML object descriptions: the files in which customer programs define LWM2M objects of their own,
// in the layout of the published object definition files, and the record that a file is read into.
#pragma once

#include <cstdint>
#include <string_view>

#include "kvax/os/string.h"
#include "kvax/os/vector.h"

namespace lwm2m::xml {

// The numbering of the files, which is not the client's (see client_type()).
enum class DescriptionType : uint8_t {
  kString,
  kInteger,
  kFloat,
  kBoolean,
  kOpaque,
  kTime,
  kObjlnk,
  kUnsignedInteger,
  kCorelnk,
  kOther,
};

enum class DescriptionOperations : uint8_t { kR, kW, kRW, kE, kNone };

struct Version {
  uint8_t major = 0;
  uint8_t minor = 0;
};

struct ResourceDescription {
  uint16_t id = 0;
  kvax::String name;
  uint8_t mandatory = 0;
  uint8_t single_instance = 0;
  DescriptionType type = DescriptionType::kString;
  DescriptionOperations operations = DescriptionOperations::kR;
  // Empty where the file gives none.
  kvax::String range;
  kvax::String units;
  kvax::String description;

  // False when memory is short.
  [[nodiscard]] bool copy_from(const ResourceDescription& other);
};

struct ObjectDescription {
  uint16_t object_id = 0;
  kvax::String name;
  kvax::String description;
  kvax::String urn;
  Version lwm2m_version;
  Version object_version;
  uint8_t mandatory = 0;
  uint8_t single_instance = 0;
  uint16_t resource_count = 0;
  // Sorted by id, each id once.
  kvax::Vector<ResourceDescription> resources;

  ResourceDescription* resource(uint16_t id);
  // False for an id that is there already, or when memory is short.
  [[nodiscard]] bool insert(ResourceDescription resource);
  bool remove(uint16_t id);
};

// What stops a parse, with the numbers that the log shows.
enum class ParseError : int8_t {
  kNone = 0,
  kMemory = -1,
  kUnexpectedTagEnd = -2,
  kSyntax = -3,
  kUnexpectedEndOfFile = -4,
  kTextOutsideNode = -5,
  kUnexpectedNodeEnd = -6,
};

// Reads a whole description. `name` only labels the log lines of a refusal. Re-entrant: any
// number of tasks may parse at once. On failure `out` keeps what was read before the fault.
ParseError parse_description(std::string_view text, const char* name, ObjectDescription& out);

// Takes the file's lines in their order, each with its line end; false stops the writing.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool line(std::string_view text) = 0;
};
// False when the sink refused a line or memory is short.
bool write_description(const ObjectDescription& description, LineSink& sink);

std::string_view type_text(DescriptionType type);
std::string_view operations_text(DescriptionOperations operations);
DescriptionType type_named(std::string_view text);
DescriptionOperations operations_named(std::string_view text);

}  // namespace lwm2m::xml
