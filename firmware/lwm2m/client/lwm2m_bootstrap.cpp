#include <algorithm>

#include "lwm2m/client/core.h"
#include "lwm2m/client/registration.h"
#include "lwm2m/common/clock.h"

namespace lwm2m {
namespace {

using State = BootstrapState;

constexpr int kFinishTimeoutSeconds = 30;
// The longest pause between two rounds of registration that every server refused.
constexpr int64_t kMaxRetryPauseMs = 3600 * kMsPerSecond;

bool is_maker_profile(const Lwm2mCoreContext& core) {
  return core.settings.profile == Profile::kVarlo;
}

void enter(Lwm2mCoreContext& core, State state) {
  Bootstrap& bootstrap = core.bootstrap;
  const bool changed = bootstrap.state != state;
  bootstrap.state = state;
  if (!bootstrap.is_under_way()) bootstrap.asked.reset();
  if (state == State::BootstrapFailed) ++bootstrap.failures;
  if (state == State::Bootstrapped && changed) {
    CORE_INFO(
        "[*****#*****#*****#*****#*****#*****#*****#*****#*****#***** BOOTSTRAPPED "
        "*****#*****#*****#*****#*****#*****#*****#*****#*****#*****]");
    ++bootstrap.bootstraps;
    bootstrap.failures = 0;
    core.agent.on_bootstrapped();
  }
}

void announce(Lwm2mCoreContext& core, ServerEvent event, const char* status) {
  core.agent.indicate({Primitive::kSrvInfoInd, event, kBootstrapServerId});
  if (is_maker_profile(core)) core.agent.report_status(status, std::nullopt, true);
}

bool hold_off_is_over(Lwm2mCoreContext& core, int64_t elapsed) {
  const Lwm2mSecurityEntry* account = find_security(core, kBootstrapServerId);
  if (account && elapsed < account->hold_off_seconds * kMsPerSecond) return false;
  return core.agent.may_use_network() || (core.bootstrap.reattempt && is_maker_profile(core));
}

bool Lwm2m_BootstrapFromFactory(const Lwm2mCoreContext& core) {
  CORE_DEBUG("Lwm2m_BootstrapFromFactory: %s\n", core.bootstrap.from_factory ? "True" : "False");
  return core.bootstrap.from_factory;
}

// Doubles from the attempt timeout with each round that every server refused.
int64_t retry_pause_ms(const Lwm2mCoreContext& core) {
  const uint32_t rounds = core.bootstrap.refused_rounds;
  if (rounds == 0) return 0;
  int64_t pause = timeout_ms(core.settings.dm_attempt_timeout);
  for (uint32_t round = 1; round < rounds && pause < kMaxRetryPauseMs; ++round) pause *= 2;
  return std::min(pause, kMaxRetryPauseMs);
}

void try_known_servers(Lwm2mCoreContext& core, int64_t now) {
  if (Lwm2m_BootstrapFromFactory(core)) {
    enter(core, State::Bootstrapped);
  } else {
    CORE_INFO("Try existing server entries\n");
    enter(core, State::CheckExisting);
  }
  Lwm2mCore_RegisterAll(core);
  core.bootstrap.time = now;
}

void send_request(Lwm2mCoreContext& core) {
  Lwm2mSecurityEntry* account = find_security(core, kBootstrapServerId);
  if (!account || !Lwm2mCore_IsNetworkAddressRevolved(core, *account)) {
    CORE_ERROR("No address for the bootstrap server");
    return;
  }
  CORE_INFO("Bootstrap with %s\n", account->uri.c_str());
  core.bootstrap.asked = account->address;
  RequestUri uri(account->uri);
  uri.appendf("/bs?ep=%s", core.endpoint_name.c_str());
  CoapBinding_CloseSecureSession(core.transport, account->uri);
  CoapBinding_Post(core.transport, {uri, Lwm2m_GetAllPSKInfo(*account),
                                    Errand{Errand::Kind::kBootstrap, kBootstrapServerId}.tag()});
}

void begin_client_initiated(Lwm2mCoreContext& core, int64_t now) {
  CORE_INFO("Hold Off expired - attempt client-initiated bootstrap\n");
  enter(core, State::ClientInitiated);
  core.bootstrap.reattempt = false;
  send_request(core);
  core.bootstrap.time = now;
  announce(core, ServerEvent::kBootstrapping, "BOOTSTRAPPING");
}

void step_failed(Lwm2mCoreContext& core, int64_t elapsed) {
  if (is_maker_profile(core)) {
    for (const int32_t object : {kServerObject, kAccessControlObject, kSecurityObject}) {
      delete_path(core, Origin::kLocal, {object});
    }
  }
  if (!hold_off_is_over(core, elapsed)) return;
  CORE_INFO("Hold Off Expired - Re-attempt bootstrap\n");
  enter(core, State::NotBootstrapped);
  core.bootstrap.reattempt = true;
  remove_directory(core, WorkingDirectory::kBootstrap);
}

// Only the first bootstrap since the start is saved in one go; after it every change is.
void save_first_bootstrap(Lwm2mCoreContext& core) {
  if (std::exchange(core.bootstrap.finished_before, true)) return;
  if (!Lwm2mCore_hasObjectBootstrappedFromServer(core, kAccessControlObject)) {
    CORE_INFO("##### ACL adding ##### %s", core.files.working_path.c_str());
    load_bootstrap_instances(core, kAccessControlObject);
  }
  Lwm2mCore_saveBootstrappedValuesFromMemory(core);
  if (core.settings.profile == Profile::kVzw) {
    CORE_INFO("Reboot scheduled from client");
    core.bootstrap.restart_due = true;
  }
  Lwm2mCore_WriteToFileEnable(core, true);
}

}  // namespace

void run_bootstrap_step(Lwm2mCoreContext& core, int64_t now) {
  const int64_t elapsed = elapsed_ms(core.bootstrap.time, now);
  switch (core.bootstrap.state) {
    case State::NotBootstrapped:
      if (elapsed < retry_pause_ms(core)) return;
      return try_known_servers(core, now);
    case State::CheckExisting:
    case State::Bootstrapped:
      return;
    case State::HoldOff:
      if (hold_off_is_over(core, elapsed)) begin_client_initiated(core, now);
      return;
    case State::ClientInitiated:
      if (elapsed >= timeout_ms(core.settings.boot_attempt_timeout)) {
        CORE_ERROR("No response to client initiated bootstrap\n");
        enter(core, State::BootstrapFailed);
        core.bootstrap.time = now;
      }
      return;
    case State::WaitFinish:
      if (elapsed >= kFinishTimeoutSeconds * kMsPerSecond) {
        CORE_ERROR("No bootstrap finished after %d seconds, retrying...", kFinishTimeoutSeconds);
        enter(core, State::BootstrapFailed);
      }
      return;
    case State::BootstrapFailed:
      return step_failed(core, elapsed);
    case State::BootstrapAborted:
      CORE_DEBUG("Bootstrap request aborted.");
      return;
  }
}

// The answer may come late, or be overtaken by the server's Bootstrap-Finish.
void handle_bootstrap_reply(Lwm2mCoreContext& core, Code code) {
  if (core.bootstrap.state != State::ClientInitiated) return;
  if (code != Code::kChanged) return enter(core, State::BootstrapFailed);
  CORE_INFO("Waiting for bootstrap to finish\n");
  enter(core, State::WaitFinish);
  core.bootstrap.time = lwm2m_rtc_time_ms();
}

void note_bootstrap_write(Lwm2mCoreContext& core) {
  if (core.bootstrap.state < State::Bootstrapped) core.bootstrap.time = lwm2m_rtc_time_ms();
}

Code handle_bootstrap_finish(Lwm2mCoreContext& core) {
  CORE_DEBUG("POST to /bs\n");
  if (!core.bootstrap.is_under_way()) return Code::kBadRequest;
  const bool requested = core.bootstrap.state == State::WaitFinish;
  CORE_INFO("%s", requested ? "Bootstrap finished" : "Server initiated bootstrap\n");
  enter(core, State::Bootstrapped);
  Lwm2mCore_RegisterAll(core);
  if (requested) announce(core, ServerEvent::kBootstrapped, "BOOTSTRAPPED");
  core.files.bootstrapping = false;
  save_first_bootstrap(core);
  return Code::kChanged;
}

// The server has not said that it gave all it meant to, and it hears of no success: the next
// enable asks it again rather than register with a part of it. A server that has not heard of the
// deregistration may go on writing, so what comes in meanwhile goes the same way.
void abandon_bootstrap(Lwm2mCoreContext& core) {
  const bool unfinished =
      core.bootstrap.is_under_way() || core.bootstrap.state == State::BootstrapAborted;
  if (!unfinished || !core.files.bootstrapping) return;
  bool written = false;
  for (const Path& instance : std::exchange(core.files.bootstrapped, {})) {
    if (instance.level() != Level::kInstance) continue;
    written = true;
    delete_path(core, Origin::kLocal, instance);
  }
  if (written) CORE_INFO("Unfinished bootstrap abandoned\n");
  discard_unfinished_bootstrap(core);
}

void note_registration(Lwm2mCoreContext& core) {
  if (core.bootstrap.state == State::CheckExisting) enter(core, State::Bootstrapped);
  core.bootstrap.bootstraps = core.bootstrap.failures = core.bootstrap.refused_rounds = 0;
}

void note_all_servers_failed(Lwm2mCoreContext& core) {
  if (core.bootstrap.state != State::CheckExisting) {
    // Without a server there is nobody to ask again, and so nothing to wait for.
    if (core.servers.empty()) return;
    ++core.bootstrap.refused_rounds;
    core.bootstrap.time = lwm2m_rtc_time_ms();
    CORE_INFO("Every server refused: the next round in %lld s\n",
              static_cast<long long>(retry_pause_ms(core) / kMsPerSecond));
    return enter(core, State::NotBootstrapped);
  }
  CORE_INFO("%s", core.servers.empty() ? "No servers are defined\n"
                                       : "Bootstrap from existing server entry failed\n");
  enter(core, State::HoldOff);
}

}  // namespace lwm2m
