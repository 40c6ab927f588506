// The custom value store: values of single resource instances that no object handler serves, the
// resources of customer objects that programs set and the presets of vendor resources. Each item
// has a default and a current value, in memory and in files of its own, and its path is listed in
// the folder's "white_listed" file so that the store can be rebuilt at the next start.
//
// Sets are named by agent identifier, 0 to 4, or kCommonStore for the one that all agents share.
#pragma once

#include <cstdint>

#include "lwm2m/client/client.h"
#include "lwm2m/common/protocol.h"
#include "lwm2m/common/value.h"

namespace lwm2m::xml {

inline constexpr uint8_t kCommonStore = 5;

enum class Persistence : uint8_t { kMemory, kMemoryRemoveFile, kMemoryAndFile };

// The outcome of storing a value into an item.
enum class StoreResult : uint8_t {
  kDone = 0,
  kNoPath = 1,
  kBadSize = 2,       // The value does not fit the type; the item keeps its value.
  kMemoryFailed = 3,  // The file holds the value, memory does not.
  kFileFailed = 4,    // Memory holds the value, its file does not.
  kNoDirectory = 5,
  kNoItem = 6,
};

// Results of the calls that programs and the host reach.
inline constexpr int kCustomDone = 0;
inline constexpr int kCustomFailed = -1;
inline constexpr int kCustomArgument = -2;
inline constexpr int kCustomNoItem = -3;
inline constexpr int kCustomNoPath = -5;
inline constexpr int kCustomDefaultGiven = -100;

// Whether a value of this size may be kept for the type.
bool checkResourseTypeForNewValue(ResourceType type, size_t size);

// Makes the item if it is new, listing it in "white_listed", and stores the value as its default.
// A new item takes it as current value too, unless its current file holds one from before. The
// type of an item is set once.
StoreResult varlo_lwm2m_custom_define(uint8_t index, const Path& path, ValueView value,
                                      ResourceType type, Persistence mode);
StoreResult varlo_lwm2m_custom_define_common(const Path& path, ValueView value, ResourceType type);

// True when the set of `index`, or else the common set, holds an item for the path.
bool varlo_lwm2m_get_value(uint8_t index, const Path& path);

// Rebuilds a set from its files once the client knows its objects; how many items it restored.
// `create_instance` makes an instance that a listed path needs; false when it cannot.
using InstanceMaker = bool (*)(Lwm2mClient& client, const Path& instance);
int varlo_lwm2m_custom_restore(uint8_t index, Lwm2mClient& client, InstanceMaker create_instance);
int varlo_lwm2m_custom_restore_common(Lwm2mClient& client, InstanceMaker create_instance);

// The host's calls: the common set, then that of the maker's agent. A set flags the path as
// changed in every client, so that observations of it fire.
int varlo_lwm2m_set_custom(const Path& path, ValueView value);
// A copy of the current value, or of the default with kCustomDefaultGiven when there is none.
int varlo_lwm2m_get_custom(const Path& path, Value& out);

// The same for a client: its own set, then the common one.
int custom_get(uint8_t index, const Path& path, Value& out);
// Stores into an item of a client's set, as a server write does; kNoItem when there is none.
StoreResult custom_set(uint8_t index, const Path& path, ValueView value);

// Ends a set when its agent ends: its items go from memory, their files stay.
void varlo_lwm2m_custom_release(uint8_t index);

// The type of an item, kInvalid when there is none or it has no type yet.
ResourceType custom_type(uint8_t index, const Path& path);

}  // namespace lwm2m::xml
