#include "pondrix/rm/delivery.h"

#include <cstring>

#include "kvax/os/queue.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_rm", KVAX_TRACE_MODULE_GENERAL);

namespace pondrix {
namespace {

using kvax::ScopedLock;

constexpr uint32_t kErrorOrigin = 0x30000;
constexpr int32_t kFirstReservedResult = 254;

// While it lasts, abort_deliveries() ends the calling thread's waits.
class AbortableWait {
 public:
  explicit AbortableWait(Owner& owner) : owner_(owner) {
    const ScopedLock lock(owner_.mutex);
    listed_ = owner_.waiting_for_reply.push_back(platform::Thread::current());
  }
  ~AbortableWait() {
    const ScopedLock lock(owner_.mutex);
    auto& waiting = owner_.waiting_for_reply;
    waiting.erase_if([](platform::Thread* each) { return each == platform::Thread::current(); });
    if (waiting.empty()) waiting = {};
  }

  explicit operator bool() const { return listed_; }

 private:
  Owner& owner_;
  bool listed_;
};

int32_t deliver_by_queue(DeliveryKind kind, Owner& owner, Receiver receiver,
                         KVAX_RM_REQUEST& record) {
  kvax::Queue<DeliveryMessage> replies;
  const AbortableWait abortable(owner);
  if (!abortable || !replies.create("QsuppReply", 1)) return KVAX_REQIND_ERROR_DELIVERY;

  const ReceiverTarget target{.queue = receiver.target->queue, .reply_queue = replies.handle()};
  receiver.target = &target;
  Delivery delivery{&receiver, &record, KVAX_REQIND_HANDLED};
  const DeliveryMessage message{kind, &delivery};
  if (owner.ended || kvax_os_q_tx(target.queue, &message, KVAX_OS_WAIT_FOREVER, false)) {
    return KVAX_REQIND_ERROR_DELIVERY;
  }
  // The program now points into this stack, so only its end may cut the wait short.
  while (!owner.ended) {
    if (replies.receive()) return delivery.result;
  }
  return KVAX_REQIND_ERROR_DELIVERY;
}

int32_t deliver_to(DeliveryKind kind, Owner& owner, const Receiver& receiver,
                   KVAX_RM_REQUEST& record) {
  if (!receiver.target) return KVAX_REQIND_ERROR_DELIVERY;
  if (receiver.kind == Receiver::kQueue) return deliver_by_queue(kind, owner, receiver, record);
  if (receiver.kind == Receiver::kFunction && receiver.target->function) {
    return receiver.target->function(kind, &receiver, &record);
  }
  return KVAX_REQIND_ERROR_DELIVERY;
}

void write_size(void* buffer, uint16_t size) {
  if (buffer) std::memcpy(buffer, &size, sizeof size);
}

}  // namespace

int32_t kvax_rm_deliver(DeliveryKind kind, Owner& owner, KVAX_RM_REQUEST& record) {
  const platform::ProgramHold hold(owner.program);
  const Receiver* receiver = owner.receivers[record.family];
  if (!receiver || owner.ended) {
    kvax_os_lastErrSet(kErrorOrigin, KVAX_REQIND_ERROR_NOT_SERVED);
    return KVAX_REQIND_ERROR_NOT_SERVED;
  }
  const int32_t result = deliver_to(kind, owner, *receiver, record);
  return result < 0 || result >= kFirstReservedResult ? KVAX_REQIND_ERROR_DELIVERY : result;
}

int32_t kvax_rm_ind(FamilyId family, uint16_t subfamily, void* request, uint16_t request_size,
                    void* response, uint16_t response_size, Owner* owner) {
  KVAX_TRACE_LOG("kvax_rm_ind");
  write_size(request, request_size);
  write_size(response, response_size);
  if (!owner) {
    KVAX_TRACE_ERROR("id_receiver is NULL");
    return KVAX_REQIND_ERROR_OWNER;
  }
  KVAX_RM_REQUEST record{.size = sizeof record,
                         .owner = KVAX_RM_FIRMWARE,
                         .route = owner->id,
                         .family = static_cast<uint16_t>(family),
                         .subfamily = subfamily,
                         .request = request,
                         .response = response};
  return kvax_rm_deliver(DeliveryKind::kIndication, *owner, record);
}

void abort_deliveries(Owner& owner) {
  const ScopedLock lock(owner.mutex);
  // None of them may run, and start to wait for this mutex, before all have been woken.
  const platform::InterruptLock no_switch;
  for (platform::Thread* thread : owner.waiting_for_reply) thread->abort_wait();
}

}  // namespace pondrix
