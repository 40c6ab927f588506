// How the client comes by its servers: from the factory, from its files or from a bootstrap server.
#pragma once

#include "lwm2m/client/client.h"

namespace lwm2m {

// Named as the agent and the field traces name them; the values are those that the agent reads.
enum class BootstrapState : uint8_t {
  NotBootstrapped,
  ClientInitiated,  // The request is out.
  CheckExisting,    // Registering with the servers that are known already.
  HoldOff,
  WaitFinish,
  Bootstrapped,
  BootstrapFailed,
  BootstrapAborted,
};

struct Bootstrap {
  BootstrapState state = BootstrapState::NotBootstrapped;
  int64_t time = 0;  // Of the last event.
  // Both count from the last registration.
  uint32_t bootstraps = 0;
  uint32_t failures = 0;
  // Rounds in a row in which every server refused the registration; each waits longer.
  uint32_t refused_rounds = 0;
  bool from_factory = false;     // The servers are known, and no bootstrap is needed.
  bool factory_account = false;  // The start creates the bootstrap server's Security instance.
  bool reattempt = false;
  bool finished_before = false;
  bool restart_due = false;
  // Whom the client asked. That server may overwrite its own Security instance before it finishes.
  std::optional<Address> asked;

  // From the hold-off until Bootstrap-Finish.
  bool is_under_way() const {
    return state == BootstrapState::HoldOff || state == BootstrapState::ClientInitiated ||
           state == BootstrapState::WaitFinish;
  }
};

void run_bootstrap_step(Lwm2mCoreContext& core, int64_t now);
void handle_bootstrap_reply(Lwm2mCoreContext& core, Code code);
// Each write gives the server its time to finish anew.
void note_bootstrap_write(Lwm2mCoreContext& core);
Code handle_bootstrap_finish(Lwm2mCoreContext& core);
// Drops what a bootstrap that ends before its Finish wrote, and what its server wrote while the
// client was deregistered: those instances and the bootstrap directory.
void abandon_bootstrap(Lwm2mCoreContext& core);

// From the registration pass.
void note_registration(Lwm2mCoreContext& core);
void note_all_servers_failed(Lwm2mCoreContext& core);

bool create_factory_account(Lwm2mCoreContext& core, int32_t instance, std::string_view uri);

bool BootstrapInformation_Apply(Lwm2mCoreContext& core, const BootstrapInformation& info,
                                Vector<FilePath>* unloaded);

}  // namespace lwm2m
