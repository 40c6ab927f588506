// Tasks, memory, semaphores, mutexes, event flags, message queues and software timers.
//
// Every object is made from an attribute object, which an item list fills: a count, then all the
// items, then all their values in the same order.
//
//   KVAX_OS_MTX_ATTR_HANDLE attr;
//   KVAX_OS_MTX_HANDLE mutex;
//   kvax_os_mtx_setAttrItem(&attr, 3, KVAX_OS_ITEM_CREATE, KVAX_OS_ITEM_NAME, KVAX_OS_MTX_INHERIT,
//                           NULL, "LogMtx", 1);
//   if (kvax_os_mtx_init(&mutex, &attr) != KVAX_OS_SUCCESS) {
//     kvax_os_mtx_setAttrItem(&attr, 1, KVAX_OS_ITEM_DELETE, NULL);
//   }
//
// An init call that succeeds consumes the attribute object and clears its handle. A value is a
// 32-bit number or a pointer (write NULL, never 0). Names are not copied, except for a task's own.
//
// A getItem call stores a number or a pointer in `*out`. For a name, a non-zero `length` makes
// `out` a buffer of that many characters instead; a name that fills it gets no terminator.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef enum {
  KVAX_OS_SUCCESS = 0,
  KVAX_OS_DELETED = 1,  // The object was deleted during the wait.
  KVAX_OS_BAD_POINTER = 3,
  KVAX_OS_BAD_SIZE = 5,
  KVAX_OS_NO_EVENTS = 7,
  KVAX_OS_BAD_OPTION = 8,
  KVAX_OS_QUEUE_EMPTY = 10,
  KVAX_OS_QUEUE_FULL = 11,
  KVAX_OS_NO_UNITS = 13,
  KVAX_OS_BAD_PRIORITY = 15,
  KVAX_OS_NO_MEMORY = 16,
  KVAX_OS_DELETE_REFUSED = 17,
  KVAX_OS_NOT_SUSPENDED = 18,
  KVAX_OS_TASK_ENDED = 20,
  KVAX_OS_TIMER_REFUSED = 21,
  KVAX_OS_BAD_PERIOD = 22,
  KVAX_OS_BAD_THRESHOLD = 24,
  KVAX_OS_WAIT_ABORTED = 26,
  KVAX_OS_NOT_WAITING = 27,
  KVAX_OS_MUTEX_BUSY = 29,
  KVAX_OS_NOT_OWNER = 30,
  KVAX_OS_CEILING_REACHED = 33,
  // A running timer refuses these changes.
  KVAX_OS_PERIOD_IN_USE = 49,
  KVAX_OS_PERIODIC_IN_USE = 50,
  KVAX_OS_CALLBACK_IN_USE = 51,
  KVAX_OS_ARGUMENT_IN_USE = 52,
  KVAX_OS_INVALID = 254,  // Not an object of this kind, not an item of it, or not a kvax task.
} KVAX_OS_RESULT_E;

// The items of every kind. Those of one kind go on from 4.
typedef enum {
  KVAX_OS_ITEM_CREATE = 0,
  KVAX_OS_ITEM_DELETE = 1,  // Must be the last of its list.
  KVAX_OS_ITEM_NAME = 2,
  KVAX_OS_ITEM_USER_NAME = 3,  // Shown in place of the name; setItem can change it.
} KVAX_OS_ITEM_E;

// ---- Time. Time-outs and periods are in ticks of 10 ms.

#define KVAX_OS_NO_WAIT 0u
#define KVAX_OS_WAIT_FOREVER 0xFFFFFFFFu

// Never too few: 0 gives 0, anything else the whole ticks plus one (1000 ms are 101 ticks).
uint32_t kvax_os_ms2Ticks(uint32_t milliseconds);
float kvax_os_getTickPeriodMs(void);
uint32_t kvax_os_getSysTicks(void);
void kvax_os_setSysTicks(uint32_t ticks);

// ---- Tasks

