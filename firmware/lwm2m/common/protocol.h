// The vocabulary that all LWM2M code shares: paths, response codes and content formats.
#pragma once

#include <compare>
#include <cstdint>

namespace lwm2m {

// The id of a level that a path does not give. Real ids run from 0 to kMaxId.
inline constexpr int32_t kNoId = -1;
inline constexpr int32_t kMaxId = 65535;

enum class Level { kRoot, kObject, kInstance, kResource, kResourceInstance };

// Paths sort as a walk of the object tree visits them: a parent first, then its children by id.
struct Path {
  int32_t object = kNoId;
  int32_t instance = kNoId;
  int32_t resource = kNoId;
  int32_t resource_instance = kNoId;

  // The checker reads the defaulted comparison's own zero as a null pointer.
  constexpr auto operator<=>(const Path&) const = default;  // NOLINT(modernize-use-nullptr)

  constexpr Level level() const {
    if (object == kNoId) return Level::kRoot;
    if (instance == kNoId) return Level::kObject;
    if (resource == kNoId) return Level::kInstance;
    return resource_instance == kNoId ? Level::kResource : Level::kResourceInstance;
  }

  // The id at the last level that is given.
  constexpr int32_t id() const {
    if (resource_instance != kNoId) return resource_instance;
    if (resource != kNoId) return resource;
    return instance != kNoId ? instance : object;
  }

  // This path without the levels below `last`.
  constexpr Path up_to(Level last) const {
    return {last >= Level::kObject ? object : kNoId, last >= Level::kInstance ? instance : kNoId,
            last >= Level::kResource ? resource : kNoId,
            last >= Level::kResourceInstance ? resource_instance : kNoId};
  }

  constexpr Path child(int32_t id) const {
    if (object == kNoId) return {id};
    if (instance == kNoId) return {object, id};
    if (resource == kNoId) return {object, instance, id};
    return {object, instance, resource, id};
  }

  // True for this path itself and for all that lie below it.
  constexpr bool covers(const Path& other) const { return other.up_to(level()) == *this; }
};

inline constexpr int32_t kSecurityObject = 0;
inline constexpr int32_t kServerObject = 1;
inline constexpr int32_t kAccessControlObject = 2;
inline constexpr int32_t kDeviceObject = 3;

// A CoAP response code as class * 100 + detail. Replies from a server may hold any such number.
enum class Code : int16_t {
  kNoResponse = -2,  // The request is to be answered with nothing at all.
  kOk = 200,
  kCreated = 201,
  kDeleted = 202,
  kChanged = 204,
  kContent = 205,
  kBadRequest = 400,
  kUnauthorized = 401,
  kNotFound = 404,
  kMethodNotAllowed = 405,
  kNotAcceptable = 406,
  kUnsupportedContentFormat = 415,
  kInternalError = 500,
};

constexpr int number(Code code) { return static_cast<int>(code); }
constexpr bool succeeded(Code code) { return number(code) / 100 == 2; }

// A CoAP content format number. Requests may hold any number from 0 to 65535.
enum class ContentType : int32_t {
  kNone = -1,
  kText = 0,
  kLinkFormat = 40,
  kOpaque = 42,
  kLegacyText = 1541,
  kLegacyTlv = 1542,
  kLegacyOpaque = 1544,
  kTlv = 11542,
};

constexpr int number(ContentType type) { return static_cast<int>(type); }

}  // namespace lwm2m
