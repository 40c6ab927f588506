#include "atp/parser/profiles.h"

#include <algorithm>
#include <utility>

#include "atp/parser/instance.h"
#include "atp/parser/profile_files.h"
#include "kvax/fs/file.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_atp_profile", KVAX_TRACE_MODULE_GENERAL);

namespace atp {
namespace {

using profile::kStoredCount;
using profile::read_record;
using profile::Record;
using util::Bytes;

constexpr unsigned kInstances = KVAX_ATP_INSTANCE_COUNT;
constexpr uint8_t kBase = KVAX_ATP_PARAM_BASE;
constexpr uint8_t kMaxStoreProfile = 2;

struct atp_profile_param_rec {
  size_t size() const { return values.size() / (1 + kInstances); }
  bool is_base() const { return (atpParamFlags & kBase) != 0; }
  Bytes default_value() const { return values.span().first(size()); }
  Bytes value(unsigned instance) const {
    return has_value[instance] ? values.span().subspan((1 + instance) * size(), size())
                               : default_value();
  }

  void set(unsigned instance, Bytes bytes) {
    std::ranges::copy(bytes, values.begin() + (1 + instance) * size());
    has_value[instance] = true;
  }
  void restore(unsigned instance) { set(instance, default_value()); }

  Record record(unsigned instance) const {
    return {atpParamFlags, default_value(), value(instance)};
  }
  bool write_current(unsigned instance) const {
    return write_record(profile::current_path(atpParamString, instance), record(instance));
  }
  bool write_stored(unsigned instance, unsigned number) const {
    return write_record(profile::stored_path(atpParamString, instance, number), record(instance));
  }