typedef struct KVAX_OS_TASK* KVAX_OS_TASK_HANDLE;
typedef struct KVAX_OS_TASK_ATTR* KVAX_OS_TASK_ATTR_HANDLE;
typedef void (*KVAX_OS_TASK_ENTRY)(void* argument);

#define KVAX_OS_TASK_MIN_STACK_SIZE 1056u

typedef enum {
  KVAX_OS_TASK_STACK = 4,  // Without one, the stack comes from the heap.
  KVAX_OS_TASK_STACK_SIZE = 5,
  KVAX_OS_TASK_PRIORITY = 6,   // 0 is the highest, 255 the lowest.
  KVAX_OS_TASK_THRESHOLD = 7,  // Only higher priorities preempt the task: left at 0, none does.
  KVAX_OS_TASK_TIME_SLICE = 8,
  KVAX_OS_TASK_AUTO_START = 9,  // getItem writes 1, or nothing at all.
  KVAX_OS_TASK_STATE = 10,
  KVAX_OS_TASK_RUN_COUNT = 11,
} KVAX_OS_TASK_ITEM_E;

typedef enum {
  KVAX_OS_TASK_READY = 0,
  KVAX_OS_TASK_FINISHED = 1,  // Its entry returned.
  KVAX_OS_TASK_TERMINATED = 2,
  KVAX_OS_TASK_SUSPENDED = 3,
  KVAX_OS_TASK_WAITING = 4,
} KVAX_OS_TASK_STATE_E;

KVAX_OS_RESULT_E kvax_os_taskSetAttrItem(KVAX_OS_TASK_ATTR_HANDLE* attr, uint32_t count, ...);
// `*task` is set before the task first runs.
KVAX_OS_RESULT_E kvax_os_taskCreate(KVAX_OS_TASK_HANDLE* task, KVAX_OS_TASK_ATTR_HANDLE* attr,
                                    KVAX_OS_TASK_ENTRY entry, void* argument);
// Null on a thread that is not a kvax task.
KVAX_OS_TASK_HANDLE kvax_os_taskGetId(void);
KVAX_OS_RESULT_E kvax_os_taskSuspend(KVAX_OS_TASK_HANDLE task);
KVAX_OS_RESULT_E kvax_os_taskResume(KVAX_OS_TASK_HANDLE task);
KVAX_OS_RESULT_E kvax_os_taskTerminate(KVAX_OS_TASK_HANDLE task);
// These two need a task that has finished or was terminated.
KVAX_OS_RESULT_E kvax_os_taskRestart(KVAX_OS_TASK_HANDLE task);
KVAX_OS_RESULT_E kvax_os_taskDelete(KVAX_OS_TASK_HANDLE task);
KVAX_OS_RESULT_E kvax_os_taskYield(void);
KVAX_OS_RESULT_E kvax_os_taskSleep(uint32_t ticks);
// Ends the task's sleep, or any other wait, with KVAX_OS_WAIT_ABORTED.
KVAX_OS_RESULT_E kvax_os_taskWakeup(KVAX_OS_TASK_HANDLE task);
KVAX_OS_RESULT_E kvax_os_taskGetItem(KVAX_OS_TASK_HANDLE task, uint32_t item, uintptr_t* out,
                                     size_t length);
// The user name, the priority, the threshold or the time slice.
KVAX_OS_RESULT_E kvax_os_taskSetItem(KVAX_OS_TASK_HANDLE task, uint32_t item, uintptr_t value);

// Returns 1 when interrupts were enabled before the call, else 0.
uint32_t kvax_os_interruptControl(uint32_t enable);

// The calling task's last error.
KVAX_OS_RESULT_E kvax_os_lastErrSet(uint32_t origin, uint32_t code);
KVAX_OS_RESULT_E kvax_os_lastErrGet(uint32_t* origin, uint32_t* code);

// ---- Memory: the pool OsHeap. Nothing waits for memory; a failure sets the last error's code.

#define KVAX_OS_MEM_DEFAULT_SIZE 0xE8000u

