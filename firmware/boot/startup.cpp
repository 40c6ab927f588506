// What the platform's start-up sequencer runs of this image.

#include "atp/hooks/hooks.h"
#include "boot/m2m_app.h"
#include "boot/power_saving.h"
#include "fota/factory/factory_record.h"
#include "platform/system.h"
#include "services/services.h"

namespace {

using platform::StartupEntry;
using enum StartupEntry::Kind;

constexpr StartupEntry kEntries[] = {
    {1, kFunction, qmi_fw_service},
    {2, kFunction, psm_core_init},
    {3, kFunction, qti_bridge_init},
    {7, kTask, boot::m2m_app, "m2m_app", /*priority=*/230, /*stack_size=*/16384},
    {7, kAtShutdown, [] { ico_hw_variant_read(); }},
};

}  // namespace

void apps_startup_entries(std::span<const StartupEntry>* entries) { *entries = kEntries; }