  util::FixedText<KVAX_ATP_PARAM_NAME_MAX> atpParamString;
  uint8_t atpParamFlags = 0;
  kvax::Buffer values;  // The default, then one for each instance.
  bool has_value[kInstances] = {};
};

using Parameter = atp_profile_param_rec;

kvax::StaticMutex mutex;
kvax::Vector<Parameter> parameters;

// The name becomes part of a path.
bool is_valid_name(const char* name) {
  const std::string_view text = name ? name : "";
  return !text.empty() && text.size() <= KVAX_ATP_PARAM_NAME_MAX &&
         text.find('/') == std::string_view::npos;
}

Parameter* find(std::string_view name) {
  return parameters.find_if(
      [name](const Parameter& parameter) { return parameter.atpParamString == name; });
}

Parameter* find(std::string_view name, size_t size) {
  Parameter* parameter = find(name);
  return parameter && parameter->size() == size ? parameter : nullptr;
}

// Applies a step to every parameter, even after a failure. True when it succeeded for all.
template <typename Step>
bool for_all(Step step) {
  bool all = true;
  for (Parameter& parameter : parameters) all &= step(parameter);
  return all;
}

// The same for the parameter of that name, or for all without one.
template <typename Step>
bool for_named(const char* name, Step step) {
  if (!name) return for_all(step);
  Parameter* parameter = find(name);
  return parameter && step(*parameter);
}

// ---- Registering and setting

Parameter* add(std::string_view name, size_t size) {
  Parameter parameter;
  parameter.atpParamString.assign(name);
  if (!parameter.values.allocate(size * (1 + kInstances))) return nullptr;
  return parameters.emplace_back(std::move(parameter));
}

bool write_first_files(const Parameter& parameter, bool replace_stored) {
  bool all = true;
  for (unsigned instance = 0; instance < kInstances; ++instance) {
    for (unsigned number = 0; number < kStoredCount; ++number) {
      const profile::Path path = profile::stored_path(parameter.atpParamString, instance, number);
      if (replace_stored || !kvax::fs::exists(path.c_str())) {
        all &= parameter.write_stored(instance, number);
      }
    }
    all &= parameter.write_current(instance);
  }
  return all;
}

bool register_parameter(std::string_view name, uint8_t flags, Bytes default_value) {
  Parameter* parameter = find(name);
  const bool changed = parameter && !std::ranges::equal(parameter->default_value(), default_value);
  if (parameter && parameter->size() != default_value.size()) {
    KVAX_TRACE_WARNING("invalid size, remove previously registered parameter");
    parameters.erase(std::exchange(parameter, nullptr));
  }
  if (!parameter && !(parameter = add(name, default_value.size()))) return false;
  parameter->atpParamFlags =
      name == kEchoParameter || name == kFlowParameter ? flags | kBase : flags;
  std::ranges::copy(default_value, parameter->values.begin());
  return write_first_files(*parameter, changed);
}

bool set_value(Parameter& parameter, unsigned instance, Bytes value) {
  bool all = true;
  for (unsigned target = 0; target < kInstances; ++target) {
    if (target != instance && (parameter.atpParamFlags & KVAX_ATP_PARAM_PER_INSTANCE)) continue;
    parameter.set(target, value);
    all &= parameter.write_current(target);
  }
  return all;
}

// ---- The scan at start

struct ActiveProfile {
  unsigned number = 0;
  bool base_only = false;
};

ActiveProfile active_profile(unsigned instance) {
  const auto byte = profile::read_active(instance);
  if (!byte) {
    KVAX_TRACE_DEBUG("unable to get activeProfileID, reset to default %d", 0);
    return {};
  }
  const ActiveProfile active{*byte & ~unsigned{kBase}, (*byte & kBase) != 0};
  if (active.number < kStoredCount) return active;
  KVAX_TRACE_WARNING("invalid activeProfileID, reset to default %d", 0);
  return {};
}

bool matches(const Parameter& parameter, const Record& record) {
  if (parameter.size() != record.value.size()) {
    KVAX_TRACE_WARNING("element exists, but the parameter size is different. Ignore this file");
    return false;
  }
  if (std::ranges::equal(parameter.default_value(), record.default_value)) return true;
  KVAX_TRACE_WARNING("element exists, but the default parameter is different. Ignore this file");
  return false;
}

void adopt_file(const profile::StoredName& name, bool base_only) {
  profile::RecordBuffer buffer;
  auto record =
      read_record(profile::stored_path(name.parameter, name.instance, name.profile), buffer);
  if (!record) return;
  if (base_only) {
    if (!(record->flags & kBase)) record->value = record->default_value;
    record->flags &= static_cast<uint8_t>(~kBase);
  }
  if (!find(name.parameter))
    register_parameter(name.parameter, record->flags, record->default_value);
  Parameter* parameter = find(name.parameter);
  if (parameter && matches(*parameter, *record))
    set_value(*parameter, name.instance, record->value);
}

// ---- The modem's profile commands

bool restore_defaults(unsigned instance, bool full) {
  const auto for_chosen = [full](auto step) {
    return for_all([&](Parameter& each) { return !(full || each.is_base()) || step(each); });
  };
  if (!for_chosen([instance](Parameter& each) {
        each.restore(instance);
        return each.write_current(instance);
      })) {
    KVAX_TRACE_ERROR("failure storing all current profile params files for current instance");
    return false;
  }
  for (unsigned number = 0; number < kStoredCount; ++number) {
    if (for_chosen([&](Parameter& each) { return each.write_stored(instance, number); })) continue;
    KVAX_TRACE_ERROR(
        "failure storing all user profile params files for current instance and for user profile "
        "[%d]",
        number);
    return false;
  }
  return true;
}

void load_value(Parameter& parameter, unsigned instance, unsigned number) {
  profile::RecordBuffer buffer;
  const auto record =
      read_record(profile::stored_path(parameter.atpParamString, instance, number), buffer);
  if (record && record->value.size() == parameter.size()) parameter.set(instance, record->value);
}

bool load_profile(unsigned instance, unsigned number, bool full) {
  return for_all([=](Parameter& each) {
    if (full || each.is_base()) {
      load_value(each, instance, number);
    } else {
      each.restore(instance);
    }
    return each.write_current(instance);
  });
}

void apply_port_settings(Instance& instance) {
  KVAX_ATP_HANDLE handle = nullptr;
  kvax_atp_get_atp_handle(&handle);
  if (const Parameter* echo = find(kEchoParameter, 1)) {
    set_echo(instance, echo->value(instance.number)[0] != 0);
  }
  if (const Parameter* flow = find(kFlowParameter, 1)) {
    kvax_atp_set_flow_ctrl(handle, instance.number, flow->value(instance.number)[0] != 0);
  }
}

Bytes bytes_at(const void* data, size_t size) { return {static_cast<const uint8_t*>(data), size}; }

}  // namespace

int apply_profile(bool restore, int number, int profile, bool full) {
  Instance* instance = find_instance(static_cast<unsigned>(number));
  if (!instance) return 0;
  const kvax::ScopedLock lock(mutex);
  const bool done = restore ? restore_defaults(instance->number, full)
                            : load_profile(instance->number, static_cast<unsigned>(profile), full);
  if (!done) return 0;
  apply_port_settings(*instance);
  KVAX_TRACE_DEBUG("profile applied to instance %d", number);
  return 1;
}

}  // namespace atp