typedef enum {
  KVAX_OS_MEM_FRAGMENTS = 0,
  KVAX_OS_MEM_AVAILABLE = 1,
  KVAX_OS_MEM_POOL_SIZE = 2,  // Always the default size.
} KVAX_OS_MEM_ITEM_E;

// Size 0 means the default. A pool that exists is kept as it is.
KVAX_OS_RESULT_E kvax_os_memInit(size_t size);
KVAX_OS_RESULT_E kvax_os_memInitDefault(void);
KVAX_OS_RESULT_E kvax_os_memDeinit(void);
KVAX_OS_RESULT_E kvax_os_memInfo(uint32_t item, uintptr_t* out);
void* kvax_os_malloc(size_t size);
void* kvax_os_calloc(size_t size);
// Added bytes are cleared. On failure the old block stays.
void* kvax_os_realloc(void* block, size_t size);
KVAX_OS_RESULT_E kvax_os_free(void* block);

// ---- Semaphores

typedef struct KVAX_OS_SEM* KVAX_OS_SEM_HANDLE;
typedef struct KVAX_OS_SEM_ATTR* KVAX_OS_SEM_ATTR_HANDLE;

typedef enum {
  KVAX_OS_SEM_TYPE = 4,
  KVAX_OS_SEM_CEILING = 5,
  KVAX_OS_SEM_PRIORITIZE = 6,  // A put serves the waiter with the highest priority, not the first.
  KVAX_OS_SEM_COUNT = 7,
  KVAX_OS_SEM_WAITERS = 8,
  KVAX_OS_SEM_FIRST_WAITER = 9,
} KVAX_OS_SEM_ITEM_E;

typedef enum {
  KVAX_OS_SEM_COUNTING = 0,
  KVAX_OS_SEM_BINARY = 1,
  KVAX_OS_SEM_WITH_CEILING = 2,
} KVAX_OS_SEM_TYPE_E;

KVAX_OS_RESULT_E kvax_os_sem_setAttrItem(KVAX_OS_SEM_ATTR_HANDLE* attr, uint32_t count, ...);
KVAX_OS_RESULT_E kvax_os_sem_init(KVAX_OS_SEM_HANDLE* sem, KVAX_OS_SEM_ATTR_HANDLE* attr);
KVAX_OS_RESULT_E kvax_os_sem_deinit(KVAX_OS_SEM_HANDLE sem);
KVAX_OS_RESULT_E kvax_os_sem_get(KVAX_OS_SEM_HANDLE sem, uint32_t timeout);
KVAX_OS_RESULT_E kvax_os_sem_put(KVAX_OS_SEM_HANDLE sem);
// Moves the waiter with the highest priority to the front.
KVAX_OS_RESULT_E kvax_os_sem_prioritize(KVAX_OS_SEM_HANDLE sem);
KVAX_OS_RESULT_E kvax_os_sem_getItem(KVAX_OS_SEM_HANDLE sem, uint32_t item, uintptr_t* out,
                                     size_t length);
// The user name, the ceiling or the prioritize flag.
KVAX_OS_RESULT_E kvax_os_sem_setItem(KVAX_OS_SEM_HANDLE sem, uint32_t item, uintptr_t value);

// ---- Mutexes. The owner may lock one again.

typedef struct KVAX_OS_MTX* KVAX_OS_MTX_HANDLE;
typedef struct KVAX_OS_MTX_ATTR* KVAX_OS_MTX_ATTR_HANDLE;

typedef enum {
  KVAX_OS_MTX_INHERIT = 4,  // The owner runs at the priority of its most urgent waiter.
  KVAX_OS_MTX_LOCK_COUNT = 6,
  KVAX_OS_MTX_WAITERS = 7,
  KVAX_OS_MTX_FIRST_WAITER = 8,
  KVAX_OS_MTX_OWNER = 9,
} KVAX_OS_MTX_ITEM_E;

