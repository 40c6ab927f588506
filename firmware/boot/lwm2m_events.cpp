#include "boot/lwm2m_events.h"

#include <cstdio>
#include <iterator>

#include "atp/modem/qmi_at_client.h"
#include "atp/parser/parser.h"
#include "kvax/trace/trace.h"
#include "services/at_parser_lwm2m.h"

KVAX_TRACE_SOURCE("kvax_main", KVAX_TRACE_MODULE_LWM2M);

namespace boot {
namespace {

KVAX_LWM2M_HANDLE lwm2m_handle = nullptr;

constexpr size_t kInfoTextMax = 96;

// The modem's names of the ring types, by type; 0 stands for a bootstrap.
constexpr const char* kRingTexts[] = {"BST", "REG", "REG", "UPD", "SMS", "NOT", "DRG"};

constexpr const char* kServerStates[] = {
    "\"DEREGISTERED\"", "\"BOOTSTRAPPING\"", "\"BOOTSTRAPPED\"", "\"REGISTERING\"",
    "\"REGISTERED\"",   "\"DEREGISTERING\"", "\"SUSPENDED\""};

void on_ring(const KVAX_LWM2M_RING_EVENT& ring) {
  KVAX_TRACE_FATAL("#LWM2MRING: %d,%d", ring.type, ring.apn_class);
  if (ring.type >= std::size(kRingTexts)) return;
  KVAX_TRACE_DEBUG("ACK: sending %d", ring.type);
  m2m_qmi_lwm2m_send_ind(Lwm2mNotice::kRing, kRingTexts[ring.type]);
}

void on_end(const KVAX_LWM2M_STATE_EVENT& end) {
  KVAX_TRACE_FATAL("#LWM2MEND: %d,%d", end.result, end.state);
  char text[4];
  std::snprintf(text, sizeof text, "%d", end.result);
  KVAX_TRACE_DEBUG("END: sending %s", text);
  m2m_qmi_lwm2m_send_ind(Lwm2mNotice::kEnd, text);
}

// Only the text goes out; the trace adds the value that came with it.
void on_info(const KVAX_LWM2M_INFO_EVENT& info, uint32_t event) {
  if (!info.data) return;
  KVAX_ATP_HANDLE parser = nullptr;
  if (kvax_atp_get_atp_handle(&parser) != KVAX_SUCCESS) {
    KVAX_TRACE_WARNING("lwm2mCbk: kvax_atp_get_atp_handle failed");
  }
  char detail[kInfoTextMax];
  uint32_t number = event;
  switch (info.type) {
    case KVAX_LWM2M_INFO_FOTA_REBOOT:
    case KVAX_LWM2M_INFO_DEVICE_REBOOT:
      std::snprintf(
          detail, sizeof detail, "%s",
          info.type == KVAX_LWM2M_INFO_FOTA_REBOOT ? "\"FOTA REBOOT\"" : "\"DEVICE REBOOT\"");
      number = info.length >= sizeof(uint32_t) ? *static_cast<const uint32_t*>(info.data) : 0;
      break;
    case KVAX_LWM2M_INFO_EXEC: {
      const auto& path = *static_cast<const KVAX_LWM2M_PATH*>(info.data);
      std::snprintf(detail, sizeof detail, "\"EXEC: /%d/%d/%d/%d\"", path.object, path.instance,
                    path.resource, path.resource_instance);
      number = 0;
      break;
    }
    default:
      std::snprintf(detail, sizeof detail, "\"UNK\"");
      break;
  }
  KVAX_TRACE_WARNING("#LWM2MINFO: \"GEN\",%s,%d", detail, static_cast<int>(number));
  char text[kInfoTextMax + sizeof "#LWM2MINFO: \"GEN\","];
  std::snprintf(text, sizeof text, "#LWM2MINFO: \"GEN\",%s", detail);
  if (kvax_atp_unsolicited_broadcast(parser, text, KVAX_ATP_UNSOLICITED_KEEP) != KVAX_SUCCESS) {
    KVAX_TRACE_WARNING("lwm2mCbk: kvax_atp_unsolicited_broadcast failed");
  }
}

void on_server_status(const KVAX_LWM2M_SERVER_STATUS_EVENT& status) {
  const char* text =
      status.status < std::size(kServerStates) ? kServerStates[status.status] : "\"UNK\"";
  KVAX_TRACE_WARNING("#LWM2MINFO: \"SRV\",%s,%d", text, status.short_server_id);
}

// Commands 4 and 5 of the modem's AT-parser service reach the agent through this handle; their
// answers come back to lwm2mCbk like any other.
constexpr services::AtParserLwm2mCalls kAtParserCalls{
    .get_stat = [] { return static_cast<int32_t>(kvax_lwm2m_get_stat(lwm2m_handle)); },
    .set =
        [](const services::Lwm2mUri& uri, const void* value, uint32_t size) {
          const KVAX_LWM2M_PATH path{.levels = static_cast<uint8_t>(uri.level),
                                     .object = uri.object,
                                     .instance = uri.instance,
                                     .resource = uri.resource,
                                     .resource_instance = uri.resource_instance};
          return static_cast<int32_t>(kvax_lwm2m_set(lwm2m_handle, &path, value, size));
        },
};

template <typename Record>
const Record& as(const void* record) {
  return *static_cast<const Record*>(record);
}

}  // namespace

bool start_lwm2m_events() {
  if (kvax_lwm2m_init(&lwm2m_handle, lwm2mCbk, nullptr) != KVAX_SUCCESS) return false;
  KVAX_TRACE_DEBUG("kvax_lwm2m_init succeeded");
  services::qmi_at_parser_set_lwm2m_calls(kAtParserCalls);
  return true;
}

bool enable_maker_agent() {
  constexpr KVAX_LWM2M_ENABLE_PARAMS kUsual{
      .mode = 0, .apn_class = 1, .guard_request_seconds = 5, .guard_release_seconds = 5, .read = 0};
  return kvax_lwm2m_enable(lwm2m_handle, &kUsual) == KVAX_SUCCESS;
}

void lwm2mCbk(void*, uint32_t event, uint32_t, void* record, void*) {
  KVAX_TRACE_WARNING("lwm2mCbk %d", static_cast<int>(event));
  if (!record) {
    KVAX_TRACE_ERROR("resp_struct NULL");
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(record);
  switch (event) {
    case KVAX_LWM2M_EVENT_ENABLE:
      KVAX_TRACE_DEBUG("LWM2M Async Event ENABLE Response %d,%d", bytes[0], bytes[1]);
      break;
    case KVAX_LWM2M_EVENT_DISABLE:
    case KVAX_LWM2M_EVENT_ACK:
      KVAX_TRACE_DEBUG("LWM2M Async Event ACK Response %d,%d", bytes[0], bytes[1]);
      break;
    case KVAX_LWM2M_EVENT_SET:
      // The value is the agent's copy: it frees it once every handle has seen the answer.
      KVAX_TRACE_FATAL("#LWM2MSET res=%d", as<KVAX_LWM2M_SET_EVENT>(record).result);
      break;
    case KVAX_LWM2M_EVENT_RING:
      on_ring(as<KVAX_LWM2M_RING_EVENT>(record));
      break;
    case KVAX_LWM2M_EVENT_END_SESSION:
      on_end(as<KVAX_LWM2M_STATE_EVENT>(record));
      break;
    case KVAX_LWM2M_EVENT_INFO:
      on_info(as<KVAX_LWM2M_INFO_EVENT>(record), event);
      break;
    case KVAX_LWM2M_EVENT_SERVER_STATUS:
      on_server_status(as<KVAX_LWM2M_SERVER_STATUS_EVENT>(record));
      break;
    default:
      break;
  }
}

}  // namespace boot
