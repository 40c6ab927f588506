// Bringing the module into a known state, and reporting on it.
#pragma once

#include "installer/diag/basic.h"
#include "installer/module/session.h"

namespace wzk {

constexpr char kModeChangeFailed[] = "error changing mode!";
constexpr char kResetFailed[] = "cannot reset the modem!";
constexpr char kNoVersion[] = "error getting version!";
constexpr char kNoVersionNumbers[] = "error getting version numbers!";
constexpr char kNoFlashInfo[] = "error getting flash info!";

// A module that has just booted refuses some requests for a few seconds. Repeats `request` until
// it gives 0, at most 21 times, and returns its last result.
int retry_while_booting(Clock& clock, const std::function<int()>& request);

// 0 once the module reports being offline; -2 refused, -3 state unreadable, -4 mode unchanged.
int setOfflineMode(Channel* channel);

// 0 or -1. The port stays open.
int resetModem(Session& session, ModeChange mode);

// Waits until the port has gone, or for 20 s, and closes it.
void waitForReboot(Session& session);

// 0 or -1. Closes the port.
int rebootModule(Session& session);

// 0, or 0x100 when none of the polls shows the mode. Closes the port.
int waitForOperationalMode(Session& session, OperationalMode mode, int polls = 20);

// 0, or 0x100 plus the last probe's cause. The port stays open.
int printStatus(Session& session);

// These close the port.
int printVersion(Session& session);
int getFlashData(Session& session);

}  // namespace wzk
