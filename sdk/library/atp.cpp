#include "kvax/atp.h"

#include <strings.h>

#include <cstring>

#include "kvax/os/string.h"
#include "kvax/os/sync.h"
#include "kvax/os/vector.h"
#include "library/call.h"
#include "records/atp.h"

using namespace kvax::rm;
using namespace kvax::rm::atp;

namespace {

// The firmware tells only the instance of an event; the command that runs there says whose it is.
struct Command {
  HandleValue handle;
  kvax::String name;
  KVAX_IND_CALLBACK callback;
  void* user;
};

constinit kvax::StaticMutex mutex;
constinit kvax::Vector<Command> commands;

HandleValue value_of(KVAX_ATP_HANDLE handle) { return to_word(handle); }

std::optional<Command> command_named(HandleValue handle, const char* name) {
  const kvax::ScopedLock lock(mutex);
  const Command* found = commands.find_if([&](const Command& each) {
    return each.handle == handle && strcasecmp(each.name.c_str(), name) == 0;
  });
  if (!found) return std::nullopt;
  return Command{found->handle, {}, found->callback, found->user};
}

void forget(HandleValue handle, const char* name) {
  const kvax::ScopedLock lock(mutex);
  commands.erase_if([&](const Command& each) {
    return each.handle == handle && (!name || strcasecmp(each.name.c_str(), name) == 0);
  });
}

void deliver(const Listener& listener, const KVAX_RM_REQUEST& record) {
  const auto& indication = *static_cast<const GeneralIndication*>(record.request);
  const auto handle = from_word<KVAX_ATP_HANDLE>(indication.handle);
  uint16_t instance = 0;
  if (!indication.response || indication.response_size < sizeof instance) return;
  std::memcpy(&instance, indication.response, sizeof instance);

  atp_cmd_info* info = nullptr;
  std::optional<Command> command;
  if (kvax_atp_get_cmd_info(handle, instance, &info) == KVAX_SUCCESS && info && info->name) {
    command = command_named(indication.handle, info->name);
  }
  const auto callback =
      command ? command->callback : from_word<KVAX_IND_CALLBACK>(listener.callback);
  void* user = command ? command->user : listener.context;
  if (callback) {
    callback(handle, record.subfamily, indication.response_size, indication.response, user);
  }
}

}  // namespace

KVAX_RESULT_E kvax_atp_init(KVAX_ATP_HANDLE* handle, KVAX_IND_CALLBACK callback, void* user) {
  return init(kInit, handle, {deliver, to_word(callback), user});
}

KVAX_RESULT_E kvax_atp_deinit(KVAX_ATP_HANDLE handle) {
  const KVAX_RESULT_E result = deinit(kDeinit, handle);
  if (result == KVAX_SUCCESS) forget(value_of(handle), nullptr);
  return result;
}

KVAX_RESULT_E kvax_atp_register(KVAX_ATP_HANDLE handle, const char* name, uint16_t flags,
                                KVAX_IND_CALLBACK callback, void* user) {
  if (!name || !callback) return KVAX_BAD_ARGUMENT;
  {
    const kvax::ScopedLock lock(mutex);
    Command command{value_of(handle), {}, callback, user};
    if (!command.name.assign(name) || !commands.push_back(std::move(command))) return KVAX_FAILURE;
  }
  const KVAX_RESULT_E result = call(kRegister, {.handle = value_of(handle),
                                                .name = name,
                                                .flags = flags,
                                                .callback = callback,
                                                .user = user});
  if (result != KVAX_SUCCESS) forget(value_of(handle), name);
  return result;
}

KVAX_RESULT_E kvax_atp_deregister(KVAX_ATP_HANDLE handle, const char* name) {
  const KVAX_RESULT_E result = call(kDeregister, {.handle = value_of(handle), .name = name});
  if (result == KVAX_SUCCESS) forget(value_of(handle), name);
  return result;
}

KVAX_RESULT_E kvax_atp_get_cmd_info(KVAX_ATP_HANDLE handle, uint16_t instance,
                                    atp_cmd_info** info) {
  return call(kCommandInfo, {.handle = value_of(handle), .instance = instance, .info = info});
}

KVAX_RESULT_E kvax_atp_msgout(KVAX_ATP_HANDLE handle, uint16_t instance, const char* text) {
  return call(kMsgout, {.handle = value_of(handle), .instance = instance, .text = text});
}

