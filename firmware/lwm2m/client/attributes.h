// Write attributes, with which a server steers its notifications.
#pragma once

#include "lwm2m/client/client.h"

namespace lwm2m {

// One for each server and path.
struct Lwm2mAttributes {
  uint16_t short_server_id;
  Path path;
  std::optional<int32_t> pmin;
  std::optional<int32_t> pmax;
  std::optional<float> gt;
  std::optional<float> lt;
  std::optional<float> st;
};

// For each attribute the one set nearest to the path. Both periods are always given: they fall
// back to the server's defaults.
Lwm2mAttributes effective_attributes(Lwm2mCoreContext& core, uint16_t short_server_id,
                                     const Path& path);

// All of the request's query or nothing.
Code write_attributes(Lwm2mCoreContext& core, const Request& request, uint16_t short_server_id,
                      const Path& path);

}  // namespace lwm2m
