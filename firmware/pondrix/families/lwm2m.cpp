#include "records/lwm2m.h"

#include "pondrix/families/families.h"
#include "pondrix/rm/event.h"

namespace pondrix {
namespace {

using namespace kvax::rm::lwm2m;

// The agent's data behind an answer is gone once its callback returns: the program gets copies.
void on_lwm2m_event(void* object, uint32_t number, uint32_t size, void* record, void* context) {
  Event event(KVAX_RM_FAMILY_LWM2M, context, object, number);
  switch (number) {
    case KVAX_LWM2M_EVENT_WRITE:
      if (auto* answer = event.copy_record<KVAX_LWM2M_WRITE_EVENT>(record, size)) {
        event.own(answer->data, answer->size);
      }
      break;
    case KVAX_LWM2M_EVENT_SET:
      if (auto* answer = event.copy_record<KVAX_LWM2M_SET_EVENT>(record, size)) {
        event.own(answer->data, answer->size);
      }
      break;
    case KVAX_LWM2M_EVENT_MON:
      if (auto* answer = event.copy_record<KVAX_LWM2M_MON_EVENT>(record, size)) {
        event.own(answer->list, KVAX_LWM2M_MONITORED_MAX);
      }
      break;
    case KVAX_LWM2M_EVENT_INFO:
      if (auto* info = event.copy_record<KVAX_LWM2M_INFO_EVENT>(record, size)) {
        event.own(info->data, info->length);
      }
      break;
    default:
      // READ, GET and STS point into the program's own buffers.
      event.copy_record(record, size);
      break;
  }
  event.post();
}

constexpr Subfamily kvax_lwm2m_dispatcher_req_priv[] = {
    init<kvax_lwm2m_init, kvax_lwm2m_deinit, on_lwm2m_event>(kInit),
    deinit<kvax_lwm2m_deinit>(kDeinit),
    on_handle<kvax_lwm2m_change_agent_id, &ChangeAgent::agent>(kChangeAgent),
    on_handle<kvax_lwm2m_enable, &Enable::params>(kEnable),
    on_handle<kvax_lwm2m_disable>(kDisable),
    on_handle<kvax_lwm2m_ack, &Ack::params>(kAck),
    on_handle<kvax_lwm2m_get_stat>(kGetStat),
    on_handle<kvax_lwm2m_read, &Data::path, &Data::data, &Data::length>(kRead),
    on_handle<kvax_lwm2m_write, &Data::path, &Data::data, &Data::length>(kWrite),
    on_handle<kvax_lwm2m_exec, &Data::path>(kExec),
    on_handle<kvax_lwm2m_set, &Data::path, &Data::data, &Data::length>(kSet),
    on_handle<kvax_lwm2m_get, &Data::path, &Data::data, &Data::length>(kGet),
    on_handle<kvax_lwm2m_sts, &Status::request>(kSts),
    on_handle<kvax_lwm2m_mon, &Monitor::path, &Monitor::params>(kMon),
    on_handle<kvax_lwm2m_newinst, &NewInstance::path, &NewInstance::agent>(kNewInst),
};

}  // namespace

constexpr Family kLwm2mFamily{KVAX_RM_FAMILY_LWM2M, kvax_lwm2m_dispatcher_req_priv};

}  // namespace pondrix
