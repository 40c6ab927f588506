// The records of the atp family.
#pragma once

#include "kvax/atp.h"
#include "records/record.h"

namespace kvax::rm::atp {

struct Register {
  uint16_t size;
  HandleValue handle;
  const char* name;
  uint16_t flags;
  KVAX_IND_CALLBACK callback;  // The program's own; the firmware delivers to the family instead.
  void* user;
};
KVAX_RECORD(Register, 24, handle, 4, name, 8, flags, 12, callback, 16, user, 20);

struct Deregister {
  uint16_t size;
  HandleValue handle;
  const char* name;
};
KVAX_RECORD(Deregister, 12, handle, 4, name, 8);

struct Text {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  const char* text;
};
KVAX_RECORD(Text, 16, handle, 4, instance, 8, text, 12);

struct Release {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  int8_t result;
  int16_t code;
  const char* text;
};
KVAX_RECORD(Release, 20, handle, 4, instance, 8, result, 10, code, 12, text, 16);

struct InstanceByte {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  uint8_t value;
};
KVAX_RECORD(InstanceByte, 11, handle, 4, instance, 8, value, 10);

template <typename Data>
struct Transfer {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  Data* data;
  uint32_t length;
};
using Receive = Transfer<void>;
using Send = Transfer<const void>;
KVAX_RECORD(Receive, 20, handle, 4, instance, 8, data, 12, length, 16);
KVAX_RECORD(Send, 20, handle, 4, instance, 8, data, 12, length, 16);

struct ParamRegister {
  uint16_t size;
  HandleValue handle;
  const char* name;
  uint8_t flags;
  const void* default_value;
  uint16_t length;
};
KVAX_RECORD(ParamRegister, 22, handle, 4, name, 8, flags, 12, default_value, 16, length, 20);

template <typename Value>
struct ParamValue {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  const char* name;
  Value* value;
  uint16_t length;
};
using ParamSet = ParamValue<const void>;
using ParamGet = ParamValue<void>;
KVAX_RECORD(ParamSet, 22, handle, 4, instance, 8, name, 12, value, 16, length, 20);
KVAX_RECORD(ParamGet, 22, handle, 4, instance, 8, name, 12, value, 16, length, 20);

struct ParamStore {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  const char* name;
  uint8_t profile;
};
KVAX_RECORD(ParamStore, 17, handle, 4, instance, 8, name, 12, profile, 16);

struct ActiveProfile {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  uint8_t* profile;
};
KVAX_RECORD(ActiveProfile, 16, handle, 4, instance, 8, profile, 12);

struct Unsolicited {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  const char* text;
  uint8_t mode;
};
KVAX_RECORD(Unsolicited, 17, handle, 4, instance, 8, text, 12, mode, 16);

struct Broadcast {
  uint16_t size;
  HandleValue handle;
  const char* text;
  uint8_t mode;
};
KVAX_RECORD(Broadcast, 13, handle, 4, text, 8, mode, 12);

struct CommandInfo {
  uint16_t size;
  HandleValue handle;
  uint16_t instance;
  atp_cmd_info** info;
};
KVAX_RECORD(CommandInfo, 16, handle, 4, instance, 8, info, 12);

struct Configure {
  uint16_t size;
  HandleValue handle;
  const char* text;
  uint16_t instance;
  uint8_t has_value;
  int32_t* value;
};
KVAX_RECORD(Configure, 20, handle, 4, text, 8, instance, 12, has_value, 14, value, 16);

template <typename Request, typename Response = ByteResponse>
using Op = Operation<KVAX_RM_FAMILY_ATP, Request, Response>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<Register> kRegister{2};
inline constexpr Op<Deregister> kDeregister{3};
inline constexpr Op<Text> kMsgout{4};
inline constexpr Op<Release> kRelease{5};
inline constexpr Op<InstanceByte> kInputMode{6};
inline constexpr Op<Receive, WordResponse> kRx{7};
inline constexpr Op<Send, WordResponse> kTx{8};
inline constexpr Op<HandleRequest> kUnused{9};
inline constexpr Op<ParamRegister> kParamRegister{10};
inline constexpr Op<ParamSet> kParamSet{11};
inline constexpr Op<ParamGet> kParamGet{12};
inline constexpr Op<Text> kParamRestore{13};
inline constexpr Op<ParamStore> kParamStore{14};
inline constexpr Op<InstanceByte> kSetActiveProfile{15};
inline constexpr Op<ActiveProfile> kGetActiveProfile{16};
inline constexpr Op<Unsolicited> kUnsolicited{17};
inline constexpr Op<Broadcast> kBroadcast{18};
inline constexpr Op<Text> kForward{19};
inline constexpr Op<CommandInfo> kCommandInfo{20};
inline constexpr Op<Configure> kConfigure{21};

}  // namespace kvax::rm::atp
