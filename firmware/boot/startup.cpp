// What the platform's start-up sequencer runs of this image.

#include "boot/m2m_app.h"
#include "platform/system.h"

namespace {

using platform::StartupEntry;
using enum StartupEntry::Kind;

constexpr StartupEntry kEntries[] = {
    {7, kTask, boot::m2m_app, "m2m_app", /*priority=*/230, /*stack_size=*/16384},
};

}  // namespace

void apps_startup_entries(std::span<const StartupEntry>* entries) { *entries = kEntries; }