KVAX_OS_RESULT_E kvax_os_mtx_setAttrItem(KVAX_OS_MTX_ATTR_HANDLE* attr, uint32_t count, ...);
KVAX_OS_RESULT_E kvax_os_mtx_init(KVAX_OS_MTX_HANDLE* mutex, KVAX_OS_MTX_ATTR_HANDLE* attr);
KVAX_OS_RESULT_E kvax_os_mtx_deinit(KVAX_OS_MTX_HANDLE mutex);
KVAX_OS_RESULT_E kvax_os_mtx_lock(KVAX_OS_MTX_HANDLE mutex, uint32_t timeout);
KVAX_OS_RESULT_E kvax_os_mtx_unlock(KVAX_OS_MTX_HANDLE mutex);
KVAX_OS_RESULT_E kvax_os_mtx_prioritize(KVAX_OS_MTX_HANDLE mutex);
KVAX_OS_RESULT_E kvax_os_mtx_getItem(KVAX_OS_MTX_HANDLE mutex, uint32_t item, uintptr_t* out,
                                     size_t length);
KVAX_OS_RESULT_E kvax_os_mtx_setItem(KVAX_OS_MTX_HANDLE mutex, uint32_t item, uintptr_t value);

// ---- Event flags

typedef struct KVAX_OS_EV* KVAX_OS_EV_HANDLE;
typedef struct KVAX_OS_EV_ATTR* KVAX_OS_EV_ATTR_HANDLE;

typedef enum {
  KVAX_OS_EV_WAITERS = 4,
  KVAX_OS_EV_FIRST_WAITER = 5,
  KVAX_OS_EV_FLAGS = 6,
} KVAX_OS_EV_ITEM_E;

typedef enum {
  KVAX_OS_EV_SET_OR = 0,
  KVAX_OS_EV_SET_AND = 2,
} KVAX_OS_EV_SET_E;

typedef enum {
  KVAX_OS_EV_GET_ANY = 0,
  KVAX_OS_EV_GET_ANY_AND_CLEAR = 1,
  KVAX_OS_EV_GET_ALL = 2,
  KVAX_OS_EV_GET_ALL_AND_CLEAR = 3,
} KVAX_OS_EV_GET_E;

KVAX_OS_RESULT_E kvax_os_ev_setAttrItem(KVAX_OS_EV_ATTR_HANDLE* attr, uint32_t count, ...);
KVAX_OS_RESULT_E kvax_os_ev_init(KVAX_OS_EV_HANDLE* group, KVAX_OS_EV_ATTR_HANDLE* attr);
KVAX_OS_RESULT_E kvax_os_ev_deinit(KVAX_OS_EV_HANDLE group);
KVAX_OS_RESULT_E kvax_os_ev_set(KVAX_OS_EV_HANDLE group, uint32_t flags, uint32_t option);
// `*actual` receives all of the group's flags, also when the wait fails.
KVAX_OS_RESULT_E kvax_os_ev_get(KVAX_OS_EV_HANDLE group, uint32_t wanted, uint32_t option,
                                uint32_t* actual, uint32_t timeout);
KVAX_OS_RESULT_E kvax_os_ev_getItem(KVAX_OS_EV_HANDLE group, uint32_t item, uintptr_t* out,
                                    size_t length);
KVAX_OS_RESULT_E kvax_os_ev_setItem(KVAX_OS_EV_HANDLE group, uint32_t item, uintptr_t value);

// ---- Message queues

typedef struct KVAX_OS_Q* KVAX_OS_Q_HANDLE;
typedef struct KVAX_OS_Q_ATTR* KVAX_OS_Q_ATTR_HANDLE;

// Messages are measured in 32-bit words. Take the size from the type: pointers differ in width.
#define KVAX_OS_Q_WORDS(type) ((uint32_t)((sizeof(type) + sizeof(uint32_t) - 1) / sizeof(uint32_t)))

typedef enum {
  KVAX_OS_Q_MESSAGE_WORDS = 4,
  KVAX_OS_Q_AREA = 5,  // Without one, the area comes from the heap.
  KVAX_OS_Q_AREA_SIZE = 6,
  KVAX_OS_Q_WAITERS = 7,
  KVAX_OS_Q_FIRST_WAITER = 8,
  KVAX_OS_Q_MESSAGES = 9,
  KVAX_OS_Q_FREE_SLOTS = 10,
} KVAX_OS_Q_ITEM_E;