using namespace atp;

bool kvax_init_profiles() {
  const kvax::ScopedLock lock(mutex);
  if (!profile::prepare_folders()) return false;
  ActiveProfile active[kInstances];
  for (unsigned instance = 0; instance < kInstances; ++instance) {
    active[instance] = active_profile(instance);
  }
  kvax::fs::Directory folder(profile::kStoredFolder);
  while (const char* file_name = folder.next()) {
    const auto name = profile::parse_stored_name(file_name);
    if (name && name->profile == active[name->instance].number) {
      adopt_file(*name, active[name->instance].base_only);
    }
  }
  return true;
}

KVAX_RESULT_E kvax_atp_profile_param_register(KVAX_ATP_HANDLE, const char* name, uint8_t flags,
                                              const void* default_value, uint16_t size) {
  if (!is_valid_name(name) || !default_value || size == 0 || size > KVAX_ATP_PARAM_SIZE_MAX) {
    return KVAX_BAD_ARGUMENT;
  }
  const kvax::ScopedLock lock(mutex);
  return result_of(register_parameter(name, flags, bytes_at(default_value, size)));
}

KVAX_RESULT_E kvax_atp_profile_param_set(KVAX_ATP_HANDLE, uint16_t instance, const char* name,
                                         const void* value, uint16_t size) {
  if (instance >= kInstances || !is_valid_name(name) || !value || !size) return KVAX_BAD_ARGUMENT;
  const kvax::ScopedLock lock(mutex);
  Parameter* parameter = find(name, size);
  return result_of(parameter && set_value(*parameter, instance, bytes_at(value, size)));
}

KVAX_RESULT_E kvax_atp_profile_param_get(KVAX_ATP_HANDLE, uint16_t instance, const char* name,
                                         void* value, uint16_t size) {
  if (instance >= kInstances || !is_valid_name(name) || !value || !size) return KVAX_BAD_ARGUMENT;
  const kvax::ScopedLock lock(mutex);
  const Parameter* parameter = find(name, size);
  if (parameter) std::ranges::copy(parameter->value(instance), static_cast<uint8_t*>(value));
  return result_of(parameter != nullptr);
}

KVAX_RESULT_E kvax_atp_profile_param_restore(KVAX_ATP_HANDLE, uint16_t instance, const char* name) {
  if (instance >= kInstances) return KVAX_BAD_ARGUMENT;
  const kvax::ScopedLock lock(mutex);
  return result_of(for_named(name, [instance](Parameter& each) {
    each.restore(instance);
    return true;
  }));
}

KVAX_RESULT_E kvax_atp_profile_param_store(KVAX_ATP_HANDLE, uint16_t instance, const char* name,
                                           uint8_t number) {
  if (instance >= kInstances || number > kMaxStoreProfile || (name && !is_valid_name(name))) {
    return KVAX_BAD_ARGUMENT;
  }
  const kvax::ScopedLock lock(mutex);
  return result_of(
      for_named(name, [=](Parameter& each) { return each.write_stored(instance, number); }));
}

KVAX_RESULT_E kvax_atp_profile_set_active_profile(KVAX_ATP_HANDLE, uint16_t instance,
                                                  uint8_t value) {
  if (instance >= kInstances) return KVAX_BAD_ARGUMENT;
  if (profile::write_active(instance, value)) return KVAX_SUCCESS;
  KVAX_TRACE_ERROR("cannot store the active profile of instance %d", instance);
  return KVAX_FAILURE;
}

KVAX_RESULT_E kvax_atp_profile_get_active_profile(KVAX_ATP_HANDLE, uint16_t instance,
                                                  uint8_t* value) {
  if (instance >= kInstances || !value) return KVAX_BAD_ARGUMENT;
  *value = profile::read_active(instance).value_or(0) & static_cast<uint8_t>(~kBase);
  return KVAX_SUCCESS;
}
