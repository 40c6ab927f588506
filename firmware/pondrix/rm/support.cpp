#include "pondrix/rm/support.h"

#include "kvax/os/queue.h"
#include "kvax/os/task.h"
#include "util/text.h"

namespace pondrix {
namespace {

using kvax::ScopedLock;

constexpr uint8_t kStaticSlots = 3;
constexpr uint16_t kPriority = 80;
constexpr uint32_t kStackSize = 3072;
constexpr uint32_t kQueueLength = 2;
constexpr size_t kNameMax = 11;

// It outranks the slots, so a released slot is gone before its task runs again.
constexpr kvax::TaskOptions kDeletionTask{
    .name = "rmSuppDelete", .priority = 79, .stack_size = 2048};
constexpr kvax::TaskOptions kCallTask{
    .name = "TaskSuppReqInd", .priority = kPriority, .stack_size = kStackSize};

struct Slot {
  bool start(uint8_t number);
  void run();

  bool dynamic = false;
  bool busy = true;  // For ever, when it does not start.
  util::FixedText<kNameMax> queue_name;
  kvax::Queue<SlotMessage> requests;
  kvax::Task task;
};

struct CallMessage {
  int32_t (*handler)(Call&);
  Call* call;
  uint32_t serial;
  int32_t result;
};

struct Support {
  kvax::Mutex mutex;  // Guards the busy flags and the counts.
  kvax::Semaphore free_slots;
  kvax::Queue<Slot*> deletions;
  kvax::Task deletion_task;
  Slot static_slots[kStaticSlots];
  SlotUsage usage{};
  uint8_t next_number = kStaticSlots;

  kvax::Mutex call_mutex;
  kvax::Queue<CallMessage> calls;
  kvax::Queue<CallMessage> answers;
  kvax::Task call_task;
  uint32_t last_serial = 0;
};

constinit Support* support = nullptr;  // Never torn down.

void release(Slot& slot) {
  if (slot.dynamic) {
    support->deletions.send(&slot, kvax::kWaitForever);
    return;
  }
  {
    const ScopedLock lock(support->mutex);
    slot.busy = false;
  }
  support->free_slots.put();
}

bool Slot::start(uint8_t number) {
  const auto name = util::format<kNameMax>(dynamic ? "TsuppDyn%d" : "Tsupp%d", number);
  queue_name.appendf(dynamic ? "QsuppDyn%d" : "Qsupp%d", number);
  const kvax::TaskOptions options{
      .name = name.c_str(), .priority = kPriority, .stack_size = kStackSize};
  return requests.create(queue_name.c_str(), kQueueLength) &&
         task.create<&Slot::run>(options, this);
}

void Slot::run() {
  for (;;) {
    const auto message = requests.receive();
    if (!message) continue;
    message->function(message->data, find_owner(message->owner).get());
    release(*this);
  }
}

Slot* make_dynamic_slot() {
  auto slot = kvax::try_make_unique<Slot>(/*dynamic=*/true);
  const uint8_t number = support->next_number;
  support->next_number = number == UINT8_MAX ? kStaticSlots : number + 1;
  if (!slot || !slot->start(number)) return nullptr;
  SlotUsage& usage = support->usage;
  usage.peak_dynamic = std::max(usage.peak_dynamic, ++usage.dynamic);
  return slot.release();
}

Slot* acquire() {
  if (!support->free_slots.get()) return nullptr;
  const ScopedLock lock(support->mutex);
  for (Slot& slot : support->static_slots) {
    if (!std::exchange(slot.busy, true)) return &slot;
  }
  Slot* slot = make_dynamic_slot();
  if (!slot) support->free_slots.put();
  return slot;
}

void delete_slots() {
  for (;;) {
    const auto slot = support->deletions.receive();
    if (!slot) continue;
    kvax::HeapDeleter{}(*slot);
    const ScopedLock lock(support->mutex);
    --support->usage.dynamic;
    support->free_slots.put();
  }
}

void run_calls() {
  for (;;) {
    auto message = support->calls.receive();
    if (!message) continue;
    message->result = message->handler(*message->call);
    support->answers.send(*message);
  }
}

bool start_slots() {
  if (!support->mutex.create("rmSuppMtx") ||
      !support->free_slots.create(nullptr, kMaxBusySlots, kMaxBusySlots) ||
      !support->deletions.create("rmSuppQDelete", kMaxBusySlots - kStaticSlots) ||
      !support->deletion_task.create<delete_slots>(kDeletionTask)) {
    return false;
  }
  for (uint8_t number = 0; Slot & slot : support->static_slots) slot.busy = !slot.start(number++);
  return true;
}

bool start_call_task() {
  return support->call_mutex.create("rmReqSuppMtx") &&
         support->calls.create("taskSupReq_Q", kQueueLength) &&
         support->answers.create("taskSupRBack_Q", kQueueLength) &&
         support->call_task.create<run_calls>(kCallTask);
}

}  // namespace

bool kvax_rm_support_init() {
  if (support) return true;
  support = kvax::try_make_unique<Support>().release();
  return support && start_slots() && start_call_task();
}

bool kvax_rm_support_post(const SlotMessage& message) {
  if (!support || !message.function || !find_owner(message.owner)) return false;
  Slot* slot = acquire();
  if (!slot) return false;
  if (find_owner(message.owner) && slot->requests.send(message)) return true;
  release(*slot);
  return false;
}

int32_t kvax_rm_support_call(int32_t (*handler)(Call&), Call& call) {
  if (!support || !support->call_task) return KVAX_REQIND_ERROR_DELIVERY;
  const ScopedLock lock(support->call_mutex);
  if (!lock) return KVAX_REQIND_ERROR_DELIVERY;
  const uint32_t serial = ++support->last_serial;
  if (!support->calls.send({handler, &call, serial})) return KVAX_REQIND_ERROR_DELIVERY;
  // The handler works on this stack, so being woken must not end the wait. An answer for another
  // is that of a caller who was terminated.
  for (;;) {
    const auto answer = support->answers.receive();
    if (answer && answer->serial == serial) return answer->result;
  }
}

SlotUsage slot_usage() { return support ? support->usage : SlotUsage{}; }

}  // namespace pondrix
