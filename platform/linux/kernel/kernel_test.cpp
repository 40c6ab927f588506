/*
 * Checks the kernel through its public calls: threads of chosen priorities record what they do,
 * and the expected record fixes who ran when. A spawned thread that outranks the test runs until
 * it waits, so it is already blocked when spawn() returns, while a kLow one gets its turn when the
 * test sleeps. Outside the Clock test time is simulated, which is why exact times can be compared.
 */
#include "platform/kernel.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "support/module_test.h"

namespace platform {
namespace {

using host::spawn;
using testing::ElementsAre;

// The tests themselves run at priority 100.
constexpr Priority kHigh = 50;
constexpr Priority kMiddle = 70;
constexpr Priority kLow = 150;

// One microsecond is enough, because simulated time reaches the deadline once no other thread is
// ready.
void settle() { sleep_us(1); }

TEST(Scheduler, AHigherPriorityPreemptsUnlessThresholdOrLockForbids) {
  std::string order;
  Semaphore go;
  spawn("high", kHigh, [&] {
    while (go.get(kWaitForever) == Status::kOk) order += 'H';
  });
  spawn("low", kLow, [&] { order += 'L'; });

  go.put();
  order += '1';
  // The test now ranks 50 like "high", and among equals the one already running goes on, so '2'
  // comes before the next 'H'.
  Thread::current()->set_threshold(kHigh);
  go.put();
  order += '2';
  // Rank 51 loses to 50, so the thread that put() woke runs within this call.
  Thread::current()->set_threshold(kHigh + 1);
  {
    const InterruptLock lock;
    go.put();
    order += '3';
  }
  settle();
  EXPECT_EQ(order, "H12H3HL");
}

TEST(Scheduler, EqualsShareTheProcessorOnlyByYieldOrTimeSlice) {
  bool other_ran = false;
  Semaphore empty;
  spawn("equal", 100, [&] {
    for (;; yield()) other_ran = true;
  });
  while (uptime_ms() < 100) empty.get(kNoWait);
  EXPECT_FALSE(other_ran);

  // Polling moves simulated time, as calls beyond the free ones are charged. Two ticks make 20 ms,
  // hence about 120 below.
  Thread::current()->set_time_slice(2);
  while (!other_ran) empty.get(kNoWait);
  EXPECT_NEAR(uptime_ms(), 120, 3);
}

TEST(Mutex, PriorityIsInheritedAlongAChainAndGivenBack) {
  std::string order;
  Mutex outer;
  Mutex inner;
  inner.lock();
  spawn("link", 90, [&] {
    outer.lock();
    inner.lock();
    inner.unlock();
    outer.unlock();
    order += 'l';
  });
  // Waiting for `outer` raises "link" from 90 to 50 and, through `inner`, the test from 100 to 50.
  // So "middle" at 70 cannot run before '1'.
  spawn("high", kHigh, [&] {
    outer.lock();
    order += 'H';
    outer.unlock();
  });
  spawn("middle", kMiddle, [&] { order += 'M'; });
  order += '1';
  // The test drops back to 100 and "link" runs at 50 until it releases `outer`. At 90 again, it
  // comes after 'H' and 'M'.
  inner.unlock();
  EXPECT_EQ(order, "1HMl");
  EXPECT_EQ(inner.unlock(), Status::kNotOwner);
}

TEST(Thread, TerminatedInAWaitItLeavesTheListFreesItsMutexAndCanStartAgain) {
  int starts = 0;
  Mutex mutex;
  Semaphore never;
  Thread* thread = spawn("victim", kHigh, [&] {
    ++starts;
    mutex.lock();
    never.get(100);
  });
  EXPECT_EQ(Thread::destroy(thread), Status::kStillAlive);
  thread->terminate();
  EXPECT_EQ(never.waiter_count(), 0u);
  EXPECT_EQ(mutex.owner(), nullptr);

  thread->reset();
  thread->resume();
  EXPECT_EQ(starts, 2);
  sleep_us(2 * kMicrosPerSecond);
  EXPECT_EQ(thread->state(), ThreadState::kFinished);
  EXPECT_EQ(Thread::destroy(thread), Status::kOk);
}

TEST(Thread, AWaitEndsByTimeOutAbortOrDeletionAndSuspensionOutlastsIt) {
  std::vector<Status> results;
  auto semaphore = std::make_unique<Semaphore>();
  // The thread needs this reference, because reset() clears the pointer before it destroys the
  // semaphore.
  Semaphore& waited_on = *semaphore;
  Thread* thread = spawn("waiter", kHigh, [&] {
    for (const Ticks timeout : {Ticks{5}, kWaitForever, kWaitForever, kWaitForever}) {
      results.push_back(waited_on.get(timeout));
    }
  });
  sleep_us(50 * kMicrosPerMs);
  thread->abort_wait();
  thread->suspend();
  semaphore->put();
  EXPECT_EQ(thread->state(), ThreadState::kSuspended);
  thread->resume();
  semaphore.reset();
  EXPECT_THAT(results,
              ElementsAre(Status::kNoUnits, Status::kAborted, Status::kOk, Status::kDeleted));
}

TEST(Queue, KeepsOrderThroughWaitingSendersAndFrontSends) {
  uint8_t area[2];
  Queue queue(1, area);
  spawn("sender", kHigh, [&] {
    // 'a' and 'b' fill both slots. The first receive() lets 'c' in ahead of 'b', the second lets
    // 'd' in at the back.
    for (const char message : {'a', 'b', 'c', 'd'})
      queue.send(&message, kWaitForever, message == 'c');
  });
  std::string received;
  for (char message; queue.receive(&message, kNoWait) == Status::kOk;) received += message;
  EXPECT_EQ(received, "acbd");
}

TEST(EventFlags, OneSetServesEveryWaiterBeforeFlagsAreCleared) {
  EventFlags flags;
  int woken = 0;
  for (const uint32_t option : {EventFlags::kAny | EventFlags::kClear, EventFlags::kAll}) {
    spawn("waiter", kHigh, [&, option] {
      uint32_t actual = 0;
      woken += flags.get(0b11, option, &actual, 10) == Status::kOk && actual == 0b111;
    });
  }
  flags.set(0b111);
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(flags.flags(), 0b100u);
}

TEST(BytePool, RandomUseNeverOverlapsAndEndsInOneFragment) {
  std::vector<uint8_t> memory(32 * 1024 + 5);
  // The offset misaligns the memory, so the pool must find aligned addresses itself.
  BytePool pool{std::span(memory).subspan(3)};
  const size_t empty = pool.available();
  std::vector<std::span<uint8_t>> blocks;
  std::minstd_rand random(1);
  const auto release = [&](size_t index) {
    const std::span<uint8_t> block = blocks[index];
    // The fill byte depends on the block's size, so a write from an overlapping block of another
    // size shows up here.
    EXPECT_EQ(std::count(block.begin(), block.end(), block.size() % 251), std::ssize(block));
    EXPECT_EQ(pool.release(block.data()), Status::kOk);
    EXPECT_EQ(pool.release(block.data()), Status::kBadPointer);
    blocks.erase(blocks.begin() + index);
  };

  for (int round = 0; round < 3000; ++round) {
    const size_t size = 1 + random() % 900;
    void* block = nullptr;
    while (pool.allocate(size, &block) == Status::kNoMemory) release(random() % blocks.size());
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % BytePool::kAlignment, 0u);
    ASSERT_EQ(pool.block_size(block), size);
    std::memset(block, size % 251, size);
    blocks.emplace_back(static_cast<uint8_t*>(block), size);
  }
  while (!blocks.empty()) release(0);
  EXPECT_EQ(pool.available(), empty);
  EXPECT_EQ(pool.free_fragments(), 1u);
}

TEST(Timer, ExpiresInOrderAndNotAfterAStopEvenBehindAWaitingCallback) {
  static std::vector<uint64_t> fired;
  const auto record = [](void*) { fired.push_back(uptime_ms()); };
  Timer late(record, nullptr), early(record, nullptr), held_up(record, nullptr);
  Timer slow([](void*) { sleep_us(100 * kMicrosPerMs); }, nullptr);
  late.start(5 * kMicrosPerMs);
  late.start(30 * kMicrosPerMs);
  early.start(10 * kMicrosPerMs);
  // This callback sleeps from 40 to 140 ms, so `held_up`, due at 50, is still pending when it is
  // stopped at 60.
  slow.start(40 * kMicrosPerMs);
  held_up.start(50 * kMicrosPerMs);

  sleep_us(60 * kMicrosPerMs);
  held_up.stop();
  sleep_us(kMicrosPerSecond);
  EXPECT_THAT(fired, ElementsAre(10, 30));
}

TEST(HostInput, ParksOnlyTheThreadThatWaitsForIt) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(host::wait_for_fd(ends[0], POLLIN, kMicrosPerSecond));
  spawn("writer", kLow, [&] {
    sleep_us(kMicrosPerSecond);
    EXPECT_EQ(write(ends[1], "x", 1), 1);
  });
  // The writer's sleep ends at 2 s, and its input ends this wait there, long before the time-out
  // at 61 s.
  EXPECT_TRUE(host::wait_for_fd(ends[0], POLLIN, 60 * kMicrosPerSecond));
  EXPECT_EQ(uptime_ms(), 2000u);
}

TEST(Clock, ASpeedUpShortensWaitsButDoesNotMultiplyAStall) {
  using namespace std::chrono;
  host::set_clock_speed(10'000);
  const auto start = steady_clock::now();
  sleep_us(1000 * kMicrosPerSecond);
  EXPECT_GE(steady_clock::now() - start, 90ms);

  const uint64_t before = uptime_ms();
  // Sped up, these 50 ms would count as 500 s, but one look at the clock adds at most 2 ms.
  usleep(50'000);
  EXPECT_LT(uptime_ms() - before, 10u);
}

}  // namespace
}  // namespace platform
