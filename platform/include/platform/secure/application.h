// What a secure application's image defines, and the loader looks up by name.
#pragma once

#include <cstdint>

#include "platform/secure/object.h"

#pragma GCC visibility push(default)
extern "C" {

extern const char TA_APP_NAME[];
extern const char TA_METADATA[];
extern const char ta_version[];
extern const char ta_description[];
extern const uint32_t ta_multiSession;
extern const char* const* const ta_customProperties;
extern const uint32_t TA_CUSTOM_PROPERTIES_NUM;

// The environment copies the input buffers of each invocation here.
extern const uint32_t TA_ACCEPT_BUF_SIZE;
extern uint8_t ta_acceptBuf[];

void tz_app_init();
void tz_app_register_cmd_handlers();
int32_t tz_module_open(uint32_t uid, void* first, void* second, platform::secure::Object* out);
// The older single-buffer entry.
void tz_app_cmd_handler(void* request, uint32_t request_size, void* response,
                        uint32_t response_size);
void tz_app_shutdown();
}
#pragma GCC visibility pop
