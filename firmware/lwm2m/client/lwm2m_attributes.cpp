#include <cmath>
#include <limits>

#include "lwm2m/client/core.h"

namespace lwm2m {
namespace {

using Attributes = Lwm2mAttributes;

constexpr int32_t kMaxPeriodWithoutServer = 60;

// What a query asks for.
struct Edit {
  Attributes attributes;
  bool cancel = false;
};

// In each of these an empty value removes the attribute.
template <std::optional<int32_t> Attributes::*kPeriod>
bool set_period(Edit& edit, std::string_view value) {
  edit.attributes.*kPeriod = util::parse_number<int32_t>(value);
  return value.empty() || edit.attributes.*kPeriod;
}

template <std::optional<float> Attributes::*kThreshold>
bool set_threshold(Edit& edit, std::string_view value) {
  const auto real = parse_real(value);
  const bool usable = real && std::abs(*real) <= std::numeric_limits<float>::max();
  edit.attributes.*kThreshold = usable ? std::optional<float>(*real) : std::nullopt;
  return value.empty() || usable;
}

// What was set; called only when the query gave a value.
void trace_pmin(const Attributes& set) { CORE_DEBUG("Set minimum period to: %d", *set.pmin); }
void trace_pmax(const Attributes& set) { CORE_DEBUG("Set maximum period to: %d", *set.pmax); }
void trace_gt(const Attributes& set) { CORE_DEBUG("Set greaterthan to: %f", double{*set.gt}); }
void trace_lt(const Attributes& set) { CORE_DEBUG("Set lessthan to: %f", double{*set.lt}); }
void trace_st(const Attributes& set) { CORE_DEBUG("Set step to: %f", double{*set.st}); }
void trace_nothing(const Attributes&) {}

bool set_cancel(Edit& edit, std::string_view value) {
  edit.cancel = !value.empty();
  return true;
}

enum class ValueKind { kNone, kInteger, kFloat };

struct Key {
  std::string_view key;
  const char* name;
  ValueKind kind;
  bool (*set)(Edit& edit, std::string_view value);
  void (*trace)(const Attributes& attributes);
};

constexpr Key kKeys[] = {
    {"pmin", "Minimum Period", ValueKind::kInteger, set_period<&Attributes::pmin>, trace_pmin},
    {"pmax", "Maximum Period", ValueKind::kInteger, set_period<&Attributes::pmax>, trace_pmax},
    {"gt", "Greater Than", ValueKind::kFloat, set_threshold<&Attributes::gt>, trace_gt},
    {"lt", "Less Than", ValueKind::kFloat, set_threshold<&Attributes::lt>, trace_lt},
    {"st", "Step", ValueKind::kFloat, set_threshold<&Attributes::st>, trace_st},
    {"cancel", "Cancel", ValueKind::kNone, set_cancel, trace_nothing},
};

bool refuse_value(const Key& key, std::string_view value) {
  if (key.kind == ValueKind::kInteger) {
    CORE_ERROR("Failed to parse integer value %.*s for write attribute: %s", TEXT(value), key.name);
  } else {
    CORE_ERROR("Failed to parse float value %.*s for write attribute: %s", TEXT(value), key.name);
  }
  return false;
}

struct QueryPair {
  std::string_view key;
  std::string_view value;  // Empty after a key without '='.
};

// Takes the next pair off the front of a query such as "?pmin=10&pmax=60". The pairs stay in
// the request, so splitting needs no memory.
std::optional<QueryPair> Lwm2mCore_SplitUpQuery(std::string_view& query) {
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find_first_of("&?"));
    query.remove_prefix(std::min(pair.size() + 1, query.size()));
    if (pair.empty()) continue;
    const std::string_view key = util::take_until(pair, '=');
    return QueryPair{key, pair};
  }
  return std::nullopt;
}

