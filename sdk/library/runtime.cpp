// A program's start, its way into the firmware, and the task that takes its deliveries.
#include "kvax/os/queue.h"
#include "kvax/os/task.h"
#include "kvax/program.h"
#include "library/call.h"
#include "platform/module.h"
#include "records/rm.h"

namespace kvax::rm {
namespace {

// Below the firmware's tasks, so that a busy program can still be stopped.
constexpr TaskOptions kCallbackTask{.name = "kvax_callbacks", .priority = 239, .stack_size = 8192};
constexpr TaskOptions kMainTask{.name = "kvax_main", .priority = 240, .stack_size = 16384};
constexpr uint32_t kDeliveryQueueLength = 16;
constexpr uint16_t kNoSubfamily = UINT16_MAX;

// Never destroyed: the module manager ends the tasks, and the heap goes as a whole.
union Runtime {
  constexpr Runtime() : state() {}
  ~Runtime() {}

  struct {
    Queue<DeliveryMessage> deliveries;
    Task callback_task;
    Task main_task;
  } state;
};

constinit Runtime runtime;
constinit ReceiverTarget receiver_target{};
constexpr Receiver kReceiver{.kind = Receiver::kQueue, .target = &receiver_target};
constinit OwnerId owner = KVAX_RM_NO_OWNER;
constinit KVAX_RM_SERVER servers[KVAX_RM_FAMILY_COUNT] = {};
constinit OwnerId last_requester = KVAX_RM_FIRMWARE;

// Around the program's own constructors and destructors, which may use the heap.
[[gnu::constructor(101)]] void create_heap() { kvax_os_memInitDefault(); }
[[gnu::destructor(101)]] void delete_heap() { kvax_os_memDeinit(); }

int32_t serve_for_another(const KVAX_RM_REQUEST& record) {
  if (record.family == KVAX_RM_FAMILY_PRIVATE) {
    static_cast<Response<OwnerId>*>(record.response)->result = ++last_requester;
    return KVAX_REQIND_HANDLED;
  }
  const KVAX_RM_SERVER server = servers[record.family];
  return server ? server(&record) : KVAX_REQIND_ERROR_NOT_SERVED;
}

void take_deliveries() {
  for (;;) {
    const auto message = runtime.state.deliveries.receive();
    if (!message) continue;
    Delivery& delivery = *message->delivery;
    if (message->kind == DeliveryKind::kIndication) {
      deliver_indication(*delivery.record);
    } else {
      delivery.result = serve_for_another(*delivery.record);
    }
    kvax_os_q_tx(delivery.receiver->target->reply_queue, &*message, KVAX_OS_NO_WAIT, false);
  }
}

bool start() {
  auto& [deliveries, callback_task, main_task] = runtime.state;
  owner = call(kNewOwner, {}, KVAX_RM_NO_OWNER);
  if (owner == KVAX_RM_NO_OWNER || !deliveries.create("kvax_deliveries", kDeliveryQueueLength)) {
    return false;
  }
  receiver_target.queue = deliveries.handle();
  return callback_task.create<take_deliveries>(kCallbackTask) &&
         main_task.create<kvax_main>(kMainTask);
}

}  // namespace
}  // namespace kvax::rm

using namespace kvax::rm;

void module_entry(void*) {
  if (!start()) KVAX_LOG("the program could not start");
}

int32_t kvax_rm_request(KVAX_RM_REQUEST* record) {
  if (!record) return KVAX_REQIND_ERROR_INVALID_PARAMETER;
  record->size = sizeof *record;
  record->owner = owner;
  if (owner == KVAX_RM_NO_OWNER) record->route = KVAX_RM_FIRMWARE;
  return platform::kernel_call(
      {kApplicationRequest, {to_word(EntryKind::kRequest), to_word(&kReceiver), to_word(record)}});
}

KVAX_RESULT_E kvax_rm_serve(uint16_t family, KVAX_RM_SERVER server) {
  if (family >= KVAX_RM_FAMILY_COUNT || !server) return KVAX_BAD_ARGUMENT;
  if (servers[family]) return KVAX_FAILURE;
  // Only a request of the family tells the firmware where to deliver it.
  KVAX_RM_REQUEST introduction{.family = family, .subfamily = kNoSubfamily};
  kvax_rm_request(&introduction);

  servers[family] = server;
  const KVAX_RESULT_E result = call(kAddRoute, {.family = family});
  if (result != KVAX_SUCCESS) servers[family] = nullptr;
  return result;
}
