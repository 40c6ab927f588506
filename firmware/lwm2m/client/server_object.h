// The Server object. Each instance is also the record of the registration with that server.
#pragma once

#include "lwm2m/client/client.h"

namespace lwm2m {

namespace server {
enum Resource : int32_t {
  kShortServerId = 0,
  kLifetime = 1,
  kDefaultMinPeriod = 2,
  kDefaultMaxPeriod = 3,
  kDisable = 4,
  kDisableTimeout = 5,
  kNotificationStoring = 6,
  kBinding = 7,
  kUpdateTrigger = 8,
  kCarrier = 30000,
};
// The instances of kCarrier.
enum CarrierItem : int32_t { kIsRegistered = 0, kHoldOffTimer = 1 };
inline constexpr int32_t kCarrierHoldOffSeconds = 30;
}  // namespace server

// The carrier's servers on the VZW profile. Their Server instances are 1, 2 and 3.
inline constexpr uint16_t kCarrierManagementServer = 102;
inline constexpr uint16_t kCarrierDiagnosticsServer = 101;
inline constexpr uint16_t kCarrierRepositoryServer = 1000;

// Named as the agent, its status texts and the field traces name them, without the k of other
// constants; the values are those that the agent reads.
enum class RegistrationState : uint8_t {
  NotRegistered,
  Register,  // A Register is to be sent.
  Registering,
  // The agent stopped wanting a Register that is under way: its answer is awaited, and a
  // registration that it makes is deregistered at once.
  RegisterAbandoned,
  Registered,
  Deregister,  // A De-register is to be sent.
  Deregistering,
  RegisterFailed,  // Given up until something starts it again.
  RegisterRetry,   // Waiting out the back-off.
  Updating,
  UpdateFailed,  // The Update got no answer and is being repeated.
  Suspend,       // Disabled by the server: a De-register is to be sent.
  Suspending,
  Suspended,
};

// What an Update carries, as a set of these bits.
using UpdateContent = uint8_t;
inline constexpr UpdateContent kSendLifetime = 1;
inline constexpr UpdateContent kSendBinding = 2;
inline constexpr UpdateContent kSendLinks = 4;

struct Lwm2mServerEntry {
  int32_t instance;
  uint16_t short_server_id = 0;
  uint32_t lifetime = 0;
  int32_t default_min_period = 0;
  int32_t default_max_period = 0;
  uint32_t disable_timeout = 86400;
  bool notification_storing = true;
  util::FixedText<6> binding{"U"};
  int32_t carrier_hold_off = server::kCarrierHoldOffSeconds;
  bool carrier_is_registered = false;
  uint16_t written = 0;  // A bit for each resource.

  RegistrationState state = RegistrationState::NotRegistered;
  util::FixedText<128> location;
  int64_t last_time = 0;  // Of the last request, repeats aside, or of the registration.
  int64_t update_sent_at = 0;
  uint32_t attempts = 0;
  int64_t retry_wait_ms = 0;
  bool update_due = false;
  UpdateContent next_update = 0;
  UpdateContent unconfirmed_update = 0;  // What the Update under way carries.
  bool update_announced = false;
  bool suspend_announced = false;

  bool is_registered() const {
    return state == RegistrationState::Registered || state == RegistrationState::Updating;
  }
};

bool define_server_object(Lwm2mCoreContext& core);

uint32_t lifetime_lower_bound(const Settings& settings);

Lwm2mServerEntry* find_server(Lwm2mCoreContext& core, uint16_t short_server_id);
bool is_registered(Lwm2mCoreContext& core, uint16_t short_server_id);

// A maximum period that never forces a notification, and that any minimum may exceed.
inline constexpr int32_t kNoMaxPeriod = -1;

}  // namespace lwm2m
