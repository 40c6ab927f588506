// Content formats: between a tree of values and the payload of a message.
#pragma once

#include "lwm2m/client/definition.h"
#include "lwm2m/client/tree.h"

namespace lwm2m {

enum class Coding { kDone, kFailed, kUnsuitable /* Another format may do. */ };

// Appends what `content` holds at and below `path`.
using Serialiser = Coding (*)(const Registry& registry, const Tree& content, const Path& path,
                              Value& payload);

// Adds the values of a payload for `path`. A payload for a whole object may leave its instance
// unnamed: that one gets the id `new_instance`.
using Deserialiser = bool (*)(const Registry& registry, util::Bytes payload, const Path& path,
                              int32_t new_instance, Tree& content);

Coding serialise_tlv(const Registry&, const Tree&, const Path&, Value&);
Coding serialise_text(const Registry&, const Tree&, const Path&, Value&);
Coding serialise_opaque(const Registry&, const Tree&, const Path&, Value&);
bool deserialise_tlv(const Registry&, util::Bytes, const Path&, int32_t, Tree&);
bool deserialise_text(const Registry&, util::Bytes, const Path&, int32_t, Tree&);
bool deserialise_opaque(const Registry&, util::Bytes, const Path&, int32_t, Tree&);

bool is_supported(ContentType type);

// Whether a request named the format of its answer, or left it to the client.
enum class Accept : bool { kOpen, kNamed };

// How a content was written, and in which format.
struct Serialised {
  Coding coding;
  ContentType type;
};

// In the accepted format. Where that cannot hold the content, a request that left the format open
// gets the default or the fallback format of the settings; one that named it gets nothing, since
// a server may not read what it did not ask for (RFC 7252, 5.10.4).
Serialised serialise(const Registry& registry, const Settings& settings, ContentType type,
                     Accept accept, const Tree& content, const Path& path, Value& payload);

// Nothing unless the whole payload is sound.
std::optional<Tree> deserialise(const Registry& registry, ContentType type, util::Bytes payload,
                                const Path& path, int32_t new_instance);

// A number as the plain-text format and the value files write it; nothing for any other type, and
// for a value whose length does not suit its type.
using NumberText = util::FixedText<320>;
std::optional<NumberText> number_text(ResourceType type, ValueView value);

}  // namespace lwm2m
