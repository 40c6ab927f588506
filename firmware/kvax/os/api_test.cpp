// The C calls, as a customer program makes them.
#include <cstring>

#include "kvax/hw_timer.h"
#include "kvax/os.h"
#include "kvax/os/attributes.h"
#include "kvax/os/latin1.h"
#include "kvax/os/queue.h"
#include "kvax/os/sync.h"
#include "kvax/os/testing.h"
#include "kvax/os/timer.h"
#include "support/module_test.h"

namespace kvax::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr uint32_t kUnknownItem = 99;
constexpr uint16_t kUrgent = support::kTestPriority - 10;

std::string_view tag_of(const void* record) { return {static_cast<const char*>(record), 4}; }
uintptr_t as_value(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
void do_nothing(void*) {}

template <typename... Items>
KVAX_OS_RESULT_E create_task(KVAX_OS_TASK_HANDLE* task, KVAX_OS_TASK_ENTRY entry, void* argument,
                             Items... items) {
  return with_attributes(
      kvax_os_taskSetAttrItem,
      [&](auto** attr) { return kvax_os_taskCreate(task, attr, entry, argument); }, items...);
}

uintptr_t task_item(KVAX_OS_TASK_HANDLE task, uint32_t item) {
  return item_of(kvax_os_taskGetItem, task, item);
}

using ItemLists = LeakCheckedTest;

TEST_F(ItemLists, TakePlainIntsAndAreConsumedByInit) {
  auto* attr = reinterpret_cast<KVAX_OS_SEM_ATTR_HANDLE>(1);  // A create must not look at it.
  constexpr uint32_t kCountWithHighBits = 0x100 + 5;
  ASSERT_EQ(
      kvax_os_sem_setAttrItem(&attr, kCountWithHighBits, KVAX_OS_ITEM_CREATE, KVAX_OS_ITEM_NAME,
                              KVAX_OS_SEM_TYPE, KVAX_OS_SEM_COUNT, KVAX_OS_SEM_PRIORITIZE, nullptr,
                              "Sem", KVAX_OS_SEM_BINARY, 1, UINTPTR_MAX ^ UINT32_MAX),
      KVAX_OS_SUCCESS);
  EXPECT_EQ(tag_of(attr), "S_AT");

  KVAX_OS_SEM_HANDLE sem;
  ASSERT_EQ(kvax_os_sem_init(&sem, &attr), KVAX_OS_SUCCESS);
  EXPECT_EQ(attr, nullptr);
  EXPECT_EQ(tag_of(sem), "SEMA");
  EXPECT_EQ(item_of(kvax_os_sem_getItem, sem, KVAX_OS_SEM_PRIORITIZE), 0u);
  EXPECT_EQ(kvax_os_sem_put(sem), KVAX_OS_CEILING_REACHED);
  EXPECT_EQ(item_of(kvax_os_sem_getItem, sem, KVAX_OS_SEM_COUNT), 1u);
  EXPECT_EQ(kvax_os_sem_deinit(sem), KVAX_OS_SUCCESS);
}

TEST_F(ItemLists, GoOnAfterAnUnknownItemExceptForTasks) {
  KVAX_OS_MTX_ATTR_HANDLE mutex_attr;
  KVAX_OS_MTX_HANDLE mutex;
  EXPECT_EQ(kvax_os_mtx_setAttrItem(&mutex_attr, 3, KVAX_OS_ITEM_CREATE, kUnknownItem,
                                    KVAX_OS_MTX_INHERIT, nullptr, 0, 1),
            KVAX_OS_INVALID);
  ASSERT_EQ(kvax_os_mtx_init(&mutex, &mutex_attr), KVAX_OS_SUCCESS);
  EXPECT_EQ(item_of(kvax_os_mtx_getItem, mutex, KVAX_OS_MTX_INHERIT), 1u);
  kvax_os_mtx_deinit(mutex);

  KVAX_OS_TASK_ATTR_HANDLE attr;
  EXPECT_EQ(kvax_os_taskSetAttrItem(&attr, 3, KVAX_OS_ITEM_CREATE, kUnknownItem,
                                    KVAX_OS_ITEM_DELETE, nullptr, 0, nullptr),
            KVAX_OS_INVALID);
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(kvax_os_taskSetAttrItem(&attr, 2, KVAX_OS_ITEM_DELETE, KVAX_OS_ITEM_NAME, nullptr, "x"),
            KVAX_OS_BAD_POINTER);
  EXPECT_EQ(attr, nullptr);
  EXPECT_EQ(kvax_os_taskSetAttrItem(&attr, 1, KVAX_OS_ITEM_NAME, "x"), KVAX_OS_BAD_POINTER);
}

using Objects = LeakCheckedTest;

TEST_F(Objects, RefuseNullAndOtherKinds) {
  Mutex mutex;
  ASSERT_TRUE(mutex.create("Mtx"));
  const auto calls_on = [](void* handle) {
    uintptr_t word = 0;
    return std::vector{kvax_os_taskResume(static_cast<KVAX_OS_TASK_HANDLE>(handle)),
                       kvax_os_taskWakeup(static_cast<KVAX_OS_TASK_HANDLE>(handle)),
                       kvax_os_sem_deinit(static_cast<KVAX_OS_SEM_HANDLE>(handle)),
                       kvax_os_ev_set(static_cast<KVAX_OS_EV_HANDLE>(handle), 1, 0),
                       kvax_os_q_rx(static_cast<KVAX_OS_Q_HANDLE>(handle), &word, 0),
                       kvax_os_tmr_start(static_cast<KVAX_OS_TMR_HANDLE>(handle))};
  };
  EXPECT_THAT(calls_on(nullptr), Each(KVAX_OS_BAD_POINTER));
  EXPECT_THAT(calls_on(mutex.handle()), Each(KVAX_OS_INVALID));

  auto* not_a_timer = reinterpret_cast<KVAX_HWTMR_HANDLE>(mutex.handle());
  EXPECT_EQ(kvax_hwTmr_deinit(nullptr), KVAX_HWTMR_BAD_POINTER);
  EXPECT_EQ(kvax_hwTmr_start(not_a_timer), KVAX_HWTMR_INVALID);
  EXPECT_EQ(kvax_hwTmr_setPeriodUs64(not_a_timer, 1), KVAX_HWTMR_BAD_OBJECT);
}

TEST_F(Objects, GiveTheirNamesAsPointersOrCopies) {
  const char* name = "Events";
  EventFlags flags;
  ASSERT_TRUE(flags.create(name));
  const auto copy = [&](uint32_t item, size_t length) {
    alignas(uintptr_t) char text[] = "#########";
    kvax_os_ev_getItem(flags.handle(), item, reinterpret_cast<uintptr_t*>(text), length);
    return std::string(text, sizeof text - 1);
  };
  EXPECT_EQ(item_of(kvax_os_ev_getItem, flags.handle(), KVAX_OS_ITEM_NAME), as_value(name));
  EXPECT_EQ(copy(KVAX_OS_ITEM_USER_NAME, 8), std::string("Events\0\0#", 9));
  EXPECT_EQ(kvax_os_ev_setItem(flags.handle(), KVAX_OS_ITEM_NAME, 0), KVAX_OS_INVALID);
  kvax_os_ev_setItem(flags.handle(), KVAX_OS_ITEM_USER_NAME, as_value("Shown"));
  EXPECT_EQ(copy(KVAX_OS_ITEM_USER_NAME, 5), "Shown####");
  EXPECT_EQ(copy(KVAX_OS_ITEM_NAME, 3), "Eve######");
}

TEST_F(Objects, OfMutexesAndQueuesLetOnlyTheirUserNameBeSet) {
  Mutex mutex;
  Queue<int> queue;
  ASSERT_TRUE(mutex.create("Mtx") && queue.create("Q", 1));
  EXPECT_EQ(kvax_os_mtx_setItem(mutex.handle(), KVAX_OS_ITEM_USER_NAME, as_value("M")),
            KVAX_OS_SUCCESS);
  EXPECT_EQ(item_of(kvax_os_mtx_getItem, mutex.handle(), KVAX_OS_ITEM_USER_NAME), as_value("M"));
  EXPECT_EQ(kvax_os_q_setItem(queue.handle(), KVAX_OS_ITEM_USER_NAME, as_value("Q2")),
            KVAX_OS_SUCCESS);
  EXPECT_EQ(item_of(kvax_os_q_getItem, queue.handle(), KVAX_OS_ITEM_USER_NAME), as_value("Q2"));
  for (const uint32_t item : {uint32_t{KVAX_OS_ITEM_NAME}, kUnknownItem}) {
    EXPECT_EQ(kvax_os_mtx_setItem(mutex.handle(), item, 0), KVAX_OS_INVALID) << item;
    EXPECT_EQ(kvax_os_q_setItem(queue.handle(), item, 0), KVAX_OS_INVALID) << item;
  }
}

// Each allocation of each kind gets its turn to be the one that fails.
TEST_F(Objects, FailCleanlyAtAnyDegreeOfExhaustion) {
  const auto outcomes = [](auto object, auto create) {
    std::vector<int> codes;
    for (size_t spare = 0; codes.empty() || codes.back() != 0; spare += kHeapAlignment) {
      const HeapHog hog(spare);
      const int code = create(object).code();
      if (codes.empty() || codes.back() != code) codes.push_back(code);
      EXPECT_EQ(static_cast<bool>(object), code == 0);
      object.reset();
    }
    return codes;
  };
  const auto no_memory_then_success = ElementsAre(KVAX_OS_NO_MEMORY, KVAX_OS_SUCCESS);
  EXPECT_THAT(outcomes(Mutex(), [](auto& it) { return it.create("M"); }), no_memory_then_success);
  EXPECT_THAT(outcomes(Queue<int>(), [](auto& it) { return it.create("Q", 20); }),
              no_memory_then_success);
  EXPECT_THAT(outcomes(Task(), [](auto& it) { return it.create(above_test(), do_nothing, &it); }),
              no_memory_then_success);
  EXPECT_THAT(outcomes(Timer(), [](auto& it) { return it.create({}, nullptr, nullptr); }),
              ElementsAre(KVAX_OS_NO_MEMORY, KVAX_OS_TIMER_REFUSED, KVAX_OS_SUCCESS));
}

using Tasks = LeakCheckedTest;

TEST_F(Tasks, AccountForTheirStacks) {
  static uint8_t area[32768];
  const struct {
    uint8_t* buffer;
    uint32_t size;
    KVAX_OS_RESULT_E result;
    uint32_t kernel_stack;
  } cases[] = {
      {nullptr, 0, KVAX_OS_SUCCESS, 1024},    {nullptr, 1055, KVAX_OS_BAD_SIZE},
      {nullptr, 1056, KVAX_OS_SUCCESS, 1056}, {nullptr, UINT32_MAX, KVAX_OS_NO_MEMORY},
      {area, 32768, KVAX_OS_SUCCESS, 32452},  {area, 0, KVAX_OS_BAD_SIZE},
      {area + 1, 1056, KVAX_OS_SUCCESS, 740},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.size);
    KVAX_OS_TASK_HANDLE task;
    ASSERT_EQ(create_task(&task, do_nothing, nullptr, Item(KVAX_OS_TASK_STACK, each.buffer),
                          Item(KVAX_OS_TASK_STACK_SIZE, each.size)),
              each.result);
    if (each.result != KVAX_OS_SUCCESS) continue;
    EXPECT_EQ(task_item(task, KVAX_OS_TASK_STACK_SIZE), each.kernel_stack);
    EXPECT_EQ(task_item(task, KVAX_OS_TASK_STATE), KVAX_OS_TASK_SUSPENDED);
    EXPECT_EQ(kvax_os_taskDelete(task), KVAX_OS_DELETE_REFUSED);
    kvax_os_taskTerminate(task);
    EXPECT_EQ(kvax_os_taskDelete(task), KVAX_OS_SUCCESS);
    if (each.buffer) {
      EXPECT_EQ(kvax_os_taskResume(task), KVAX_OS_INVALID);
    }
  }
}