bool apply_pair(Edit& edit, int index, const QueryPair& pair) {
  CORE_DEBUG("Pair %d: %.*s = %.*s", index, TEXT(pair.key), TEXT(pair.value));
  const Key* key = find_where(kKeys, [&](const Key& known) { return known.key == pair.key; });
  if (!key) {
    CORE_ERROR("No write attribute matches query key: %.*s", TEXT(pair.key));
    return false;
  }
  CORE_DEBUG("Found write attribute characteristics %s - checking value type", key->name);
  if (!key->set(edit, pair.value)) return refuse_value(*key, pair.value);
  if (!pair.value.empty()) key->trace(edit.attributes);
  CORE_DEBUG("Attribute %s set valid: %d", key->name, !pair.value.empty());
  return true;
}

bool apply_query(Edit& edit, std::string_view query) {
  int index = 0;
  while (const auto pair = Lwm2mCore_SplitUpQuery(query)) {
    if (!apply_pair(edit, index++, *pair)) return false;
  }
  return true;
}

void inherit(Attributes& attributes, const Attributes& from) {
  if (!attributes.pmin) attributes.pmin = from.pmin;
  if (!attributes.pmax) attributes.pmax = from.pmax;
  if (!attributes.gt) attributes.gt = from.gt;
  if (!attributes.lt) attributes.lt = from.lt;
  if (!attributes.st) attributes.st = from.st;
}

Attributes with_default_periods(Lwm2mCoreContext& core, Attributes attributes) {
  const Lwm2mServerEntry* server = find_server(core, attributes.short_server_id);
  inherit(attributes, {.pmin = server ? server->default_min_period : 0,
                       .pmax = server ? server->default_max_period : kMaxPeriodWithoutServer});
  return attributes;
}

bool is_consistent(const Attributes& all) {
  if (all.pmax != kNoMaxPeriod && all.pmax != 0 && all.pmin > all.pmax) {
    CORE_ERROR("Attempt to set maximum period to less than minimum period");
    return false;
  }
  if (all.gt && all.lt && all.st && *all.gt - *all.lt < 2 * *all.st) {
    CORE_ERROR(
        "The difference between minimum and maximum threshold is less than twice the step "
        "attribute value");
    return false;
  }
  return true;
}

Attributes* find_attributes(Lwm2mCoreContext& core, uint16_t short_server_id, const Path& path) {
  return core.attributes.find_if([&](const Attributes& attributes) {
    return attributes.short_server_id == short_server_id && attributes.path == path;
  });
}

}  // namespace

Attributes effective_attributes(Lwm2mCoreContext& core, uint16_t short_server_id,
                                const Path& path) {
  Attributes effective{short_server_id, path};
  for (const Level level : {Level::kResource, Level::kInstance, Level::kObject}) {
    if (const Attributes* set = find_attributes(core, short_server_id, path.up_to(level))) {
      inherit(effective, *set);
    }
  }
  return with_default_periods(core, effective);
}

Code write_attributes(Lwm2mCoreContext& core, const Request& request, uint16_t short_server_id,
                      const Path& path) {
  CORE_DEBUG("WriteAttributes request: %.*s", TEXT(request.path));
  if (const auto* resource = core.registry.resource(path); resource && resource->allows(kExecute)) {
    return CORE_REFUSAL(kMethodNotAllowed,
                        "Write attributes cannot be set on an executable resource: %.*s",
                        TEXT(request.path));
  }
  if (!core.object_tree.contains(path)) return Code::kNotFound;

  Attributes* stored = find_attributes(core, short_server_id, path);
  Edit edit{stored ? *stored : Attributes{short_server_id, path}};
  if (!apply_query(edit, request.query) ||
      !is_consistent(with_default_periods(core, edit.attributes))) {
    return Code::kBadRequest;
  }
  if (stored) {
    *stored = edit.attributes;
  } else if (!core.attributes.push_back(edit.attributes)) {
    return Code::kInternalError;
  }
  if (edit.cancel) cancel_observation(core, request.peer, path);
  return Code::kChanged;
}

}  // namespace lwm2m