KVAX_RESULT_E kvax_atp_release(KVAX_ATP_HANDLE handle, uint16_t instance, int8_t result,
                               int16_t code, const char* text) {
  return call(kRelease, {.handle = value_of(handle),
                         .instance = instance,
                         .result = result,
                         .code = code,
                         .text = text});
}

KVAX_RESULT_E kvax_atp_forward_parser(KVAX_ATP_HANDLE handle, uint16_t instance, const char* text) {
  return call(kForward, {.handle = value_of(handle), .instance = instance, .text = text});
}

KVAX_RESULT_E kvax_atp_at_command_conf(KVAX_ATP_HANDLE handle, uint16_t instance, const char* text,
                                       uint32_t count, int32_t* value) {
  return call(kConfigure, {.handle = value_of(handle),
                           .text = text,
                           .instance = instance,
                           .has_value = static_cast<uint8_t>(count != 0),
                           .value = value});
}

KVAX_RESULT_E kvax_atp_change_input_mode(KVAX_ATP_HANDLE handle, uint16_t instance, uint8_t mode) {
  return call(kInputMode, {.handle = value_of(handle), .instance = instance, .value = mode});
}

int32_t kvax_atp_rx(KVAX_ATP_HANDLE handle, uint16_t instance, void* buffer, uint32_t size) {
  return call(kRx,
              {.handle = value_of(handle), .instance = instance, .data = buffer, .length = size});
}

int32_t kvax_atp_tx(KVAX_ATP_HANDLE handle, uint16_t instance, const void* data, uint32_t size) {
  return call(kTx,
              {.handle = value_of(handle), .instance = instance, .data = data, .length = size});
}

KVAX_RESULT_E kvax_atp_unsolicited_instance(KVAX_ATP_HANDLE handle, uint16_t instance,
                                            const char* text, uint8_t mode) {
  return call(kUnsolicited,
              {.handle = value_of(handle), .instance = instance, .text = text, .mode = mode});
}

KVAX_RESULT_E kvax_atp_unsolicited_broadcast(KVAX_ATP_HANDLE handle, const char* text,
                                             uint8_t mode) {
  return call(kBroadcast, {.handle = value_of(handle), .text = text, .mode = mode});
}

KVAX_RESULT_E kvax_atp_profile_param_register(KVAX_ATP_HANDLE handle, const char* name,
                                              uint8_t flags, const void* default_value,
                                              uint16_t size) {
  return call(kParamRegister, {.handle = value_of(handle),
                               .name = name,
                               .flags = flags,
                               .default_value = default_value,
                               .length = size});
}

KVAX_RESULT_E kvax_atp_profile_param_set(KVAX_ATP_HANDLE handle, uint16_t instance,
                                         const char* name, const void* value, uint16_t size) {
  return call(kParamSet, {.handle = value_of(handle),
                          .instance = instance,
                          .name = name,
                          .value = value,
                          .length = size});
}

KVAX_RESULT_E kvax_atp_profile_param_get(KVAX_ATP_HANDLE handle, uint16_t instance,
                                         const char* name, void* value, uint16_t size) {
  return call(kParamGet, {.handle = value_of(handle),
                          .instance = instance,
                          .name = name,
                          .value = value,
                          .length = size});
}

KVAX_RESULT_E kvax_atp_profile_param_restore(KVAX_ATP_HANDLE handle, uint16_t instance,
                                             const char* name) {
  return call(kParamRestore, {.handle = value_of(handle), .instance = instance, .text = name});
}

KVAX_RESULT_E kvax_atp_profile_param_store(KVAX_ATP_HANDLE handle, uint16_t instance,
                                           const char* name, uint8_t profile) {
  return call(kParamStore,
              {.handle = value_of(handle), .instance = instance, .name = name, .profile = profile});
}

KVAX_RESULT_E kvax_atp_profile_set_active_profile(KVAX_ATP_HANDLE handle, uint16_t instance,
                                                  uint8_t profile) {
  return call(kSetActiveProfile,
              {.handle = value_of(handle), .instance = instance, .value = profile});
}

KVAX_RESULT_E kvax_atp_profile_get_active_profile(KVAX_ATP_HANDLE handle, uint16_t instance,
                                                  uint8_t* profile) {
  return call(kGetActiveProfile,
              {.handle = value_of(handle), .instance = instance, .profile = profile});
}