TEST_F(Tasks, KnowTheirHandleWhenTheyStartAtOnce) {
  static KVAX_OS_TASK_HANDLE task;
  bool knew = false;
  const auto entry = [](void* out) { *static_cast<bool*>(out) = task == kvax_os_taskGetId(); };
  ASSERT_EQ(create_task(&task, entry, &knew, Item(KVAX_OS_TASK_AUTO_START, true)), KVAX_OS_SUCCESS);
  EXPECT_TRUE(knew);
  EXPECT_EQ(task_item(task, KVAX_OS_TASK_AUTO_START), 1u);
  EXPECT_EQ(task_item(task, KVAX_OS_TASK_STATE), KVAX_OS_TASK_FINISHED);
  kvax_os_taskDelete(task);
}

TEST_F(Tasks, PassOnTheKernelsRefusals) {
  KVAX_OS_TASK_HANDLE task;
  EXPECT_EQ(create_task(&task, do_nothing, nullptr, Item(KVAX_OS_TASK_PRIORITY, 256)),
            KVAX_OS_BAD_PRIORITY);
  EXPECT_EQ(task, nullptr);

  task = kvax_os_taskGetId();
  EXPECT_EQ(kvax_os_taskSetItem(task, KVAX_OS_TASK_PRIORITY, 0x10001), KVAX_OS_BAD_PRIORITY);
  EXPECT_EQ(kvax_os_taskSetItem(task, KVAX_OS_TASK_PRIORITY, kUrgent), KVAX_OS_SUCCESS);
  EXPECT_EQ(kvax_os_taskSetItem(task, KVAX_OS_TASK_THRESHOLD, kUrgent + 1), KVAX_OS_BAD_THRESHOLD);
  EXPECT_EQ(kvax_os_taskSetItem(task, KVAX_OS_TASK_STACK_SIZE, 2048), KVAX_OS_INVALID);
  EXPECT_EQ(task_item(task, KVAX_OS_TASK_PRIORITY), kUrgent);
}

