// What the files of the three connectivity objects share: each defines one object, and
// connectivity_objects.cpp defines them in turn. Only those files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lwm2m/objects/modem/connectivity_objects.h"

namespace lwm2m::objects::connectivity {

// Values of 255 bytes and more never reach a resource of these objects.
inline constexpr size_t kMaxWrittenSize = 255;

inline ConnectivityObjects& objects_of(const Call& call) {
  return call.context_as<ConnectivityObjects>();
}

template <typename T>
Code set_or_fail(Value& out, const std::optional<T>& value) {
  return value ? out.set_integer(static_cast<int64_t>(*value)) : Code::kInternalError;
}

// Adds the instance with the optional resources that it has from the start, unless it is there.
Result add_instance(Lwm2mClient& client, const Path& instance, std::span<const int32_t> optionals);

// Each defines its object and makes its first instances.
Result define_monitoring(Lwm2mClient& client, ConnectivityObjects& objects);
Result define_profiles(Lwm2mClient& client, ConnectivityObjects& objects);
Result define_cellular(Lwm2mClient& client, ConnectivityObjects& objects);

// Cancels the host's pending radio-off window, and lets the module's timer go with the last one.
void end_radio_off(const ConnectivityHost* host);

}  // namespace lwm2m::objects::connectivity
