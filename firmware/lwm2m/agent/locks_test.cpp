#include "lwm2m/agent/locks.h"

#include <string_view>

#include "kvax/os/testing.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"
#include "support/module_test.h"

namespace lwm2m::agent {
namespace {

const AgentMutex* const kAgentMutexes[] = {&myMtxDtls, &myMtxAgentObjInit, &myMtxCoapInit,
                                           &myMtxAppConfig, &myMtxConnStat};

std::string_view user_name_of(const AgentMutex& mutex) {
  uintptr_t name = 0;
  if (kvax_os_mtx_getItem(mutex.handle(), KVAX_OS_ITEM_USER_NAME, &name, 0) != KVAX_OS_SUCCESS) {
    return {};
  }
  return reinterpret_cast<const char*>(name);
}

KVAX_OS_TASK_HANDLE owner_of(const AgentMutex& mutex) {
  uintptr_t owner = 0;
  kvax_os_mtx_getItem(mutex.handle(), KVAX_OS_MTX_OWNER, &owner, 0);
  return reinterpret_cast<KVAX_OS_TASK_HANDLE>(owner);
}

TEST(AgentMutexes, StartMakesFiveNamedMutexesOnce) {
  for (const AgentMutex* mutex : kAgentMutexes) EXPECT_EQ(mutex->handle(), nullptr);
  start_task_table();
  for (const AgentMutex* mutex : kAgentMutexes) {
    ASSERT_NE(mutex->handle(), nullptr) << mutex->name();
    EXPECT_EQ(user_name_of(*mutex), mutex->user_name());
  }
  EXPECT_EQ(user_name_of(myMtxDtls), "myUserMtxDtls");
  EXPECT_EQ(user_name_of(myMtxConnStat), "myMtxConnStat");
  EXPECT_TRUE(support::traced("myMtxAppConfig. Handle "));
  EXPECT_FALSE(support::traced("Init of Mutexes failed"));
  EXPECT_FALSE(support::traced("DEBUG - SemInit"));
  EXPECT_TRUE(name_debug_lock());
  LWM2M_INFO("a line under the named lock");
  EXPECT_TRUE(support::traced("----- a line under the named lock"));

  const KVAX_OS_MTX_HANDLE first = myMtxAppConfig.handle();
  const kvax::HeapUsage before = kvax::heap_usage();
  EXPECT_TRUE(create_agent_mutexes());
  EXPECT_EQ(myMtxAppConfig.handle(), first) << "kept";
  EXPECT_EQ(kvax::heap_usage().available, before.available);
}

// The OS shows who holds an agent's lock, and its owner may take it again.
TEST(AgentMutexes, LockingTakesTheNamedMutex) {
  ASSERT_TRUE(create_agent_mutexes());
  {
    const AgentLock outer(myMtxAgentObjInit);
    ASSERT_TRUE(outer);
    EXPECT_EQ(owner_of(myMtxAgentObjInit), kvax_os_taskGetId());
    const kvax::ScopedLock inner(myMtxAgentObjInit);
    EXPECT_TRUE(inner);
  }
  EXPECT_EQ(owner_of(myMtxAgentObjInit), nullptr);
  EXPECT_FALSE(support::traced("Error acquiring mutex"));
  EXPECT_FALSE(support::traced("Error releasing mutex"));
}

// A task that held a lock while its named mutex was made lets go of both cleanly.
TEST(AgentMutexes, LockHeldAcrossCreationIsReleased) {
  AgentMutex mutex{"testMtx", "testUserMtx"};
  ASSERT_TRUE(mutex.lock());
  ASSERT_EQ(mutex.create(), AgentMutex::Failure::kNone);
  ASSERT_TRUE(mutex.lock());
  EXPECT_EQ(owner_of(mutex), kvax_os_taskGetId());
  EXPECT_TRUE(mutex.unlock());
  EXPECT_EQ(owner_of(mutex), nullptr) << "the named one was taken once";
  EXPECT_TRUE(mutex.unlock());
  EXPECT_FALSE(mutex.unlock()) << "no longer held";
  EXPECT_TRUE(support::traced("Error releasing mutex "));
}

// Without OsHeap the locks keep working in place; only their names are lost.
TEST(AgentMutexes, FullHeapLeavesInPlaceLocks) {
  {
    const kvax::testing::HeapHog hog;
    start_task_table();
  }
  for (const AgentMutex* mutex : kAgentMutexes) EXPECT_EQ(mutex->handle(), nullptr);
  EXPECT_TRUE(
      support::traced("Agent initialization: Config Error occurs setting mutex attributes. "));
  EXPECT_TRUE(
      support::traced("Coap initialization: Synch Error occurs setting mutex attributes. "));
  EXPECT_TRUE(support::traced("Init of Mutexes failed"));
  EXPECT_TRUE(support::traced("DEBUG - SemInit setAttrItem creation failed. Error "));

  EXPECT_EQ(set_task_agent_id(nullptr, AgentId::kVlq), 0);
  EXPECT_EQ(task_agent_id(), AgentId::kVlq);
  const AgentLock lock(myMtxConnStat);
  EXPECT_TRUE(lock);
}

TEST(AgentMutexes, HelpersRefuseNoMutexAtTheCallersLine) {
  EXPECT_EQ(lock_agent_mutex("caller.cpp", 7, nullptr), -1);
  EXPECT_EQ(unlock_agent_mutex("caller.cpp", 8, nullptr), -1);
  EXPECT_TRUE(support::traced("Error acquiring mutex. INVALID ARG"));
  EXPECT_TRUE(support::traced("Error releasing mutex. INVALID ARG. "));

  EXPECT_EQ(lock_agent_mutex("caller.cpp", 9, &myMtxDtls), 0);
  EXPECT_EQ(unlock_agent_mutex("caller.cpp", 10, &myMtxDtls), 0);
  EXPECT_EQ(unlock_agent_mutex("caller.cpp", 11, &myMtxDtls), -1);
  EXPECT_EQ(support::trace_count("Error releasing mutex "), 1u);
}

}  // namespace
}  // namespace lwm2m::agent