TEST_F(Tasks, CanBeTerminatedWhileBlockedAndRestarted) {
  Semaphore sem;
  Task task;
  std::string steps;
  const auto body = [&] {
    steps += "start ";
    sem.get();
    steps += "end";
  };
  ASSERT_TRUE(sem.create("Sem") && task.create(above_test(), body));
  EXPECT_EQ(item_of(kvax_os_sem_getItem, sem.handle(), KVAX_OS_SEM_FIRST_WAITER),
            as_value(task.handle()));
  EXPECT_FALSE(task.restart());
  EXPECT_TRUE(task.terminate());
  EXPECT_EQ(item_of(kvax_os_sem_getItem, sem.handle(), KVAX_OS_SEM_WAITERS), 0u);
  EXPECT_TRUE(task.restart() && task.alive());
  sem.put();
  EXPECT_EQ(steps, "start start end");
  EXPECT_FALSE(task.alive());
}

TEST_F(Tasks, AreWokenFromSleepsAndWaits) {
  Semaphore sem;
  Task task;
  std::vector<KVAX_OS_RESULT_E> results;
  const auto body = [&] {
    results = {kvax_os_taskSleep(UINT32_MAX), sem.get().code(), kvax_os_taskSleep(5)};
  };
  ASSERT_TRUE(sem.create("Sem") && task.create(above_test(), body));
  constexpr uint32_t kBeyond32BitsOfMicroseconds = 2 * 60 * 60 * 100;
  const uint64_t start = uptime_ms();
  kvax_os_taskSleep(kBeyond32BitsOfMicroseconds);
  EXPECT_EQ(uptime_ms() - start, kBeyond32BitsOfMicroseconds * 10);

  EXPECT_TRUE(task.wake() && task.wake());
  kvax_os_taskSleep(6);
  EXPECT_THAT(results, ElementsAre(KVAX_OS_WAIT_ABORTED, KVAX_OS_WAIT_ABORTED, KVAX_OS_SUCCESS));
  EXPECT_EQ(task.wake().code(), KVAX_OS_NOT_WAITING);
}

