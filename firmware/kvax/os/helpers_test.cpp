// The owning classes and the containers.
#include <array>

#include "kvax/os/queue.h"
#include "kvax/os/string.h"
#include "kvax/os/sync.h"
#include "kvax/os/testing.h"
#include "kvax/os/vector.h"
#include "support/module_test.h"
#include "util/scope_exit.h"

namespace kvax::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Pointee;

using Owners = LeakCheckedTest;

TEST_F(Owners, EmptyOnesFailAndDeletedOnesReleaseTheirWaiters) {
  static constinit Semaphore sem;
  EXPECT_EQ(sem.get().code(), KVAX_OS_BAD_POINTER);
  EXPECT_FALSE(ScopedLock(Mutex()));

  Task task;
  OsResult result = KVAX_OS_SUCCESS;
  const auto wait = [&] { result = sem.get(); };
  ASSERT_TRUE(sem.create_binary("Sem") && task.create(above_test(), wait));
  Semaphore moved = std::move(sem);
  EXPECT_TRUE(task.alive());
  moved.reset();
  EXPECT_EQ(result.code(), KVAX_OS_DELETED);
}

TEST_F(Owners, ATaskFindsItsOwnerFilledAndEndsWithIt) {
  struct Worker {
    void run() {
      for (; task.is_current(); sleep_ticks(Ticks{1})) ++*rounds;
    }
    int* rounds;
    Task task;
  };
  int rounds = 0;
  {
    Worker worker{&rounds};
    ASSERT_TRUE(worker.task.create<&Worker::run>(above_test(), &worker));
    EXPECT_EQ(rounds, 1);
  }
  sleep_ms(100);
  EXPECT_EQ(rounds, 1);
}

TEST_F(Owners, QueuesCarryMessagesOfAnySize) {
  using Odd = std::array<char, 3>;
  Queue<Odd> odd;
  ASSERT_TRUE(odd.create("Odd", 2));
  EXPECT_TRUE(odd.send({'a', 'b', 'c'}) && odd.send_to_front({'x', 'y', 'z'}));
  EXPECT_EQ(odd.send({}).code(), KVAX_OS_QUEUE_FULL);
  EXPECT_EQ(odd.receive(), (Odd{'x', 'y', 'z'}));
  EXPECT_EQ(odd.size(), 1u);
  odd.clear();
  EXPECT_EQ(odd.receive(Ticks{3}), std::nullopt);

  using Pointers = std::array<const void*, 40>;
  Queue<Pointers> wide;
  Pointers message;
  message.fill(&wide);
  ASSERT_TRUE(wide.create("Wide", 1) && wide.send(message));
  EXPECT_EQ(wide.receive(), message);
}

TEST_F(Owners, EventFlagsGiveAndClearOnlyWhatWasWanted) {
  EventFlags flags;
  ASSERT_TRUE(flags.create("Flags") && flags.set(0b1101));
  EXPECT_EQ(flags.wait(0b0011, kNoWait, KVAX_OS_EV_GET_ALL), std::nullopt);
  EXPECT_EQ(flags.wait(0b0011), 0b0001u);
  flags.clear(0b1000);
  EXPECT_EQ(flags.flags(), 0b0100u);
}

TEST(ScopeExit, RunsUnlessDismissed) {
  std::string ran;
  {
    const util::ScopeExit kept([&] { ran += "kept"; });
    util::ScopeExit dismissed([&] { ran += "dismissed"; });
    dismissed.dismiss();
    EXPECT_EQ(ran, "");
  }
  EXPECT_EQ(ran, "kept");
}

using Containers = LeakCheckedTest;

TEST_F(Containers, AnObjectIsFreedThroughAnyOfItsBases) {
  struct First {
    virtual ~First() = default;
  };
  struct Second {
    virtual ~Second() = default;
  };
  struct Both : First, Second {
    UniquePtr<int> member = try_make_unique<int>(1);
  };
  const UniquePtr<Second> object = try_make_unique<Both>();
  EXPECT_NE(object, nullptr);
}

TEST_F(Containers, ASharedObjectLastsUntilItsLastOwnerGoes) {
  SharedPtr<String> first = try_make_shared<String>();
  ASSERT_TRUE(first && first->assign("kept"));
  const SharedPtr<String> second = first;
  first = nullptr;
  EXPECT_EQ(second->view(), "kept");
}

TEST_F(Containers, AVectorMovesAndDestroysItsElements) {
  Vector<UniquePtr<int>> numbers;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(numbers.push_back(try_make_unique<int>(i)));
  ASSERT_TRUE(numbers.insert(numbers.begin() + 1, try_make_unique<int>(9)));
  EXPECT_EQ(numbers.erase_if([](const auto& number) { return *number % 2 == 0; }), 3u);
  numbers.erase(numbers.find_if([](const auto& number) { return *number == 3; }));
  EXPECT_THAT(numbers, ElementsAre(Pointee(9), Pointee(1), Pointee(5)));
}

TEST_F(Containers, GrowFromTheirOwnContents) {
  Vector<int> numbers;
  String text;
  ASSERT_TRUE(numbers.push_back(7) && text.assign("ab"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(numbers.push_back(numbers.front()) && numbers.append(numbers) && text.append(text));
  }
  EXPECT_EQ(numbers.size(), 22u);
  EXPECT_THAT(numbers, Each(7));
  text.truncate(13);
  ASSERT_TRUE(text.assign(text.view().substr(9)) && text.appendf("-%03d", 5) && text.append('!'));
  EXPECT_STREQ(text.c_str(), "baba-005!");
}

TEST_F(Containers, StayAsTheyWereWithoutMemory) {
  Vector<int> numbers;
  String text;
  Buffer buffer;
  ASSERT_TRUE(numbers.push_back(1) && text.assign("old") && buffer.assign(util::as_bytes("old")));
  EXPECT_FALSE(numbers.resize(SIZE_MAX / 2) || numbers.reserve(SIZE_MAX / sizeof(int) + 2));

  const HeapHog hog;
  EXPECT_FALSE(try_make_unique<int>() || try_make_shared<int>());
  EXPECT_FALSE(numbers.push_back(2) || numbers.insert(numbers.begin(), 2) || buffer.allocate(1));
  EXPECT_FALSE(text.assign("new") || text.append('x') || text.appendf("%d", 1));
  EXPECT_THAT(numbers, ElementsAre(1));
  EXPECT_EQ(text.view(), "old");
  EXPECT_EQ(util::as_text(buffer), "old");
}

TEST_F(Containers, AVectorDoesWithoutSpareRoomWhenMemoryIsShort) {
  Vector<uint8_t> bytes;
  ASSERT_TRUE(bytes.resize(1000));
  const HeapHog hog(1200);
  EXPECT_TRUE(bytes.push_back(1));
}

}  // namespace
}  // namespace kvax::testing
