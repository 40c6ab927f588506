#include "records/atp.h"

#include "atp/parser/parser.h"
#include "kvax/atp.h"
#include "kvax/os/string.h"
#include "kvax/trace/trace.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

KVAX_TRACE_SOURCE("kvax_atp_rm", KVAX_TRACE_MODULE_SIM);

namespace pondrix {
namespace {

using namespace kvax::rm::atp;

// A command that a program registered. It is deregistered when the program deregisters it, or
// when the program stops, so that the parser never calls into a program that has gone.
struct Registration {
  OwnerId owner;
  HandleValue value;
  kvax::String name;
};

constinit kvax::StaticMutex registrations_mutex;
constinit kvax::Vector<Registration*> registrations;

void kvax_atp_callback_priv(void* parser, uint32_t event, uint32_t size, void* record,
                            void* context) {
  KVAX_TRACE_IN(KVAX_TRACE_MODULE_SIM, KVAX_TRACE_LEVEL_LOG, "kvax_atp_callback_priv %d",
                static_cast<int>(event));
  post_event<KVAX_RM_FAMILY_ATP>(parser, event, size, record, context);
}

void forget(Registration* registration) {
  const kvax::ScopedLock lock(registrations_mutex);
  registrations.erase_if([&](const Registration* each) { return each == registration; });
  if (registrations.empty()) registrations = {};
}

// The closer of a registration.
void drop_registration(Registration* registration) {
  KVAX_ATP_HANDLE parser = nullptr;
  if (kvax_atp_get_atp_handle(&parser) == KVAX_SUCCESS) {
    kvax_atp_deregister(parser, registration->name.c_str());
  }
  forget(registration);
  kvax::HeapDeleter{}(registration);
}

Registration* find_registration(OwnerId owner, std::string_view name) {
  const kvax::ScopedLock lock(registrations_mutex);
  Registration** found = registrations.find_if(
      [&](const Registration* each) { return each->owner == owner && each->name == name; });
  return found ? *found : nullptr;
}

KVAX_ATP_HANDLE parser_of(Call& call, HandleValue value) {
  return call.object_of<kvax_atp_deinit>(value);
}

std::optional<KVAX_RESULT_E> register_command(Call& call, Register& request) {
  KVAX_ATP_HANDLE parser = parser_of(call, request.handle);
  if (!parser || !request.name) return KVAX_BAD_ARGUMENT;
  auto registration = kvax::try_make_unique<Registration>();
  if (!registration || !registration->name.assign(request.name)) return KVAX_FAILURE;
  {
    const kvax::ScopedLock lock(registrations_mutex);
    registration->owner = call.owner->id;
    // Its own address: a program's values are small numbers, and no two registrations share one.
    registration->value = to_word(registration.get());
    if (!registrations.push_back(registration.get())) return KVAX_FAILURE;
  }
  const KVAX_RESULT_E result = kvax_atp_register(parser, request.name, request.flags,
                                                 kvax_atp_callback_priv, call.context());
  const auto value = registration->value;
  if (result != KVAX_SUCCESS) {
    forget(registration.get());
    return result;
  }
  // From here the map owns it, and its closer deregisters the command.
  if (!call.map<drop_registration>(value, registration.release())) return KVAX_FAILURE;
  return KVAX_SUCCESS;
}

std::optional<KVAX_RESULT_E> deregister_command(Call& call, Deregister& request) {
  if (!parser_of(call, request.handle) || !request.name) return KVAX_BAD_ARGUMENT;
  // Only the program's own: the others belong to the firmware and to other programs.
  Registration* registration = find_registration(call.owner->id, request.name);
  if (!registration) return KVAX_FAILURE;
  const HandleValue value = registration->value;
  call.unmap(value);
  drop_registration(registration);
  return KVAX_SUCCESS;
}

// Every other call goes to the parser as it is, once the handle is known.
template <auto Function, auto... Fields>
constexpr auto on_parser = [](Call& call, auto& request) {
  return Function(parser_of(call, request.handle), request.*Fields...);
};

KVAX_RESULT_E configure(Call& call, Configure& request) {
  KVAX_ATP_HANDLE parser = parser_of(call, request.handle);
  switch (request.has_value) {
    case 0:
      return kvax_atp_at_command_conf(parser, request.instance, request.text, 0, nullptr);
    case 1:
      return kvax_atp_at_command_conf(parser, request.instance, request.text, 1, request.value);
    default:
      return KVAX_SUCCESS;
  }
}

template <typename Op, auto Function, auto... Fields>
constexpr Subfamily pass(Op operation) {
  return serve(operation, on_parser<Function, Fields...>);
}

constexpr Subfamily kSubfamilies[] = {
    init<kvax_atp_init, kvax_atp_deinit, kvax_atp_callback_priv>(kInit),
    deinit<kvax_atp_deinit>(kDeinit),
    serve<register_command>(kRegister),
    serve<deregister_command>(kDeregister),
    pass<decltype(kMsgout), kvax_atp_msgout, &Text::instance, &Text::text>(kMsgout),
    pass<decltype(kRelease), kvax_atp_release, &Release::instance, &Release::result, &Release::code,
         &Release::text>(kRelease),
    pass<decltype(kInputMode), kvax_atp_change_input_mode, &InstanceByte::instance,
         &InstanceByte::value>(kInputMode),
    pass<decltype(kRx), kvax_atp_rx, &Receive::instance, &Receive::data, &Receive::length>(kRx),
    pass<decltype(kTx), kvax_atp_tx, &Send::instance, &Send::data, &Send::length>(kTx),
    unserved(kUnused),
    pass<decltype(kParamRegister), kvax_atp_profile_param_register, &ParamRegister::name,
         &ParamRegister::flags, &ParamRegister::default_value, &ParamRegister::length>(
        kParamRegister),
    pass<decltype(kParamSet), kvax_atp_profile_param_set, &ParamSet::instance, &ParamSet::name,
         &ParamSet::value, &ParamSet::length>(kParamSet),
    pass<decltype(kParamGet), kvax_atp_profile_param_get, &ParamGet::instance, &ParamGet::name,
         &ParamGet::value, &ParamGet::length>(kParamGet),
    pass<decltype(kParamRestore), kvax_atp_profile_param_restore, &Text::instance, &Text::text>(
        kParamRestore),
    pass<decltype(kParamStore), kvax_atp_profile_param_store, &ParamStore::instance,
         &ParamStore::name, &ParamStore::profile>(kParamStore),
    pass<decltype(kSetActiveProfile), kvax_atp_profile_set_active_profile, &InstanceByte::instance,
         &InstanceByte::value>(kSetActiveProfile),
    pass<decltype(kGetActiveProfile), kvax_atp_profile_get_active_profile, &ActiveProfile::instance,
         &ActiveProfile::profile>(kGetActiveProfile),
    pass<decltype(kUnsolicited), kvax_atp_unsolicited_instance, &Unsolicited::instance,
         &Unsolicited::text, &Unsolicited::mode>(kUnsolicited),
    pass<decltype(kBroadcast), kvax_atp_unsolicited_broadcast, &Broadcast::text, &Broadcast::mode>(
        kBroadcast),
    pass<decltype(kForward), kvax_atp_forward_parser, &Text::instance, &Text::text>(kForward),
    pass<decltype(kCommandInfo), kvax_atp_get_cmd_info, &CommandInfo::instance, &CommandInfo::info>(
        kCommandInfo),
    serve<configure>(kConfigure),
};

int32_t kvax_atp_dispatcher_req_priv(Call& call) {
  KVAX_TRACE_IN(KVAX_TRACE_MODULE_SIM, KVAX_TRACE_LEVEL_LOG, "kvax_atp_dispatcher_req_priv %d",
                call.record.subfamily);
  return serve_call(call);
}

}  // namespace

constexpr Family kAtpFamily{KVAX_RM_FAMILY_ATP, kSubfamilies, kvax_atp_dispatcher_req_priv};

}  // namespace pondrix