TEST_F(Tasks, AYieldLetsATaskOfTheSamePriorityRun) {
  bool ran = false;
  Task peer;
  auto body = [&] { ran = true; };
  ASSERT_TRUE(peer.create(above_test(0), body));
  EXPECT_FALSE(ran);
  EXPECT_EQ(kvax_os_taskYield(), KVAX_OS_SUCCESS);
  EXPECT_TRUE(ran);
}

TEST(Kernel, TicksCanBeSetAndInterruptsReportTheirFormerState) {
  const uint32_t ticks = kvax_os_getSysTicks();
  kvax_os_setSysTicks(ticks + 1000);
  EXPECT_EQ(kvax_os_getSysTicks(), ticks + 1000);
  kvax_os_setSysTicks(ticks);

  EXPECT_EQ(kvax_os_interruptControl(0), 1u);
  EXPECT_EQ(kvax_os_interruptControl(0), 0u);
  EXPECT_EQ(kvax_os_interruptControl(7), 0u) << "any other value enables";
  EXPECT_EQ(kvax_os_interruptControl(1), 1u);
}

TEST_F(Tasks, AloneHaveALastError) {
  kvax_os_lastErrSet(5, 77);
  uint32_t origin = 1;
  uint32_t code = 1;
  const auto not_a_task = [&] {
    EXPECT_EQ(kvax_os_taskGetId(), nullptr);
    EXPECT_EQ(kvax_os_lastErrGet(&origin, &code), KVAX_OS_INVALID);
  };
  platform::host::spawn("Plain", kUrgent, not_a_task);
  sleep_ms(1);
  EXPECT_EQ(origin | code, 0u);

  EXPECT_EQ(kvax_os_malloc(KVAX_OS_MEM_DEFAULT_SIZE), nullptr);
  EXPECT_EQ(kvax_os_lastErrGet(&origin, &code), KVAX_OS_SUCCESS);
  EXPECT_EQ(origin, 5u);
  EXPECT_EQ(code, KVAX_OS_NO_MEMORY);
}

