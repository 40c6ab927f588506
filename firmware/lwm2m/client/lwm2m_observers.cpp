#include <mbedtls/sha256.h>

#include <cmath>

#include "lwm2m/client/core.h"
#include "lwm2m/common/clock.h"

namespace lwm2m {
namespace {

using Observation = Lwm2mObservation;

constexpr uint32_t kSequenceMask = 0xFFFFFF;

// A read handler may create or delete things and so change the list of observations. Whoever has
// called one finds its observation again by this, instead of keeping a pointer.
struct Key {
  Address peer;
  Path path;

  bool operator()(const Observation& observation) const {
    return observation.path == path && observation.peer == peer;
  }
};

template <typename Visit>
void for_each_observation(Lwm2mCoreContext& core, Visit visit) {
  for (size_t index = 0; index < core.observations.size(); ++index) {
    visit(Key{core.observations[index].peer, core.observations[index].path});
  }
}

Lwm2mAttributes attributes_of(Lwm2mCoreContext& core, const Observation& observation) {
  const Lwm2mSecurityEntry* account = find_security_of_peer(core, observation.peer);
  return effective_attributes(core, account ? account->short_server_id : kMaxId, observation.path);
}

// ---- Detecting a change

// The digest of what an observation read, taken level by level as its path asks. Each value goes
// in with its ids and length, so that bytes which move from one value to the next are a change too.
using Sha256 = mbedtls_sha256_context;

void hash_value(Sha256& context, const Lwm2mTreeNode& node) {
  const int32_t frame[] = {IDS4(node.path), static_cast<int32_t>(node.value.size())};
  mbedtls_sha256_update_ret(&context, reinterpret_cast<const uint8_t*>(frame), sizeof frame);
  mbedtls_sha256_update_ret(&context, node.value.bytes().data(), node.value.size());
}

bool Lwm2m_ComputeSingleInstanceResourceValue(const Tree& content, const Path& resource,
                                              Sha256& context) {
  if (const Lwm2mTreeNode* node = content.find(resource.child(0))) hash_value(context, *node);
  return true;
}

bool Lwm2m_ComputeMultipleInstanceResourceValue(const Tree& content, const Path& resource,
                                                Sha256& context) {
  for (const Path item : content.children(resource)) hash_value(context, *content.find(item));
  return true;
}

bool Lwm2m_ComputeResourceValue(const Lwm2mCoreContext& core, const Tree& content,
                                const Path& resource, Sha256& context) {
  const Lwm2mResourceDefinition* definition = core.registry.resource(resource);
  if (!definition) {
    CORE_ERROR("ERROR: Failed to determine resource definition - Object %d Resource %d",
               resource.object, resource.resource);
    return false;
  }
  return definition->instances.is_multiple()
             ? Lwm2m_ComputeMultipleInstanceResourceValue(content, resource, context)
             : Lwm2m_ComputeSingleInstanceResourceValue(content, resource, context);
}

bool Lwm2m_ComputeObjectInstanceValue(const Lwm2mCoreContext& core, const Tree& content,
                                      const Path& instance, Sha256& context) {
  for (const Path resource : content.children(instance)) {
    if (!Lwm2m_ComputeResourceValue(core, content, resource, context)) {
      CORE_ERROR("Lwm2m_ComputeObjectInstanceValue result error.");
      return false;
    }
  }
  return true;
}

bool Lwm2m_ComputeObjectValue(const Lwm2mCoreContext& core, const Tree& content, const Path& object,
                              Sha256& context) {
  for (const Path instance : content.children(object)) {
    if (!Lwm2m_ComputeObjectInstanceValue(core, content, instance, context)) {
      CORE_ERROR("Lwm2m_ComputeObjectValue result error.");
      return false;
    }
  }
  return true;
}

bool compute_value(const Lwm2mCoreContext& core, const Tree& content, const Path& path,
                   Sha256& context) {
  switch (path.level()) {
    case Level::kRoot:
      for (const Path object : content.children(path)) {
        if (!Lwm2m_ComputeObjectValue(core, content, object, context)) return false;
      }
      return true;
    case Level::kObject:
      return Lwm2m_ComputeObjectValue(core, content, path, context);
    case Level::kInstance:
      return Lwm2m_ComputeObjectInstanceValue(core, content, path, context);
    case Level::kResource:
      return Lwm2m_ComputeResourceValue(core, content, path, context);
    case Level::kResourceInstance:
      if (const Lwm2mTreeNode* node = content.find(path)) hash_value(context, *node);
      return true;
  }
  return false;
}

std::optional<Observation::Digest> digest_of(const Lwm2mCoreContext& core, const Tree& content,
                                             const Path& path) {
  Sha256 context;
  mbedtls_sha256_init(&context);
  mbedtls_sha256_starts_ret(&context, 0);
  Observation::Digest digest;
  const bool computed = compute_value(core, content, path, context);
  mbedtls_sha256_finish_ret(&context, digest.data());
  mbedtls_sha256_free(&context);
  if (!computed) return std::nullopt;
  return digest;
}

// Nothing for a value that thresholds do not apply to.
std::optional<double> number_of(const Lwm2mCoreContext& core, const Lwm2mTreeNode& node) {
  if (node.path.level() != Level::kResourceInstance) return std::nullopt;
  const ResourceType type = core.registry.resource(node.path)->type;
  if (type == ResourceType::kFloat) return node.value.view().real();
  if (type == ResourceType::kInteger || type == ResourceType::kTime) {
    return node.value.view().integer();
  }
  return std::nullopt;
}

bool crosses(std::optional<float> threshold, double before, double now) {
  return !threshold || (before > *threshold) != (now > *threshold);
}

// Only the whole part of a difference counts towards the step.
bool steps(std::optional<float> step, double before, double now) {
  return !step || std::trunc(std::abs(before - now)) >= *step;
}

// True when a number's change is too small to notify.
bool holds_integer(const Lwm2mAttributes& limits, const Path& path, double before, double now) {
  const int server = limits.short_server_id;
  if (!crosses(limits.gt, before, now)) {
    CORE_DEBUG(
        "/%d/%d/%d changed but did not cross over threshold high value %.2f; not notifying "
        "observer for server %d",
        IDS3(path), double{*limits.gt}, server);
  } else if (!crosses(limits.lt, before, now)) {
    CORE_DEBUG(
        "/%d/%d/%d changed but did not cross over threshold low value %.2f; not notifying "
        "observer for server %d",
        IDS3(path), double{*limits.lt}, server);
  } else if (!steps(limits.st, before, now)) {
    CORE_DEBUG(
        "/%d/%d/%d changed but not by the step amount %.2f; not notifying observer for server %d",
        IDS3(path), double{*limits.st}, server);
  } else {
    return false;
  }
  return true;
}

bool holds_float(const Lwm2mAttributes& limits, const Path& path, double before, double now) {
  const int server = limits.short_server_id;
  if (!crosses(limits.gt, before, now)) {
    CORE_DEBUG(
        "/%d/%d/%d changed but did not cross over threshold high value; not notifying observer "
        "for server %d",
        IDS3(path), server);
  } else if (!crosses(limits.lt, before, now)) {
    CORE_DEBUG(
        "/%d/%d/%d changed but did not cross over threshold low value; not notifying observer "
        "for server %d",
        IDS3(path), server);
  } else if (!steps(limits.st, before, now)) {
    CORE_DEBUG(
        "/%d/%d/%d changed but not by the step amount ( Old value = %f, new value = %f ); not "
        "notifying observer for server %d",
        IDS3(path), before, now, server);
  } else {
    return false;
  }
  return true;
}

// Accepts the numbers that pass the limits. True when any did not; those are measured from their
// last accepted value again next time.
bool filter_numbers(const Lwm2mCoreContext& core, Observation& observation, const Tree& content,
                    const Lwm2mAttributes& limits) {
  bool held = false;
  for (const Lwm2mTreeNode& node : content.nodes()) {
    const auto now = number_of(core, node);
    if (!now) continue;
    const double before = observation.last_numbers.value(node.path).real().value_or(0);
    const bool is_float = core.registry.resource(node.path)->type == ResourceType::kFloat;
    if (is_float ? holds_float(limits, node.path, before, *now)
                 : holds_integer(limits, node.path, before, *now)) {
      held = true;
    } else {
      observation.last_numbers.set_number(node.path, now);
    }
  }
  return held;
}

void evaluate(Lwm2mCoreContext& core, const Key& key, const Path& cause) {
  Tree content;
  const bool readable = succeeded(read_content(core, key.path, content));
  Observation* observation = core.observations.find_if(key);
  if (!observation) return;
  const auto digest = readable ? digest_of(core, content, key.path) : std::nullopt;
  if (!digest) {
    CORE_WARNING("Lwm2m_MarkObserversChanged error.");
    observation->changed = false;
    return;
  }
  const Lwm2mAttributes limits = attributes_of(core, *observation);
  const bool held = filter_numbers(core, *observation, content, limits);
  if (*digest == observation->last_digest) return;
  if (held && cause.resource != kNoId) {
    CORE_DEBUG(
        "Value of /%d/%d/%d changed for server %d, but ignore notify until minimum requirements "
        "are reached.",
        IDS3(cause), limits.short_server_id);
  } else {
    observation->changed = true;
  }
  if (observation->changed) {
    CORE_DEBUG(
        "All attributes checked out for server %d, Will notify change to /%d/%d/%d when possible.",
        limits.short_server_id, IDS3(key.path));
    observation->last_digest = *digest;
  }
}

// ---- Notifying

void announce_if_near(Lwm2mCoreContext& core, Observation& observation,
                      const Lwm2mAttributes& periods, int64_t seconds) {
  const auto guard = core.agent.guard_seconds();
  if (!guard || observation.announced) return;
  const int64_t soon = seconds + *guard;
  if ((observation.changed && soon > periods.pmin) || (periods.pmax >= 0 && soon > periods.pmax)) {
    observation.announced = core.agent.indicate({Primitive::kNotifyInd});
  }
}

void notify(Lwm2mCoreContext& core, const Key& key, int64_t now) {
  Observation* observation = core.observations.find_if(key);
  if (!observation) return;
  const Response response =
      read_response(core, key.path, observation->content_type, observation->accept);
  observation = core.observations.find_if(key);
  if (!observation || !succeeded(response.code)) return;
  if (response.payload.size() > kMaxOutgoingPayload) {
    CORE_ERROR("Notification of %s is too long", path_text(key.path).c_str());
    return;
  }
  CORE_DEBUG("Send Notify to %s%s", address_uri(key.peer).c_str(), path_text(key.path).c_str());
  const auto message_id = CoapBinding_Notify(
      core.transport, {key.peer, util::as_bytes(observation->token), observation->sequence,
                       response.content_type, response.payload.bytes()});
  if (!message_id) return;
  observation->last_message_id = message_id;
  observation->last_notified = now;
  observation->changed = false;
}

void step(Lwm2mCoreContext& core, const Key& key, int64_t now) {
  if (const auto cause = std::exchange(core.observations.find_if(key)->touched, std::nullopt)) {
    evaluate(core, key, *cause);
  }
  Observation* observation = core.observations.find_if(key);
  if (!observation) return;
  const Lwm2mAttributes periods = attributes_of(core, *observation);
  const int64_t seconds = elapsed_ms(observation->last_notified, now) / kMsPerSecond;
  announce_if_near(core, *observation, periods, seconds);
  if ((observation->changed && seconds > periods.pmin) ||
      (periods.pmax > 0 && seconds > periods.pmax)) {
    observation->sequence = (observation->sequence + 1) & kSequenceMask;
    if (core.agent.may_use_network()) notify(core, key, now);
  }
}

}  // namespace

Response start_observation(Lwm2mCoreContext& core, const Request& request, const Path& path) {
  if (request.content_type == ContentType::kLinkFormat) return {Code::kMethodNotAllowed};
  Tree content;
  if (const Code code = read_content(core, path, content); !succeeded(code)) return {code};
  const Accept accept = accept_of(request);
  Response response = content_response(core, path, content, request.content_type, accept);
  if (!succeeded(response.code)) return response;

  Observation fresh{path, request.peer, request.content_type, accept, {}, lwm2m_rtc_time_ms()};
  fresh.token.assign(util::as_text(request.token));
  // Thresholds and steps count from what the server is about to be told.
  filter_numbers(core, fresh, content, {});
  if (Observation* renewed = core.observations.find_if(Key{request.peer, path})) {
    *renewed = std::move(fresh);
  } else if (!core.observations.push_back(std::move(fresh))) {
    return {CORE_REFUSAL(kInternalError, "Error allocating memory\n")};
  }
  return response;
}

void cancel_observation(Lwm2mCoreContext& core, const Address& peer, const Path& path) {
  if (core.observations.erase_if(Key{peer, path}) == 0) {
    CORE_WARNING("Cancel Observe /%d/%d/%d. Not Found.", IDS3(path));
  }
}

bool reset_observation(Lwm2mCoreContext& core, const Address& peer, uint16_t message_id) {
  const size_t ended = core.observations.erase_if([&](const Observation& observation) {
    return observation.peer == peer && observation.last_message_id == message_id;
  });
  if (ended == 0) CORE_INFO("Error resetting Observe by MID %d. Not Found.", message_id);
  return ended != 0;
}

void remove_observations(Lwm2mCoreContext& core, const Path& path) {
  core.observations.erase_if(
      [&](const Observation& observation) { return path.covers(observation.path); });
}

void Lwm2m_MarkObserversChanged(Lwm2mCoreContext& core, const Path& path) {
  for_each_observation(core, [&](const Key& key) {
    if (key.path.covers(path)) evaluate(core, key, path);
  });
}

void mark_all_observers_changed(Lwm2mCoreContext& core) {
  for_each_observation(core, [&](const Key& key) {
    if (core.agent.is_dynamic_object(key.path.object)) {
      CORE_DEBUG("Object /%d is dynamic. Skipping", key.path.object);
    } else {
      evaluate(core, key, key.path);
    }
  });
}

void touch_observers(Lwm2mCoreContext& core, const Path& path) {
  for (Observation& observation : core.observations) {
    if (observation.path.covers(path)) observation.touched = path;
  }
}

void run_notification_pass(Lwm2mCoreContext& core, int64_t now) {
  for_each_observation(core, [&](const Key& key) { step(core, key, now); });
}

}  // namespace lwm2m
