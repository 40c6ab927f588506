#include "kvax/list/list.h"

#include <functional>

#include "kvax/list/handle_table.h"
#include "kvax/os/testing.h"
#include "support/module_test.h"

namespace kvax::testing {
namespace {

// The elements are the letters of one text, so their addresses sort as they do.
char letters[] = "abcdef";
void* letter(char name) { return &letters[name - 'a']; }
char name_of(const void* element) { return *static_cast<const char*>(element); }

std::string freed;
constexpr kvaxListOps kNotingOps{.free = [](void* element) { freed += name_of(element); }};

class List : public LeakCheckedTest {
 protected:
  void TearDown() override {
    kvaxList_delete(&list_);
    LeakCheckedTest::TearDown();
  }

  void fill(uint16_t flags, std::string_view names, const kvaxListOps* ops = nullptr) {
    list_ = kvaxList_create(flags, ops);
    for (const char name : names) ASSERT_GE(kvaxList_add(list_, letter(name)), 0);
  }

  // Also checks the backward links.
  std::string contents() const {
    std::string forward, backward;
    for (auto* node = list_->head; node; node = node->next) forward += name_of(node->element);
    for (auto* node = list_->tail; node; node = node->previous) {
      backward.insert(0, 1, name_of(node->element));
    }
    EXPECT_EQ(forward, backward);
    return forward;
  }