using Memory = LeakCheckedTest;

TEST_F(Memory, ReallocKeepsTheContentsEvenWhenItFails) {
  auto* block = static_cast<char*>(kvax_os_realloc(nullptr, 3));
  std::memcpy(block, "abc", 3);  // NOLINT(bugprone-not-null-terminated-result): bytes, not text
  EXPECT_EQ(kvax_os_realloc(block, KVAX_OS_MEM_DEFAULT_SIZE), nullptr);
  block = static_cast<char*>(kvax_os_realloc(block, 5));
  EXPECT_EQ(std::string(block, 5), std::string("abc\0\0", 5));
  block = static_cast<char*>(kvax_os_realloc(block, 2));
  EXPECT_EQ(std::string(block, 2), "ab");
  EXPECT_EQ(kvax_os_free(block), KVAX_OS_SUCCESS);
  EXPECT_EQ(kvax_os_free(block), KVAX_OS_BAD_POINTER);
}

TEST(OsHeap, CanBeMadeAnewWithAnotherSize) {
  constexpr size_t kUpdateSize = 512000;
  EXPECT_EQ(kvax_os_memInit(kUpdateSize), KVAX_OS_SUCCESS);
  EXPECT_EQ(heap_usage().size, KVAX_OS_MEM_DEFAULT_SIZE);

  ASSERT_EQ(kvax_os_memDeinit(), KVAX_OS_SUCCESS);
  EXPECT_EQ(kvax_os_malloc(1), nullptr);
  EXPECT_EQ(kvax_os_memInit(SIZE_MAX), KVAX_OS_NO_MEMORY);
  ASSERT_EQ(kvax_os_memInit(kUpdateSize), KVAX_OS_SUCCESS);

  kvax_os_free(kvax_os_malloc(kUpdateSize / 2));
  EXPECT_LT(heap_usage().least_available, kUpdateSize / 2);
  uintptr_t value = 0;
  kvax_os_memInfo(KVAX_OS_MEM_AVAILABLE, &value);
  EXPECT_NEAR(value, kUpdateSize, 64);
  kvax_os_memInfo(KVAX_OS_MEM_POOL_SIZE, &value);
  EXPECT_EQ(value, KVAX_OS_MEM_DEFAULT_SIZE);
  EXPECT_EQ(kvax_os_memInfo(kUnknownItem, &value), KVAX_OS_INVALID);
}

using Sync = LeakCheckedTest;

TEST_F(Sync, APrioritizingSemaphoreServesTheMostUrgentWaiter) {
  Semaphore sem;
  Task first, urgent;
  const auto wait = [&] { sem.get(); };
  ASSERT_TRUE(sem.create("Sem") && first.create(above_test(1), wait) &&
              urgent.create(above_test(2), wait));
  kvax_os_sem_setItem(sem.handle(), KVAX_OS_SEM_PRIORITIZE, true);
  sem.put();
  EXPECT_TRUE(first.alive());
  EXPECT_FALSE(urgent.alive());
}

