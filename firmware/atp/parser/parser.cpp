// The parser's task, its queue and its five instances.

#include "atp/parser/instance.h"
#include "atp/parser/profiles.h"
#include "kvax/os/queue.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_atp", KVAX_TRACE_MODULE_GENERAL);

struct KVAX_ATP {
  KVAX_IND_CALLBACK callback;
  void* user;
};

namespace atp {
namespace {

constexpr uint32_t kQueueLength = 100;
constexpr kvax::TaskOptions kTaskOptions{
    .name = "ATPTask", .priority = kTaskPriority, .stack_size = 0x8000};
constexpr size_t kReadSize = 4096;
constexpr uint32_t kOnlineDelayMs = 10;
constexpr uint8_t kDefaultVariant = 0;

kvax::StaticMutex init_mutex;
std::optional<KVAX_ATP> atp_temporary_global_handle;
const VsdPortMap* port_map = nullptr;
Instance instances[KVAX_ATP_INSTANCE_COUNT];
kvax::Queue<KVAX_ATP_MSG> queue;
kvax::Task myATPTask;

uint8_t bit_of(KVAX_ATP_MSG_ID_E id) { return static_cast<uint8_t>(1U << id); }

int32_t kvax_atp_data_indication(VSD_UPORT_E port, VSD_EVENT_E event, int32_t) {
  Instance* instance = find_instance(port - VSD_UPORT_AT0);
  if (!instance) return 0;
  if (event == VSD_IT_RX_DATA) notify(*instance, KVAX_ATP_CHAR_IND);
  if (event == VSD_IT_SENT) {
    instance->host_stalled = false;
    instance->events.set(kPortDrained);
    if (instance->relay_blocked || instance->results_held || !instance->unsolicited.empty()) {
      notify(*instance, KVAX_ATP_OUTPUT_IND);
    }
  }
  return 0;
}

void read_input(Instance& instance) {
  uint8_t buffer[kReadSize];
  const int32_t count = kvax_vsd_rx(instance.port, buffer);
  if (count > 0) _kvax_atp_collect_data(instance, {buffer, static_cast<size_t>(count)});
  // Somebody else may have taken the bytes; without this the port would never speak up again.
  if (count == 0) kvax_vsd_rx_resume(instance.port);
}

void on_input(Instance& instance) {
  // A port that changed its carrier while it was full never reports that it has drained.
  if (instance.relay_blocked) _extatp_tx_data(instance);
  if (instance.state == State::kRunning && !instance.prompt_open) {
    return offer_raw_input(instance);
  }
  if (instance.state == State::kOnline && _kvax_atp_get_free_size(instance) < kReadSize) {
    KVAX_TRACE_DEBUG("kvax_atp_thread ONLINE delay");
    kvax::sleep_ms(kOnlineDelayMs);
    return notify(instance, KVAX_ATP_CHAR_IND);
  }
  read_input(instance);
}

void on_modem_state(Instance& instance, ModemParserState state) {
  // Whoever learns that the line has ended is to find its answer there.
  _extatp_tx_data(instance);
  if (state == ModemParserState::kOnline) return ATP_SetState(instance, Event::kOnline);
  if (state == ModemParserState::kCommand) return ATP_SetState(instance, Event::kCommandMode);
  if (state != ModemParserState::kIdle) return;
  instance.forwarded = false;
  if (instance.ends_with_modem) ATP_SetState(instance, Event::kEndWithoutResult);
}

void handle(const KVAX_ATP_MSG& message) {
  Instance& instance = instances[message.instance];
  instance.queued_messages &= static_cast<uint8_t>(~bit_of(message.id));
  switch (message.id) {
    case KVAX_ATP_CHAR_IND:
      return on_input(instance);
    case KVAX_ATP_CHANGE_STATE_IND:
      return on_modem_state(instance, ModemParserState{message.value});
    case KVAX_ATP_OUTPUT_IND:
      _extatp_tx_data(instance);
      [[fallthrough]];
    case KVAX_ATP_COMPLETE_IND:
      return kvax_atp_unsolicited_flush(instance);
  }
  KVAX_TRACE_ERROR("kvax_atp_thread : unhandled message %d", message.id);
}

[[noreturn]] void kvax_atp_thread() {
  for (;;) {
    if (const auto message = queue.receive()) handle(*message);
  }
}

bool start_task() {
  if (const auto made = queue.create("ATPQueue", kQueueLength); !made) {
    KVAX_TRACE_ERROR("ATP : Queue init failed; error %d", made.code());
    return false;
  }
  for (Instance& instance : instances) {
    if (!instance.events.create("ATPEvents")) return false;
  }
  const auto made = myATPTask.create<kvax_atp_thread>(kTaskOptions);
  if (!made) KVAX_TRACE_ERROR("atp : Thread creation failed; error %d", made.code());
  return made.ok();
}

// The internal instances have no carrier until somebody opens them, so their attach fails.
void kvax_atp_instance_init(uint16_t number, VsdPortPair ports) {
  Instance& instance = instances[number];
  instance.number = number;
  instance.port = ports.user;
  instance.echo = true;
  kvax_vsd_set_data_cb(ports.user, kvax_atp_data_indication);
  VSD_Attach(ports.user, ports.logical);
}

void kvax_atp_init_internal() {
  port_map = &kvax_vsd_port_map(kvax_extatp_get_portcfg_variant().value_or(kDefaultVariant));
  for (uint16_t number = 0; number < KVAX_ATP_INSTANCE_COUNT; ++number) {
    kvax_atp_instance_init(number, (*port_map)[number]);
  }
}

}  // namespace

Instance* find_instance(unsigned number) {
  return port_map && number < KVAX_ATP_INSTANCE_COUNT ? &instances[number] : nullptr;
}

std::span<Instance> all_instances() { return instances; }

void m2m_send_message_to_ATP(const KVAX_ATP_MSG& message) {
  const auto sent = queue.send(message);
  if (sent) return;
  instances[message.instance].queued_messages &= static_cast<uint8_t>(~bit_of(message.id));
  KVAX_TRACE_ERROR("Send message to ATP queue failed; error %d", sent.code());
}

void notify(Instance& instance, KVAX_ATP_MSG_ID_E id) {
  if (instance.queued_messages.fetch_or(bit_of(id)) & bit_of(id)) return;
  m2m_send_message_to_ATP({id, 0, instance.number});
}

}  // namespace atp