  kvaxList* list_ = nullptr;
};

TEST_F(List, InsertsAndTakesByPosition) {
  fill(0, "ab");
  EXPECT_EQ(kvaxList_insertAt(list_, letter('c'), 0), 0);
  EXPECT_EQ(kvaxList_insertAt(list_, letter('d'), 3), 3);
  EXPECT_EQ(list_->status, kvaxListStatus::kOk);
  EXPECT_EQ(kvaxList_insertAt(list_, letter('e'), 10), KVAX_LIST_NO_POSITION);
  EXPECT_EQ(list_->status, kvaxListStatus::kOutOfRange);
  EXPECT_EQ(contents(), "cabde");

  EXPECT_EQ(kvaxList_getAt(list_, -1), nullptr);
  EXPECT_EQ(kvaxList_takeAt(list_, 5), nullptr);
  EXPECT_EQ(kvaxList_takeAt(list_, 4), letter('e'));
  EXPECT_EQ(kvaxList_removeAt(list_, 0), 3);
  EXPECT_EQ(kvaxList_removeAt(list_, 1), 2);
  EXPECT_EQ(contents(), "ad");
}

TEST_F(List, KeepsOrderAndUniqueness) {
  fill(KVAX_LIST_SORTED | KVAX_LIST_UNIQUE, "dafb");
  EXPECT_EQ(kvaxList_add(list_, letter('c')), 2);
  EXPECT_EQ(kvaxList_add(list_, letter('c')), KVAX_LIST_DUPLICATE);
  EXPECT_EQ(list_->status, kvaxListStatus::kDuplicate);
  EXPECT_EQ(contents(), "abcdf");
}

TEST_F(List, SearchesByKeyOrPointerAndKeepsItsCallbacksToItself) {
  const kvaxListOps ops{.compare = kvaxList_compareFirstCharacter};
  fill(KVAX_LIST_SORTED, "cab", &ops);
  void* found = nullptr;
  EXPECT_EQ(kvaxList_find(list_, "bee", &found), 1);
  EXPECT_EQ(found, letter('b'));
  EXPECT_EQ(kvaxList_find(list_, "zed", &found), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(kvaxList_indexOfPtr(list_, "bee"), KVAX_LIST_NO_POSITION);
  EXPECT_EQ(kvaxList_indexOfPtr(list_, letter('c')), 2);

  kvaxList* other = kvaxList_create(0, &ops);
  kvaxList_setOps(other, nullptr, nullptr);
  EXPECT_EQ(kvaxList_indexOf(list_, "bee"), 1);
  kvaxListCompare compare = nullptr;
  kvaxListFree free = kNotingOps.free;
  kvaxList_getOps(list_, &compare, &free);
  EXPECT_EQ(compare, &kvaxList_compareFirstCharacter);
  EXPECT_EQ(free, nullptr);
  kvaxList_getOps(other, &compare, nullptr);
  EXPECT_EQ(compare, nullptr);
  kvaxList_delete(&other);
  compare = kvaxList_compareFirstCharacter;
  kvaxList_getOps(other, &compare, &free);
  EXPECT_EQ(compare, nullptr) << "no list, no callbacks";
}

TEST_F(List, FreesEachRemovedElementOnce) {
  for (const char name : {'a', 'b', 'c'}) {
    EXPECT_EQ(kvaxList_createAndAdd(&list_, &kNotingOps, letter(name)), 1);
  }
  EXPECT_EQ(kvaxList_createAndAdd(&list_, &kNotingOps, letter('a')), 0);
  EXPECT_EQ(kvaxList_createOnce(&list_, &kNotingOps), 0);
  kvaxList_removeAt(list_, 1);
  kvaxList_takeAt(list_, 0);
  EXPECT_EQ(kvaxList_deleteIfEmpty(&list_), -1);
  kvaxList_clear(list_);
  EXPECT_EQ(freed, "bc");
  EXPECT_EQ(kvaxList_deleteIfEmpty(&list_), 0);
  EXPECT_EQ(kvaxList_deleteIfEmpty(&list_), -2);

  kvaxList_createAndAdd(&list_, nullptr, kvax_os_malloc(8));  // Left for the leak check.
}

TEST_F(List, SelectsOneNode) {
  fill(KVAX_LIST_NO_MUTEX, "abc");
  EXPECT_EQ(kvaxList_select(list_, 0), 0);
  EXPECT_EQ(kvaxList_select(list_, 2), 2);
  EXPECT_EQ(kvaxList_firstSelected(list_), 2);
  EXPECT_EQ(kvaxList_setSelection(list_, nullptr, KVAX_LIST_EVERY_NODE, 1), KVAX_LIST_NO_POSITION);
  EXPECT_EQ(kvaxList_select(list_, 3), KVAX_LIST_NOT_SELECTABLE);
  EXPECT_EQ(kvaxList_countSelected(list_), 0);
}

TEST_F(List, SelectsSeveralNodes) {
  fill(KVAX_LIST_MULTI_SELECTION, "abcde");
  const int dropped[] = {0, 2, 7};
  EXPECT_EQ(kvaxList_setSelection(list_, nullptr, KVAX_LIST_EVERY_NODE, 1), 0);
  EXPECT_EQ(kvaxList_setSelection(list_, dropped, 3, 0), 2);
  EXPECT_EQ(kvaxList_countSelected(list_), 3);
  int positions[2];
  EXPECT_EQ(kvaxList_getSelected(list_, positions, 2), 2);
  EXPECT_THAT(positions, ::testing::ElementsAre(1, 3));
  EXPECT_EQ(kvaxList_select(list_, 0), KVAX_LIST_NO_POSITION);
}

TEST_F(List, TurnsAwayATaskThatWaitedWhileItWasDeleted) {
  fill(0, "");
  int position = 0;
  const auto add = [&] { position = kvaxList_add(list_, letter('a')); };
  Task task;
  ASSERT_EQ(kvaxList_lock(list_), 0);
  ASSERT_TRUE(task.create(above_test(), add));
  kvaxList_deleteIfEmpty(&list_);
  EXPECT_EQ(position, KVAX_LIST_NULL);
}

TEST_F(List, ReportsAnExhaustedHeap) {
  fill(0, "a");
  const HeapHog hog;
  EXPECT_EQ(kvaxList_create(0, nullptr), nullptr);
  EXPECT_EQ(kvaxList_add(list_, letter('b')), KVAX_LIST_NO_MEMORY);
  EXPECT_EQ(contents(), "a");
}

struct Session {
  int id;
};

using Table = LeakCheckedTest;

TEST_F(Table, FindsOnlyTheRecordsThatItHolds) {
  static constinit HandleTable<Session> table;
  Session* first = table.emplace(1);
  for (const int id : {2, 3, 4, 5}) ASSERT_TRUE(table.emplace(id));
  EXPECT_EQ(table.find(first).get(), first);
  EXPECT_TRUE(table.remove(first));
  EXPECT_FALSE(table.remove(first) || table.contains(first) || table.contains(nullptr));

  for (Session& session : table.locked()) {
    if (session.id == 2) table.remove(&session);
  }
  EXPECT_EQ(table.remove_if([](const Session& session) { return session.id % 2 == 1; }), 2u);
  EXPECT_EQ(table.take_if([](const Session&) { return true; })->id, 4);
  EXPECT_TRUE(table.empty());
}

TEST_F(Table, KeepsOtherTasksOutOfALoop) {
  HandleTable<Session> table;
  Task task;
  const auto clear = [&] { table.clear(); };
  ASSERT_TRUE(table.emplace(1));
  for (const Session& session : table.locked()) {
    ASSERT_TRUE(task.create(above_test(), clear));
    EXPECT_TRUE(table.contains(&session));
  }
  EXPECT_TRUE(table.empty());
}

// A call that waits inside its record, on another task, until it is woken or `wait` runs out.
template <typename Record>
struct WaitingCall {
  WaitingCall(HandleTable<Record>& in, Record* called, Ticks longest)
      : table(in), record(called), wait(longest) {
    EXPECT_TRUE(task.create(above_test(), body));
  }

  HandleTable<Record>& table;
  Record* record;
  Ticks wait;
  bool found_it_alive = false;
  std::function<void()> body = [this] {
    const auto use = table.find(record);
    if (!use) return;
    static_cast<void>(use->woken.get(count_of(wait)));
    found_it_alive = use->alive;
  };
  Task task;
};

struct Interruptible {
  ~Interruptible() { alive = false; }
  void interrupt() { woken.put(); }

  bool alive = true;
  platform::Semaphore woken;
};

struct Uninterruptible {
  ~Uninterruptible() { alive = false; }

  bool alive = true;
  platform::Semaphore woken;
};

TEST_F(Table, ACloseCutsAWaitingCallShortAndFreesTheRecordOnlyOnceTheCallHasLeft) {
  HandleTable<Interruptible> table;
  Interruptible* record = table.emplace();
  const WaitingCall call(table, record, Ticks{100'000});
  const uint64_t before = platform::uptime_ms();
  EXPECT_TRUE(table.remove(record));
  EXPECT_TRUE(call.found_it_alive);
  EXPECT_LT(platform::uptime_ms() - before, 100U);
  EXPECT_TRUE(table.empty());
}

TEST_F(Table, ACloseFailsWhileACallStaysInsideLongerThanItWaits) {
  HandleTable<Uninterruptible> table;
  Uninterruptible* record = table.emplace();
  const WaitingCall call(table, record, Ticks{count_of(kCallsLeaveTimeout) * 2});
  EXPECT_FALSE(table.remove(record));
  EXPECT_TRUE(table.contains(record));
  EXPECT_TRUE(table.find(record)->alive);
  while (call.task.alive()) kvax::sleep_ms(1000);
  EXPECT_TRUE(call.found_it_alive);
  EXPECT_TRUE(table.remove(record));
}

TEST_F(Table, HidesARecordFromNewCallsWhileItCloses) {
  HandleTable<Uninterruptible> table;
  Uninterruptible* record = table.emplace();
  const WaitingCall call(table, record, Ticks{100});
  Task closer;
  bool closed = false;
  const auto close = [&] { closed = table.remove(record); };
  ASSERT_TRUE(closer.create(above_test(5), close));
  EXPECT_FALSE(table.contains(record));
  EXPECT_EQ(table.size(), 0U);
  while (closer.alive()) kvax::sleep_ms(100);
  EXPECT_TRUE(closed && call.found_it_alive);
}

TEST_F(Table, DestroysARecordThatItCannotAdd) {
  HandleTable<Session> table;
  auto session = try_make_unique<Session>(1);
  const HeapHog hog;
  EXPECT_EQ(table.emplace(2), nullptr);
  EXPECT_EQ(table.add(std::move(session)), nullptr);
}

}  // namespace
}  // namespace kvax::testing