// Waiters queue as they come until the most urgent is moved to the front.
TEST_F(Sync, EachKindCanPutItsMostUrgentWaiterFirst) {
  Semaphore sem;
  Mutex mutex;
  Queue<int> queue;
  ASSERT_TRUE(sem.create("Sem") && mutex.create("Mtx", false) && queue.create("Q", 1));
  ScopedLock lock(mutex);
  const auto check = [](auto wait, auto first_waiter, auto prioritize, auto release) {
    Task first, urgent;
    ASSERT_TRUE(first.create(above_test(1), wait) && urgent.create(above_test(2), wait));
    EXPECT_EQ(first_waiter(), as_value(first.handle()));
    EXPECT_EQ(prioritize(), KVAX_OS_SUCCESS);
    EXPECT_EQ(first_waiter(), as_value(urgent.handle()));
    release();
    EXPECT_FALSE(first.alive() || urgent.alive());
  };
  check([&] { sem.get(); },
        [&] { return item_of(kvax_os_sem_getItem, sem.handle(), KVAX_OS_SEM_FIRST_WAITER); },
        [&] { return kvax_os_sem_prioritize(sem.handle()); },
        [&] {
          sem.put();
          sem.put();
        });
  check([&] { const ScopedLock held(mutex); },
        [&] { return item_of(kvax_os_mtx_getItem, mutex.handle(), KVAX_OS_MTX_FIRST_WAITER); },
        [&] { return kvax_os_mtx_prioritize(mutex.handle()); }, [&] { lock.unlock(); });
  check([&] { queue.receive(); },
        [&] { return item_of(kvax_os_q_getItem, queue.handle(), KVAX_OS_Q_FIRST_WAITER); },
        [&] { return kvax_os_q_prioritize(queue.handle()); },
        [&] {
          queue.send(1);
          queue.send(2);
        });
  EXPECT_EQ(kvax_os_q_prioritize(nullptr), KVAX_OS_BAD_POINTER);
}

TEST_F(Sync, AMutexLendsItsOwnerThePriorityOfAWaiter) {
  for (const bool inherit : {true, false}) {
    Mutex mutex;
    Task waiter, middle;
    std::string order;
    const auto contend = [&] { order += ScopedLock(mutex) ? "waiter " : "failed "; };
    const auto intrude = [&] { order += "middle "; };
    ASSERT_TRUE(mutex.create("Mtx", inherit));
    ScopedLock lock(mutex);
    ASSERT_TRUE(waiter.create(above_test(2), contend) && middle.create(above_test(1), intrude));
    EXPECT_EQ(item_of(kvax_os_mtx_getItem, mutex.handle(), KVAX_OS_MTX_OWNER),
              as_value(kvax_os_taskGetId()));
    lock.unlock();
    EXPECT_EQ(order, inherit ? "waiter middle " : "middle waiter ");
  }
}

TEST_F(Sync, QueueAreasAreAlignedAndNeverOverrun) {
  alignas(uint32_t) uint8_t area[40];
  const struct {
    uint8_t* start;
    uint32_t size;
    uint32_t words;
    KVAX_OS_RESULT_E result;
    uint32_t slots;
  } cases[] = {
      {area, 32, 2, KVAX_OS_SUCCESS, 4},
      {area + 2, 32, 2, KVAX_OS_SUCCESS, 3},
      {area + 2, 8, 6, KVAX_OS_BAD_SIZE},
      {area + 1, 1, 1, KVAX_OS_BAD_SIZE},
      {nullptr, 0, 1, KVAX_OS_INVALID},
      {nullptr, 16, 0, KVAX_OS_BAD_SIZE},
      {nullptr, 16, 0x40000001, KVAX_OS_BAD_SIZE},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(&each - cases);
    KVAX_OS_Q_HANDLE queue;
    EXPECT_EQ(from_items(kvax_os_q_setAttrItem, kvax_os_q_init, Item(KVAX_OS_Q_AREA, each.start),
                         Item(KVAX_OS_Q_AREA_SIZE, each.size),
                         Item(KVAX_OS_Q_MESSAGE_WORDS, each.words))(&queue),
              each.result);
    EXPECT_EQ(item_of(kvax_os_q_getItem, queue, KVAX_OS_Q_FREE_SLOTS), each.slots);
    kvax_os_q_deinit(queue);
  }
}

TEST(Conversions, MillisecondsRoundUpToTicks) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0}, {1, 1}, {9, 1}, {10, 2}, {1000, 101}, {6000, 601}, {UINT32_MAX, 429496737}};
  for (const auto& [ms, ticks] : cases) EXPECT_EQ(kvax_os_ms2Ticks(ms), ticks) << ms;
}

TEST(Conversions, OnlyLettersWithACapitalChangeCase) {
  std::string text = "az`{Z\xE0\xFE\xDF\xF7\xFF";
  for (char& each : text) each = static_cast<char>(kvax_toupper_latin1(static_cast<uint8_t>(each)));
  EXPECT_EQ(text, "AZ`{Z\xC0\xDE\xDF\xF7\xFF");
}

}  // namespace
}  // namespace kvax::testing
