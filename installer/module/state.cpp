#include "installer/module/state.h"

#include "installer/diag/efs.h"
#include "installer/module/versions.h"

namespace wzk {
namespace {

constexpr uint32_t kRetryIntervalMs = 250;
constexpr uint32_t kPollIntervalMs = 500;
constexpr int kNotAsExpected = 0x100;

int wait_until_offline(Channel& channel) {
  constexpr int kPollsWhileUnreadable = 20;
  constexpr int kPollsWhileChanging = 240;
  for (int poll = 0;; ++poll) {
    OperationalMode mode{};
    if (DiagStateInfo(&channel, mode) != 0) {
      if (poll >= kPollsWhileUnreadable) return fail(-3, "error getting state info (1) !");
    } else if (mode == OperationalMode::kOffline) {
      return 0;
    } else if (poll >= kPollsWhileChanging) {
      return fail(-4, format("error changing mode (2) - wanted: %d - module remains in %d!",
                             static_cast<int>(OperationalMode::kOffline), static_cast<int>(mode)));
    }
    channel.clock().pause(kRetryIntervalMs);
  }
}

}  // namespace

int retry_while_booting(Clock& clock, const std::function<int()>& request) {
  constexpr int kAttempts = 21;
  for (int attempt = 1;; ++attempt) {
    const int result = request();
    if (result == 0 || attempt == kAttempts) return result;
    clock.pause(kRetryIntervalMs);
  }
}

int setOfflineMode(Channel* channel) {
  if (!channel) return kNoChannel;
  OperationalMode mode{};
  if (DiagStateInfo(channel, mode) == 0 && mode == OperationalMode::kOffline) {
    logInfo("modem is already offline...", 1);
    return 0;
  }
  const auto go_offline = [&] { return DiagModeChange(channel, ModeChange::kOffline); };
  if (retry_while_booting(channel->clock(), go_offline) != 0) return fail(-2, kModeChangeFailed);
  return wait_until_offline(*channel);
}

int resetModem(Session& session, ModeChange mode) {
  return DiagModeChange(session.open_port(), mode) == 0 ? 0 : fail(-1, kModeChangeFailed);
}

void waitForReboot(Session& session) {
  constexpr uint32_t kLimitMs = 20000;
  const PortCloser closer(session);
  logInfo("waiting for modem reboot");
  Channel* const channel = session.open_port(Probe::kNo);
  for (const Timer timer(session.host); !timer.reached(kLimitMs);) {
    const int result = DiagVersionNumber(channel, Reboot::kExpected);
    if (result == kNoChannel || result == kVersionNotSent || result == kVersionNotAnswered) {
      return logInfo("modem is rebooting");
    }
    session.host.pause(kPollIntervalMs);
  }
  logInfo("reboot timeout");
}

int rebootModule(Session& session) {
  const PortCloser closer(session);
  if (resetModem(session, ModeChange::kReset) != 0) return fail(-1, kResetFailed);
  waitForReboot(session);
  return 0;
}

int waitForOperationalMode(Session& session, OperationalMode mode, int polls) {
  const PortCloser closer(session);
  Channel* const channel = session.open_port();
  for (int poll = 0; channel && poll < polls; ++poll) {
    OperationalMode reported{};
    if (DiagStateInfo(channel, reported) == 0 && reported == mode) return 0;
    session.host.pause(kPollIntervalMs);
  }
  return kNotAsExpected;
}

int printStatus(Session& session) {
  constexpr int kProbes = 10;
  constexpr uint32_t kProbeIntervalMs = 100;
  Channel* const channel = session.wait_for_port(1, Probe::kNo);
  int result = 0;
  for (int probe = 0; probe < kProbes; ++probe) {
    result = DiagVersionNumber(channel, Reboot::kUnexpected);
    if (result == 0) return 0;
    if (result == kVersionEchoed) {
      logError(kEchoedText);
      break;
    }
    session.host.pause(kProbeIntervalMs);
  }
  return fail(with_cause(kNotAsExpected, result), "error getting modem status!");
}

int printVersion(Session& session) {
  const PortCloser closer(session);
  std::string text;
  int result = 0;
  if (DiagModemVersion(session.wait_for_port(0), text) != 0) {
    result = fail(-1, kNoVersion);
  } else if (!log_version(text, 0)) {
    return fail(-2, kNoVersionNumbers);
  }
  session.close_port();
  logInfo("diag port closed");
  return result;
}

int getFlashData(Session& session) {
  const PortCloser closer(session);
  FlashInfo flash;
  if (DiagDevInfo(session.open_port(), flash) != 0) return fail(-3, kNoFlashInfo);
  logInfo("diag port closed", 1);
  logInfo(format("total_no_of_blocks:     0x%X", flash.total_no_of_blocks));
  logInfo(format("no_of_pages_per_block:  0x%X", flash.no_of_pages_per_block));
  logInfo(format("page_size:              0x%X", flash.page_size));
  logInfo(format("total_page_size:        0x%X", flash.total_page_size));
  logInfo(format("maker_id:    0x%X", flash.maker_id));
  logInfo(format("device_id:   0x%X", flash.device_id));
  logInfo(format("device_type: 0x%X", flash.device_type));
  logInfo(format("device_name: %s", flash.device_name.c_str()));
  return 0;
}

}  // namespace wzk
