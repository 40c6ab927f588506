#include "kvax/qmi/session.h"

#include "platform/linux/board.h"
#include "support/module_test.h"

namespace kvax {
namespace {

// What a record of the test saw while it was opened, and how it behaves.
struct Probe {
  bool connects = true;
  int alive = 0;
  bool visible_while_connecting = false;
  int added_calls = 0;
  const void* added = nullptr;
};

struct Record {
  Record(KVAX_IND_CALLBACK, void* context) : probe(*static_cast<Probe*>(context)) { ++probe.alive; }
  ~Record() { --probe.alive; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  bool connect();

  Probe& probe;
};

constinit HandleTable<Record> records;

bool Record::connect() {
  probe.visible_while_connecting = records.contains(this);
  return probe.connects;
}

void ignore_events(void*, uint32_t, uint32_t, void*, void*) {}

struct Case {
  const char* name;
  bool place;
  KVAX_IND_CALLBACK callback;
  Callback needs;
  unsigned failing_allocation;  // 1: the record's, 2: its place in the table; 0 for none.
  bool connects;
  Opening expected;
};

constexpr Case kCases[] = {
    {"no place", false, ignore_events, Callback::kRequired, 0, true, Opening::kNoPlace},
    {"no callback", true, nullptr, Callback::kRequired, 0, true, Opening::kNoCallback},
    {"no callback needed", true, nullptr, Callback::kOptional, 0, true, Opening::kOpened},
    {"no memory for the record", true, ignore_events, Callback::kRequired, 1, true,
     Opening::kNoRecord},
    {"not connected", true, ignore_events, Callback::kRequired, 0, false, Opening::kNotConnected},
    {"no place in the table", true, ignore_events, Callback::kRequired, 2, true,
     Opening::kNotAdded},
    {"opened", true, ignore_events, Callback::kRequired, 0, true, Opening::kOpened},
};

// Whatever step fails, the caller gets no handle, and no record stays behind, in the table or
// out of it; nobody sees a record before it is connected.
TEST(OpenSession, AFailedStepLeavesNoHandleAndNoRecord) {
  const size_t available = heap_usage().available;
  for (const Case& each : kCases) {
    SCOPED_TRACE(each.name);
    Probe probe{.connects = each.connects};
    void* handle = &probe;  // A stale value that a failed open must not leave.
    const auto note_added = [&probe](const Record* added) {
      ++probe.added_calls;
      probe.added = added;
    };
    if (each.failing_allocation) platform::host::fail_allocation_at(each.failing_allocation);

    const Opening opening = open_session(records, each.place ? &handle : nullptr, each.callback,
                                         &probe, each.needs, note_added);

    const bool opened = each.expected == Opening::kOpened;
    EXPECT_EQ(opening, each.expected);
    EXPECT_EQ(kvax_result(opening), opened ? KVAX_SUCCESS : KVAX_FAILURE);
    if (each.place) {
      EXPECT_EQ(handle, opened ? probe.added : nullptr);
      EXPECT_EQ(records.contains(handle), opened);
    }
    EXPECT_EQ(records.size(), opened ? 1u : 0u);
    EXPECT_EQ(probe.alive, opened ? 1 : 0);
    EXPECT_FALSE(probe.visible_while_connecting);
    // The family hears of the add, or of its failure, and of nothing before it.
    const bool reached_table = opened || each.expected == Opening::kNotAdded;
    EXPECT_EQ(probe.added_calls, reached_table ? 1 : 0);
    EXPECT_EQ(probe.added, opened ? handle : nullptr);
    records.clear();
    EXPECT_EQ(probe.alive, 0);
  }
  EXPECT_EQ(heap_usage().available, available);
}

}  // namespace
}  // namespace kvax