KVAX_OS_RESULT_E kvax_os_q_setAttrItem(KVAX_OS_Q_ATTR_HANDLE* attr, uint32_t count, ...);
KVAX_OS_RESULT_E kvax_os_q_init(KVAX_OS_Q_HANDLE* queue, KVAX_OS_Q_ATTR_HANDLE* attr);
KVAX_OS_RESULT_E kvax_os_q_deinit(KVAX_OS_Q_HANDLE queue);
KVAX_OS_RESULT_E kvax_os_q_tx(KVAX_OS_Q_HANDLE queue, const void* message, uint32_t timeout,
                              bool to_front);
KVAX_OS_RESULT_E kvax_os_q_rx(KVAX_OS_Q_HANDLE queue, void* message, uint32_t timeout);
KVAX_OS_RESULT_E kvax_os_q_prioritize(KVAX_OS_Q_HANDLE queue);
KVAX_OS_RESULT_E kvax_os_q_clear(KVAX_OS_Q_HANDLE queue);
KVAX_OS_RESULT_E kvax_os_q_getItem(KVAX_OS_Q_HANDLE queue, uint32_t item, uintptr_t* out,
                                   size_t length);
KVAX_OS_RESULT_E kvax_os_q_setItem(KVAX_OS_Q_HANDLE queue, uint32_t item, uintptr_t value);

// ---- Software timers. All callbacks share one thread, so one that waits holds up the others.

typedef struct KVAX_OS_TMR* KVAX_OS_TMR_HANDLE;
typedef struct KVAX_OS_TMR_ATTR* KVAX_OS_TMR_ATTR_HANDLE;
typedef void (*KVAX_OS_TMR_CALLBACK)(KVAX_OS_TMR_HANDLE timer, void* argument);

typedef enum {
  KVAX_OS_TMR_CALLBACK_FUNCTION = 4,
  KVAX_OS_TMR_ARGUMENT = 5,
  KVAX_OS_TMR_PERIOD = 6,
  KVAX_OS_TMR_REMAINING = 7,
  KVAX_OS_TMR_PERIODIC = 8,
  KVAX_OS_TMR_AUTO_START = 9,
  KVAX_OS_TMR_STATE = 10,
} KVAX_OS_TMR_ITEM_E;

typedef enum {
  KVAX_OS_TMR_CREATED = 0,
  KVAX_OS_TMR_RUNNING = 1,
  KVAX_OS_TMR_STOPPED = 2,  // Or expired.
} KVAX_OS_TMR_STATE_E;

KVAX_OS_RESULT_E kvax_os_tmr_setAttrItem(KVAX_OS_TMR_ATTR_HANDLE* attr, uint32_t count, ...);
KVAX_OS_RESULT_E kvax_os_tmr_init(KVAX_OS_TMR_HANDLE* timer, KVAX_OS_TMR_ATTR_HANDLE* attr);
KVAX_OS_RESULT_E kvax_os_tmr_deinit(KVAX_OS_TMR_HANDLE timer);
// A running timer starts anew.
KVAX_OS_RESULT_E kvax_os_tmr_start(KVAX_OS_TMR_HANDLE timer);
// Also succeeds when the timer is not running.
KVAX_OS_RESULT_E kvax_os_tmr_stop(KVAX_OS_TMR_HANDLE timer);
KVAX_OS_RESULT_E kvax_os_tmr_getItem(KVAX_OS_TMR_HANDLE timer, uint32_t item, uintptr_t* out,
                                     size_t length);
// The user name, and while the timer is not running the callback, argument, period or periodic
// flag.
KVAX_OS_RESULT_E kvax_os_tmr_setItem(KVAX_OS_TMR_HANDLE timer, uint32_t item, uintptr_t value);

KVAX_END_DECLS
