// The records of the sms family.
#pragma once

#include "kvax/sms.h"
#include "records/record.h"

namespace kvax::rm::sms {

// The values of the set actions, by action / 2.
struct SetConf {
  uint16_t size;
  HandleValue handle;
  uint8_t action;
  uint8_t values[4];
};
KVAX_RECORD(SetConf, 13, handle, 4, action, 8, values, 9);

// Where the get actions put their value, by action / 2.
struct GetConf {
  uint16_t size;
  HandleValue handle;
  uint8_t action;
  uint8_t* mode;
  uint32_t reserved;
  uint8_t* over_ims;
  uint32_t reserved_2;
  uint8_t* write_tag;
  uint32_t reserved_3;
  uint8_t* link_control;
};
KVAX_RECORD(GetConf, 40, handle, 4, action, 8, mode, 12, over_ims, 20, write_tag, 28, link_control,
            36);

struct EnableInd {
  uint16_t size;
  HandleValue handle;
  uint8_t indication;
  uint8_t enable;
};
KVAX_RECORD(EnableInd, 10, handle, 4, indication, 8, enable, 9);

struct Pdu {
  uint16_t size;
  HandleValue handle;
  uint16_t length;
  const uint8_t* pdu;
};
KVAX_RECORD(Pdu, 16, handle, 4, length, 8, pdu, 12);

struct Index {
  uint16_t size;
  HandleValue handle;
  uint32_t index;
};
KVAX_RECORD(Index, 12, handle, 4, index, 8);

struct Ack {
  uint16_t size;
  HandleValue handle;
  uint8_t success;
  uint32_t transaction;
  uint32_t cause;
  uint32_t cause_data;
};
KVAX_RECORD(Ack, 24, handle, 4, success, 8, transaction, 12, cause, 16, cause_data, 20);

struct SetTag {
  uint16_t size;
  HandleValue handle;
  uint32_t index;
  uint8_t tag;
};
KVAX_RECORD(SetTag, 13, handle, 4, index, 8, tag, 12);

struct SetSca {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* address;
};
KVAX_RECORD(SetSca, 16, handle, 4, address, 12);

struct SetRoute {
  uint16_t size;
  HandleValue handle;
  uint8_t message_class;
  uint8_t storage;
  uint8_t action;
};
KVAX_RECORD(SetRoute, 11, handle, 4, message_class, 8, storage, 9, action, 10);

struct GetRoute {
  uint16_t size;
  HandleValue handle;
  uint8_t message_class;
  uint8_t* storage;
  uint32_t reserved;
  uint8_t* action;
};
KVAX_RECORD(GetRoute, 24, handle, 4, message_class, 8, storage, 12, action, 20);

// Of set_storage and get_storage_indexes.
struct Byte {
  uint16_t size;
  HandleValue handle;
  uint8_t value;
};
KVAX_RECORD(Byte, 9, handle, 4, value, 8);

template <typename Request>
using Op = Operation<KVAX_RM_FAMILY_SMS, Request>;

inline constexpr Op<HandleRequest> kInit{0};
inline constexpr Op<HandleRequest> kDeinit{1};
inline constexpr Op<SetConf> kSetConf{2};
inline constexpr Op<GetConf> kGetConf{3};
inline constexpr Op<EnableInd> kEnableInd{4};
inline constexpr Op<Pdu> kSend{5};
inline constexpr Op<Pdu> kWrite{6};
inline constexpr Op<Index> kSendFromMem{7};
inline constexpr Op<Ack> kAck{8};
inline constexpr Op<Index> kRead{9};
inline constexpr Op<Index> kDelete{10};
inline constexpr Op<SetTag> kSetTag{11};
inline constexpr Op<SetSca> kSetSca{12};
inline constexpr Op<HandleRequest> kGetSca{13};
inline constexpr Op<SetRoute> kSetRoute{14};
inline constexpr Op<GetRoute> kGetRoute{15};
inline constexpr Op<Byte> kSetStorage{16};
inline constexpr Op<HandleRequest> kGetStorageStat{17};
inline constexpr Op<Byte> kGetStorageIndexes{18};

}  // namespace kvax::rm::sms
