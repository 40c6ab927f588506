// How hosts and customer programs reach the object tree: through the agent's request handlers,
// with the rights of neither server. Security, Server, Access Control and Firmware Update stay
// closed to them unless the agent's configuration opens them for tests.
#pragma once

#include "lwm2m/client/client.h"

namespace lwm2m::objects {

enum class ReadResult : uint8_t { kDone = 0, kRefused = 1, kNotFound = 2 };
enum class WriteResult : uint8_t { kDone = 0, kRefused = 3 };
enum class ExecuteResult : uint8_t { kDone = 0, kRefused = 4, kFailed = 5 };

// `open_for_tests` is LWM2MW_TEST_ACTIVE of the agent's configuration.
bool is_closed_object(int32_t object, bool open_for_tests);

ReadResult varlo_lwm2m_read(Lwm2mClient* client, const Path& path, Value& out, ResourceType* type,
                            bool open_for_tests = false);
// A write of object 0, whatever the rest of the path, is a status-file text (a server URI,
// "XXXXX" and the bootstrap flag); `force` opens the closed objects for it.
WriteResult varlo_lwm2m_write(Lwm2mClient* client, const Path& path, ValueView value, bool force,
                              ResourceType* type = nullptr, bool open_for_tests = false);
ExecuteResult varlo_lwm2m_exec(Lwm2mClient* client, const Path& path, bool open_for_tests = false);

}  // namespace lwm2m::objects