KVAX_RESULT_E kvax_atp_init(KVAX_ATP_HANDLE* handle, KVAX_IND_CALLBACK callback, void* user) {
  if (!handle) return KVAX_BAD_ARGUMENT;
  const kvax::ScopedLock lock(atp::init_mutex);
  if (!atp::atp_temporary_global_handle && callback && atp::start_task()) {
    atp::atp_temporary_global_handle = {callback, user};
    atp::kvax_atp_init_internal();
    kvax_init_profiles();
  }
  return kvax_atp_get_atp_handle(handle);
}

KVAX_RESULT_E kvax_atp_deinit(KVAX_ATP_HANDLE) { return KVAX_SUCCESS; }

KVAX_RESULT_E kvax_atp_get_atp_handle(KVAX_ATP_HANDLE* handle) {
  if (!handle) return KVAX_BAD_ARGUMENT;
  *handle = atp::atp_temporary_global_handle ? &*atp::atp_temporary_global_handle : nullptr;
  return *handle ? KVAX_SUCCESS : KVAX_FAILURE;
}

KVAX_RESULT_E kvax_atp_start_ports(KVAX_ATP_HANDLE handle) {
  if (!handle || !atp::port_map) return KVAX_FAILURE;
  for (atp::Instance& instance : atp::instances) {
    const VSD_LPORT_E carrier = (*atp::port_map)[instance.number].logical;
    if (!instance.modem && !atp::open_modem_device(instance, carrier)) return KVAX_FAILURE;
  }
  return KVAX_SUCCESS;
}

KVAX_RESULT_E kvax_atp_get_port_map(KVAX_ATP_HANDLE, uint16_t instance, VSD_UPORT_E* user,
                                    VSD_LPORT_E* logical) {
  if (!atp::find_instance(instance) || (!user && !logical)) return KVAX_BAD_ARGUMENT;
  if (user) *user = (*atp::port_map)[instance].user;
  if (logical) *logical = (*atp::port_map)[instance].logical;
  return KVAX_SUCCESS;
}
