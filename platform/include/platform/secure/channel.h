// The normal world's way into the secure environment, as the firmware uses it: start a secure
// application by the directory and name of its image, then open its services through the opener.
#pragma once

#include <cstdint>

#include "platform/secure/object.h"

#pragma GCC visibility push(default)
namespace platform::secure {

// A table id, never 0 for a started application.
using AppHandle = uint32_t;

constexpr int32_t kChannelOk = 0;
constexpr int32_t kChannelNoImage = -2;      // No whole image of that name.
constexpr int32_t kChannelNotAnApp = -3;     // The image is not a secure application.
constexpr int32_t kChannelNoDeviceKey = -4;  // The device key could be neither read nor made.
constexpr int32_t kChannelBadHandle = -5;

// `shared_buffer_size` must be 0: every invocation copies its buffers.
int32_t qapi_QSEECom_start_app(AppHandle* handle, const char* directory, const char* name,
                               uint32_t shared_buffer_size);
// Ends the application and every object that it handed out.
int32_t QSEECom_shutdown_app(AppHandle handle);
// The client environment's opener: kOpenerOpOpen with a service id asks each started
// application in turn.
int32_t qapi_QTEEInvoke_GetOpener(Object* opener);

}  // namespace platform::secure
#pragma GCC visibility pop
