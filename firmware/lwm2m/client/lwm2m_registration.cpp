#include "lwm2m/client/core.h"
#include "lwm2m/client/registration.h"
#include "lwm2m/common/clock.h"

namespace lwm2m {
namespace {

using Server = Lwm2mServerEntry;
using State = RegistrationState;

constexpr int64_t kDeregisterTimeoutMs = 5000;
constexpr int64_t kUpdateRepeatMs = 12000;
constexpr int64_t kWindDownMs = 5000;
constexpr int64_t kSuspensionLeadSeconds = 2;
constexpr uint32_t kLifetimeWhenUnset = 60;
// What the carrier's bootstrap server hands out: 30 days.
constexpr uint32_t kCarrierBootstrapLifetime = 2592000;
constexpr uint16_t kCarrierServers[] = {kCarrierManagementServer, kCarrierDiagnosticsServer,
                                        kCarrierRepositoryServer};

using LinkList = util::FixedText<kMaxOutgoingPayload>;

bool is_one_of(State state, std::initializer_list<State> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

uint32_t effective_lifetime(const Server& server) {
  return server.lifetime > 0 ? server.lifetime : kLifetimeWhenUnset;
}

// ---- Telling the agent

void report(Lwm2mCoreContext& core, const Server& server, const char* status) {
  core.agent.report_status(status, server.short_server_id, false);
}

bool indicate(Lwm2mCoreContext& core, const Server& server, Primitive primitive,
              ServerEvent event) {
  return core.agent.indicate({primitive, event, server.short_server_id});
}

// True when the agent wants to be warned, and what is due after `due_ms` is within its guard time.
bool within_guard_time(Lwm2mCoreContext& core, int64_t elapsed, int64_t due_ms) {
  const auto guard = core.agent.guard_seconds();
  return guard && elapsed + *guard * kMsPerSecond >= due_ms;
}

// ---- The carrier's rules

bool skips_repository(const Lwm2mCoreContext& core, const Server& server, SkipRepository rule) {
  return core.settings.profile == Profile::kVzw && core.settings.skip_vzw_repo == rule &&
         server.short_server_id == kCarrierRepositoryServer;
}

void set_carrier_flag(Lwm2mCoreContext& core, const Server& server, bool registered) {
  const uint16_t* known =
      find_where(kCarrierServers, [&](uint16_t id) { return id == server.short_server_id; });
  if (core.settings.profile != Profile::kVzw || !known) return;
  const auto instance = static_cast<int32_t>(known - kCarrierServers + 1);
  CORE_INFO("Updating VZW register field /1/%d/30000-0 to %d", instance, registered);
  Lwm2mClient_updateVZWRegistrationField(core.client, instance, registered);
}

void force_carrier_lifetime(Lwm2mCoreContext& core, const Server& server) {
  const Settings& settings = core.settings;
  if (settings.profile != Profile::kVzw || !settings.force_dm_lifetime ||
      server.short_server_id != kCarrierManagementServer ||
      server.lifetime != kCarrierBootstrapLifetime || server.lifetime == settings.dm_lifetime) {
    return;
  }
  CORE_INFO("High Lifetime after BS: Force DM lifetime to configured one: %u",
            settings.dm_lifetime);
  Lwm2mCore_WriteValue(core, {kServerObject, server.instance, server::kLifetime, 0},
                       ValueView::of(settings.dm_lifetime));
}

// ---- Requests

// Links that do not fit are left out whole, so the list stays well-formed.
LinkList link_list(const Lwm2mCoreContext& core) {
  LinkList links;
  const auto add = [&](const Path& path) {
    const size_t before = links.size();
    if (links.appendf("%s<%s>", links.empty() ? "" : ",", path_text(path).c_str())) return;
    links.truncate(before);
    CORE_WARNING("No room for %s in the link list", path_text(path).c_str());
  };
  for (const Lwm2mObjectDefinition& object : core.registry.objects()) {
    if (object.id == kSecurityObject) continue;
    if (core.object_tree.child_count({object.id}) == 0) add({object.id});
    for (const Path instance : core.object_tree.children({object.id})) add(instance);
  }
  return links;
}

RequestUri register_uri(const Lwm2mCoreContext& core, const Server& server, const Uri& base) {
  RequestUri uri(base);
  uri.appendf("/rd?ep=%s", core.endpoint_name.c_str());
  if (server.lifetime > 0) uri.appendf("&lt=%u", server.lifetime);
  if (!server.binding.empty()) {
    uri.appendf("&b=%s", server.binding.c_str());
  } else {
    CORE_DEBUG("binding mode not specified\n");
  }
  uri.appendf("&lwm2m=%s", "1.0");
  if (core.settings.sms_in_reg && !core.settings.msisdn.empty()) {
    uri.appendf("&sms=%s", core.settings.msisdn.c_str());
  }
  return uri;
}

RequestUri location_uri(const Server& server, const Uri& base, UpdateContent content) {
  RequestUri uri(base);
  uri.append(server.location);
  if (content & kSendLifetime) uri.appendf("?lt=%u", effective_lifetime(server));
  if ((content & kSendBinding) && !server.binding.empty()) {
    uri.appendf("%cb=%s", content & kSendLifetime ? '&' : '?', server.binding.c_str());
  }
  return uri;
}

// Without links the request carries no payload at all.
void post(Lwm2mCoreContext& core, Errand::Kind kind, const Lwm2mSecurityEntry& account,
          const RequestUri& uri, const std::optional<LinkList>& links) {
  CoapBinding_Post(core.transport,
                   {uri, Lwm2m_GetAllPSKInfo(account), Errand{kind, account.short_server_id}.tag(),
                    links ? ContentType::kLinkFormat : ContentType::kNone,
                    links ? util::as_bytes(*links) : util::Bytes()});
}

// Gives the state that the server is in afterwards.
State send_register(Lwm2mCoreContext& core, Server& server) {
  if (skips_repository(core, server, SkipRepository::kAlways)) {
    CORE_INFO("SKIP Registration to REPO server (forever)");
    return State::NotRegistered;
  }
  Lwm2mSecurityEntry* account = find_security(core, server.short_server_id);
  if (!account) {
    // The keys of each request come from the account, so without one nothing can be sent.
    CORE_ERROR("Server and security object cannot be synchronized for server %d.",
               server.short_server_id);
    return State::RegisterRetry;
  }
  if (!Lwm2mCore_IsNetworkAddressRevolved(core, *account)) {
    CORE_WARNING("Registration: network address not yet resolved. %d (%d)", server.short_server_id,
                 server.instance);
    return State::RegisterRetry;
  }
  const Uri* server_uri = Lwm2m_GetServerURI(core, server.short_server_id);
  if (!server_uri || server_uri->empty()) {
    CORE_ERROR("Registration: Server URI is not specified.");
    return State::RegisterFailed;
  }
  const RequestUri uri = register_uri(core, server, *server_uri);
  const LinkList links = link_list(core);
  CORE_DEBUG("Registration: POST %s %s %s %s (%d).", server_uri->c_str(),
             uri.c_str() + server_uri->size(), core.endpoint_name.c_str(), links.c_str(),
             static_cast<int>(links.size()));
  CORE_INFO("Register with %s\n", server_uri->c_str());
  CORE_DEBUG("Register: POST %s\n", uri.c_str());
  CoapBinding_CloseSecureSession(core.transport, *server_uri);
  post(core, Errand::Kind::kRegister, *account, uri, links);
  server.next_update = server.unconfirmed_update = 0;
  report(core, server, "REGISTERING");
  return State::Registering;
}

void send_update(Lwm2mCoreContext& core, Server& server, int64_t now) {
  server.update_sent_at = now;
  const Lwm2mSecurityEntry* account = find_security(core, server.short_server_id);
  if (!account) return;
  const bool with_links = server.unconfirmed_update & kSendLinks;
  const RequestUri uri = location_uri(server, account->uri, server.unconfirmed_update);
  CORE_DEBUG("Server %d will%s send full update.\n", server.short_server_id,
             with_links ? "" : " not");
  CORE_INFO("Registration Update: PUT %s %s\n", account->uri.c_str(),
            uri.c_str() + account->uri.size());
  post(core, Errand::Kind::kUpdate, *account, uri,
       with_links ? std::optional(link_list(core)) : std::nullopt);
}

void send_deregister(Lwm2mCoreContext& core, const Server& server) {
  const Lwm2mSecurityEntry* account = find_security(core, server.short_server_id);
  if (!account) return;
  const RequestUri uri = location_uri(server, account->uri, 0);
  CORE_INFO("Deregister from %s\n", account->uri.c_str());
  CORE_DEBUG("Deregister: DELETE %s\n", uri.c_str());
  CoapBinding_Delete(core.transport,
                     {uri, Lwm2m_GetAllPSKInfo(*account),
                      Errand{Errand::Kind::kDeregister, server.short_server_id}.tag()});
}

// ---- Replies

void on_register_reply(Lwm2mCoreContext& core, Server& server, const Reply& reply) {
  if (reply.code == Code::kCreated) {
    server.location.assign(reply.path);
    CORE_DEBUG("Registration Response %s %d\n", server.location.c_str(), number(reply.code));
    CORE_INFO("Registered with %s\n", server.location.c_str());
    server.last_time = lwm2m_rtc_time_ms();
    server.update_due = false;
    server.state = State::Registered;
    core.agent.on_registered();
    if (indicate(core, server, Primitive::kSrvInfoInd, ServerEvent::kRegistered)) {
      server.update_announced = false;
    }
    report(core, server, "REGISTERED");
  } else {
    CORE_ERROR("Registration Failed! %d\n", number(reply.code));
    server.state = State::RegisterRetry;
    report(core, server, "REG_FAILURE");
    if (skips_repository(core, server, SkipRepository::kRetries)) {
      CORE_INFO("SKIP Registration RETRIES to REPO server (forever)");
      server.state = State::NotRegistered;
    }
  }
  set_carrier_flag(core, server, reply.code == Code::kCreated);
}

void on_update_reply(Server& server, Code code) {
  if (code == Code::kChanged) {
    server.state = State::Registered;
  } else {
    CORE_ERROR("Registration Update Failed!\n");
    server.state = State::RegisterRetry;
  }
}

// However the server answered, or if it did not: the registration is over.
void end_registration(Lwm2mCoreContext& core, Server& server) {
  const bool suspending = server.state == State::Suspending;
  CORE_INFO("%s", suspending ? "Suspended" : "Deregistered");
  server.state = suspending ? State::Suspended : State::NotRegistered;
  server.location.clear();
  report(core, server, suspending ? "SUSPENDED" : "DEREGISTERED");
  set_carrier_flag(core, server, false);
  if (indicate(core, server, suspending ? Primitive::kSrvInfoInd : Primitive::kDeregisteredInd,
               suspending ? ServerEvent::kSuspended : ServerEvent::kDeregistered)) {
    server.update_announced = true;
  }
}

// The registration that the answer makes is not wanted any more.
void on_abandoned_register_reply(Lwm2mCoreContext& core, Server& server, const Reply& reply) {
  if (reply.code != Code::kCreated) {
    end_registration(core, server);
    return;
  }
  server.location.assign(reply.path);
  CORE_INFO("Registered with %s after the De-register was asked: deregistering\n",
            server.location.c_str());
  server.state = State::Deregister;
}

// ---- The states

void step_register(Lwm2mCoreContext& core, Server& server, int64_t now) {
  server.suspend_announced = false;
  if (core.agent.may_use_network()) {
    server.state = send_register(core, server);
    ++server.attempts;
  }
  server.last_time = now;
  server.retry_wait_ms +=
      timeout_ms(core.settings.dm_attempt_timeout) * server.attempts * server.attempts;
}

void step_retry(Lwm2mCoreContext& core, Server& server, int64_t elapsed) {
  if (server.attempts >= core.settings.dm_max_attempts) {
    server.state = State::RegisterFailed;
    server.attempts = 0;
  } else if (elapsed >= server.retry_wait_ms) {
    server.state = State::Register;
  }
}

void step_registered(Lwm2mCoreContext& core, Server& server, int64_t now, int64_t elapsed) {
  note_registration(core);
  force_carrier_lifetime(core, server);
  server.attempts = 0;
  server.retry_wait_ms = timeout_ms(core.settings.dm_attempt_timeout);

  const int64_t interval = update_interval_ms(effective_lifetime(server));
  if (!server.update_announced && within_guard_time(core, elapsed, interval)) {
    core.agent.indicate({.primitive = Primitive::kUpdateRegInd, .update_coming = true});
    server.update_announced = true;
  }
  if ((!server.update_due && elapsed < interval) || !core.agent.may_use_network()) return;
  server.unconfirmed_update = std::exchange(server.next_update, 0);
  send_update(core, server, now);
  server.last_time = now;
  server.state = State::Updating;
  server.update_due = server.update_announced = false;
  core.agent.indicate({.primitive = Primitive::kUpdateRegInd, .update_coming = false});
}

void step_updating(Lwm2mCoreContext& core, Server& server, int64_t now, int64_t elapsed) {
  if (elapsed < kUpdateRepeatMs) return;
  CORE_WARNING("Update attempt timed out.\n");
  server.state = State::UpdateFailed;
  send_update(core, server, now);
  indicate(core, server, Primitive::kRegisteringInd, ServerEvent::kRegistering);
}

void step_update_failed(Lwm2mCoreContext& core, Server& server, int64_t now, int64_t elapsed) {
  if (elapsed_ms(server.update_sent_at, now) >= kUpdateRepeatMs) send_update(core, server, now);
  if (elapsed >= server.retry_wait_ms) {
    CORE_WARNING("******* UpdatingRegistrationFailed but Lifetime expired: go to re-register");
    server.state = State::Register;
  }
}

void step_deregister(Lwm2mCoreContext& core, Server& server, int64_t now) {
  if (server.location.empty()) {
    // Nothing to delete, but the agent waits to hear that the registration is over.
    CORE_INFO("Status NotRegistered. SSID %d", server.short_server_id);
    end_registration(core, server);
  } else if (core.agent.may_use_network()) {
    const bool suspending = server.state == State::Suspend;
    CORE_INFO("%s server. SSID %d", suspending ? "Suspend" : "Deregister", server.short_server_id);
    send_deregister(core, server);
    server.state = suspending ? State::Suspending : State::Deregistering;
    server.last_time = now;
    server.update_due = false;
  }
}

void step_deregistering(Lwm2mCoreContext& core, Server& server, int64_t elapsed) {
  if (elapsed < kDeregisterTimeoutMs) return;
  CORE_WARNING("%s", server.state == State::Suspending
                         ? "Suspend attempt timed out. Forcing status to Suspended"
                         : "Deregister attempt timed out. Forcing status to NotRegistered");
  end_registration(core, server);
}

void step_suspended(Lwm2mCoreContext& core, Server& server, int64_t elapsed) {
  const int64_t due_ms = (server.disable_timeout - kSuspensionLeadSeconds) * kMsPerSecond;
  if (!server.suspend_announced && within_guard_time(core, elapsed, due_ms)) {
    indicate(core, server, Primitive::kSrvInfoInd, ServerEvent::kRereg);
    server.suspend_announced = true;
  }
  if (elapsed >= due_ms && core.agent.may_use_network()) server.state = State::Register;
}

void step(Lwm2mCoreContext& core, Server& server, int64_t now) {
  const int64_t elapsed = elapsed_ms(server.last_time, now);
  switch (server.state) {
    case State::NotRegistered:
    case State::RegisterFailed:
      return;
    case State::Register:
      return step_register(core, server, now);
    case State::Registering:
      if (elapsed >= timeout_ms(core.settings.dm_attempt_timeout)) {
        CORE_WARNING("Registration attempt timed out.\n");
        server.state = State::RegisterRetry;
      }
      return;
    case State::RegisterAbandoned:
      if (elapsed >= timeout_ms(core.settings.dm_attempt_timeout)) {
        CORE_WARNING("Abandoned registration attempt timed out.\n");
        end_registration(core, server);
      }
      return;
    case State::RegisterRetry:
      return step_retry(core, server, elapsed);
    case State::Registered:
      return step_registered(core, server, now, elapsed);
    case State::Updating:
      return step_updating(core, server, now, elapsed);
    case State::UpdateFailed:
      return step_update_failed(core, server, now, elapsed);
    case State::Deregister:
    case State::Suspend:
      return step_deregister(core, server, now);
    case State::Deregistering:
    case State::Suspending:
      return step_deregistering(core, server, elapsed);
    case State::Suspended:
      return step_suspended(core, server, elapsed);
  }
}

bool any_server_in(const Lwm2mCoreContext& core, std::initializer_list<State> states) {
  return core.servers.find_if([&](const Server& one) { return is_one_of(one.state, states); });
}

}  // namespace

// The Update goes out well before the lifetime ends: at half of a short lifetime, a fixed margin
// before the end of a longer one, at 92 % of an hour's and five minutes before a longer one's end.
int64_t update_interval_ms(uint32_t lifetime) {
  constexpr int64_t kShortLifetime = 60;
  constexpr int64_t kMarginLifetime = 250;
  constexpr int64_t kMargin = 30;
  constexpr int64_t kShareLifetime = 3600;
  constexpr int64_t kSharePercent = 92;
  constexpr int64_t kLongMargin = 300;
  const int64_t seconds = lifetime;
  if (seconds <= kShortLifetime) return seconds * kMsPerSecond / 2;
  if (seconds <= kMarginLifetime) return (seconds - kMargin) * kMsPerSecond;
  if (seconds <= kShareLifetime) return seconds * kMsPerSecond * kSharePercent / 100;
  return (seconds - kLongMargin) * kMsPerSecond;
}

void Lwm2mCore_RegisterAll(Lwm2mCoreContext& core) {
  for (Server& server : core.servers) {
    server.state = State::Register;
    server.attempts = 0;
  }
}

// A Register under way may still be answered with a registration, which is then deleted; the
// other servers end at once. Without any server to end, none of them would say that the
// deregistration is over (no server at all, or none that has begun to register, as while the
// agent bootstraps): it is over before it begins.
void Lwm2mCore_DeregisterAllServers(Lwm2mCoreContext& core) {
  bool any_to_end = false;
  for (Server& server : core.servers) {
    CORE_DEBUG("List item %d on ServerList.", server.short_server_id);
    if (server.state == State::Registering) {
      server.state = State::RegisterAbandoned;
    } else if (server.state != State::NotRegistered && server.state != State::RegisterAbandoned) {
      server.state = State::Deregister;
    }
    any_to_end = any_to_end || server.state != State::NotRegistered;
  }
  if (!any_to_end) {
    core.agent.indicate({Primitive::kDeregisteredInd, ServerEvent::kDeregistered, 0});
    return;
  }
  run_registration_pass(core, lwm2m_rtc_time_ms());
}

void suspend(Lwm2mCoreContext& core, Server& server) {
  // A repeated Disable would find no location to deregister, and so end the suspension for good.
  if (is_one_of(server.state, {State::NotRegistered, State::Suspending, State::Suspended})) {
    return;
  }
  server.state = State::Suspend;
  indicate(core, server, Primitive::kSrvInfoInd, ServerEvent::kSuspending);
}

void schedule_update(Server& server, UpdateContent content) {
  if (!server.is_registered() && server.state != State::UpdateFailed) return;
  server.update_due = true;
  server.next_update |= content;
}

void schedule_link_updates(Lwm2mCoreContext& core) {
  for (Server& server : core.servers) schedule_update(server, kSendLinks);
}

void announce_object_set_change(Lwm2mCoreContext& core) {
  if (core.bootstrap.state != BootstrapState::Bootstrapped) return;
  for (Server& server : core.servers) {
    CORE_DEBUG("Registration update for ServerID %d scheduled\n", server.short_server_id);
    server.update_due = true;
  }
}

void run_registration_pass(Lwm2mCoreContext& core, int64_t now) {
  for (Server& server : core.servers) step(core, server, now);
  const auto has_failed = [](const Server& one) { return one.state == State::RegisterFailed; };
  if (std::all_of(core.servers.begin(), core.servers.end(), has_failed) && !is_winding_down(core)) {
    note_all_servers_failed(core);
  }
}

// A late reply must not undo what has happened since its request.
void handle_registration_reply(Lwm2mCoreContext& core, Errand errand, const Reply& reply) {
  Server* server = find_server(core, errand.short_server_id);
  if (!server) return;
  const State state = server->state;
  if (errand.kind == Errand::Kind::kDeregister) {
    if (reply.code != Code::kDeleted) CORE_ERROR("Deregister error %d. \n", number(reply.code));
    if (is_one_of(state, {State::Deregistering, State::Suspending})) {
      end_registration(core, *server);
    }
  } else if (errand.kind == Errand::Kind::kRegister && state == State::RegisterAbandoned) {
    on_abandoned_register_reply(core, *server, reply);
  } else if (core.agent.required_action() >= Action::kStopping) {
    return;
  } else if (errand.kind == Errand::Kind::kUpdate) {
    if (is_one_of(state, {State::Updating, State::UpdateFailed})) {
      on_update_reply(*server, reply.code);
    }
  } else if (is_one_of(state, {State::Register, State::Registering, State::Registered,
                               State::RegisterRetry, State::RegisterFailed})) {
    on_register_reply(core, *server, reply);
  }
}

OverallState overall_registration_state(const Lwm2mCoreContext& core) {
  if (any_server_in(core, {State::Registered, State::Updating})) return OverallState::kRegistered;
  if (any_server_in(core, {State::RegisterFailed, State::RegisterRetry})) {
    return OverallState::kRegisterFailed;
  }
  if (any_server_in(core, {State::Register, State::Registering})) {
    return OverallState::kRegistering;
  }
  if (any_server_in(core, {State::NotRegistered, State::RegisterAbandoned, State::Deregister,
                           State::Deregistering})) {
    return OverallState::kNotRegistered;
  }
  return OverallState::kNoServer;
}

bool is_winding_down(const Lwm2mCoreContext& core) {
  if (core.agent.current_action() == Action::kRunning) return false;
  return overall_registration_state(core) != OverallState::kRegistered ||
         elapsed_ms(core.agent.action_changed_at(), lwm2m_rtc_time_ms()) >= kWindDownMs;
}

}  // namespace lwm2m
