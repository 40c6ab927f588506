#include "records/sms.h"

#include "kvax/sms/sms.h"
#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::sms;

constexpr uint32_t kConfArguments = 3;  // The handle, the action and its value.
constexpr uint8_t kConfActions = 8;

// The program reads the event later, and each record points at data that the next event of its
// kind replaces: both are copied, and last until that next event has been delivered.
void on_sms_event(void* handle, uint32_t number, uint32_t size, void* record, void* context) {
  Event event(KVAX_RM_FAMILY_SMS, context, handle, number);
  switch (number) {
    case KVAX_SMS_READ_RESP:
      if (auto* read = event.copy_record<KVAX_SMS_READ>(record, size)) {
        event.own(read->pdu, read->length);
      }
      break;
    case KVAX_SMS_GET_SCA_RESP:
      if (auto* centre = event.copy_record<KVAX_SMS_SCA>(record, size)) {
        event.own(centre->digits, centre->digits ? centre->size : 0);
      }
      break;
    case KVAX_SMS_STORAGE_INDEXES_RESP:
      if (auto* list = event.copy_record<KVAX_SMS_STORAGE_INDEXES>(record, size)) {
        event.own(list->indexes, list->count);
      }
      break;
    case KVAX_SMS_INCOMING_IND:
      if (auto* incoming = event.copy_record<KVAX_SMS_INCOMING>(record, size)) {
        event.own(incoming->pdu, incoming->length);
      }
      break;
    default:
      event.copy_record(record, size);
  }
  event.keep_after_delivery();
  event.post();
}

// An action that the table does not know is no call at all; the response is left as it came.
std::optional<int8_t> set_conf(Call& call, SetConf& request) {
  if (request.action >= kConfActions || request.action % 2 != 0) return std::nullopt;
  return kvax_sms_conf(call.object<KVAX_SMS_HANDLE>(request.handle), kConfArguments,
                       unsigned{request.action}, unsigned{request.values[request.action / 2]});
}

std::optional<int8_t> get_conf(Call& call, GetConf& request) {
  uint8_t* const outputs[] = {request.mode, request.over_ims, request.write_tag,
                              request.link_control};
  if (request.action >= kConfActions || request.action % 2 != 1) return std::nullopt;
  return kvax_sms_conf(call.object<KVAX_SMS_HANDLE>(request.handle), kConfArguments,
                       unsigned{request.action}, outputs[request.action / 2]);
}

constexpr Subfamily kvax_sms_dispatcher_req_priv[] = {
    init<kvax_sms_init, kvax_sms_release, on_sms_event>(kInit),
    deinit<kvax_sms_deinit>(kDeinit),
    serve<set_conf>(kSetConf),
    serve<get_conf>(kGetConf),
    on_handle<kvax_sms_enable_ind, &EnableInd::indication, &EnableInd::enable>(kEnableInd),
    on_handle<kvax_sms_send, &Pdu::length, &Pdu::pdu>(kSend),
    on_handle<kvax_sms_write, &Pdu::length, &Pdu::pdu>(kWrite),
    on_handle<kvax_sms_send_from_mem, &Index::index>(kSendFromMem),
    on_handle<kvax_sms_ack, &Ack::success, &Ack::transaction, &Ack::cause, &Ack::cause_data>(kAck),
    on_handle<kvax_sms_read, &Index::index>(kRead),
    on_handle<kvax_sms_delete, &Index::index>(kDelete),
    on_handle<kvax_sms_set_tag, &SetTag::index, &SetTag::tag>(kSetTag),
    on_handle<kvax_sms_set_sca, &SetSca::address>(kSetSca),
    on_handle<kvax_sms_get_sca>(kGetSca),
    on_handle<kvax_sms_set_route, &SetRoute::message_class, &SetRoute::storage, &SetRoute::action>(
        kSetRoute),
    on_handle<kvax_sms_get_route, &GetRoute::message_class, &GetRoute::storage, &GetRoute::action>(
        kGetRoute),
    on_handle<kvax_sms_set_storage, &Byte::value>(kSetStorage),
    on_handle<kvax_sms_get_storage_stat>(kGetStorageStat),
    on_handle<kvax_sms_get_storage_indexes, &Byte::value>(kGetStorageIndexes),
};

}  // namespace

constexpr Family kSmsFamily{KVAX_RM_FAMILY_SMS, kvax_sms_dispatcher_req_priv};

}  // namespace pondrix
