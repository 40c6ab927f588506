// What the file service hands on to the AT profiles and to the LWM2M agent.
// The hooks are called on the service's thread, which is no kvax task.
#pragma once

#include <cstdint>

// Non-zero on success.
using QmiFsProfileHook = int (*)(bool restore, int instance, int profile, bool full);

struct QmiFsLwm2mRequest {
  int32_t agent;
  int32_t object;
  int32_t instance;
  int32_t resource;
  int32_t resource_instance;
};

enum class QmiFsConfigMode { kWrite = 0, kConfigure = 1 };

// Each gives 0 on success. The read hook gives 1 or 2 on failure; its data stay its own.
using QmiFsReadHook = int (*)(const QmiFsLwm2mRequest* request, const void** data, uint32_t* length,
                              int* type);
using QmiFsConfigHook = int (*)(const QmiFsLwm2mRequest* request, const char* text,
                                QmiFsConfigMode mode);
using QmiFsCommandHook = int (*)(const QmiFsLwm2mRequest* request);
// Prepares the calling thread for the agent's services.
using QmiFsThreadHook = void (*)();

void qmi_fs_set_profile_hook(QmiFsProfileHook hook);
// A null argument keeps the hook that was there. `prepare_thread` runs once, before the first read.
void qmi_fs_set_lwm2m_hooks(QmiFsReadHook read, QmiFsConfigHook configure, QmiFsCommandHook command,
                            QmiFsThreadHook prepare_thread = nullptr);

// The descriptor of the open "/sys/lwm2m/lwcommand", or -1.
void LWM2mSetFsHandle(int32_t descriptor);
int32_t LWM2mGetFsHandle();
void LWM2mResetFsHandle();
