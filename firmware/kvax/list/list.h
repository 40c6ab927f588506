// kvaxList: a locked, doubly linked list of pointers. Positions count from 0, and a negative result
// is a failure. For a table of a family's own records, see handle_table.h.
#pragma once

#include <cstdint>

#include "kvax/os/sync.h"

enum kvaxListFlags : uint16_t {
  KVAX_LIST_FREES_ELEMENTS = 0x01,
  KVAX_LIST_SORTED = 0x02,
  KVAX_LIST_MULTI_SELECTION = 0x04,
  KVAX_LIST_UNIQUE = 0x08,
  KVAX_LIST_NO_MUTEX = 0x10,
};

enum class kvaxListStatus : uint8_t {
  kOk = 0,
  kOutOfRange = 1,  // Or a call that does not suit the selection mode.
  kNotFound = 2,
  kDuplicate = 3,
};

// 0 for a match, negative when the key sorts first. Without one, the pointers are compared.
using kvaxListCompare = int (*)(const void* key, const void* element);
// Without one, the element goes back to OsHeap.
using kvaxListFree = void (*)(void* element);

struct kvaxListOps {
  kvaxListCompare compare = nullptr;
  kvaxListFree free = nullptr;
};

struct kvaxListNode {
  kvaxListNode* next;
  kvaxListNode* previous;
  void* element;
  uint32_t selected;
};

struct kvaxList {
  kvaxListNode* head = nullptr;
  kvaxListNode* tail = nullptr;
  uint16_t flags = 0;
  kvaxListOps ops;  // A copy, so that changing one list's callbacks never disturbs another.
  kvax::Mutex mutex;
  kvaxListStatus status = kvaxListStatus::kOk;  // Of the last call.
};

// Failures of the calls that return a position or a count.
inline constexpr int KVAX_LIST_NO_POSITION = -1;
inline constexpr int KVAX_LIST_DUPLICATE = -2;
inline constexpr int KVAX_LIST_NOT_SELECTABLE = -3;
inline constexpr int KVAX_LIST_NO_MEMORY = -4;
inline constexpr int KVAX_LIST_NULL = -5;

// In place of a position or a count in the selection calls.
inline constexpr int KVAX_LIST_EVERY_NODE = -1;

// ---- Life. A slot is a variable that holds a list or null.

// `ops` may be null. Null when there is no memory.
kvaxList* kvaxList_create(uint16_t flags, const kvaxListOps* ops);
// These make a list of unique elements that it frees. 1 when done, else 0.
int kvaxList_createOnce(kvaxList** slot, const kvaxListOps* ops);
int kvaxList_createAndAdd(kvaxList** slot, const kvaxListOps* ops, void* element);
int kvaxList_delete(kvaxList** slot);
// 0, or -1 when it has elements, -2 for an empty slot, -3 for no slot.
int kvaxList_deleteIfEmpty(kvaxList** slot);

// Every call locks the list; these join several. 0, or -1 when it has no mutex (which unlock lets
// pass in a list made without one), -2 when the kernel refuses, -3 for no list.
int kvaxList_lock(kvaxList* list);
int kvaxList_unlock(kvaxList* list);

// ---- Elements

int kvaxList_count(kvaxList* list);
// The new element's position.
int kvaxList_add(kvaxList* list, void* element);
// A position out of range gives KVAX_LIST_NO_POSITION, but the element is still appended.
int kvaxList_insertAt(kvaxList* list, void* element, int position);
int kvaxList_indexOf(kvaxList* list, const void* key);
int kvaxList_indexOfPtr(kvaxList* list, const void* element);
// 1 found, 0 not found, -1 for no list or no output.
int kvaxList_find(kvaxList* list, const void* key, void** element);
void* kvaxList_getAt(kvaxList* list, int position);
// Never frees the element.
void* kvaxList_takeAt(kvaxList* list, int position);
// How many elements are left.
int kvaxList_removeAt(kvaxList* list, int position);
void kvaxList_clear(kvaxList* list);

void kvaxList_getOps(kvaxList* list, kvaxListCompare* compare, kvaxListFree* free);
void kvaxList_setOps(kvaxList* list, kvaxListCompare compare, kvaxListFree free);

// Callbacks for a list of texts on OsHeap that their first characters tell apart.
int kvaxList_compareFirstCharacter(const void* key, const void* element);
void kvaxList_freeElement(void* element);

// ---- Selection

int kvaxList_countSelected(kvaxList* list);
// Single selection. Selecting KVAX_LIST_EVERY_NODE clears them all.
int kvaxList_firstSelected(kvaxList* list);
int kvaxList_select(kvaxList* list, int position);
// Multiple selection. Both return how many positions they wrote or used.
int kvaxList_getSelected(kvaxList* list, int* positions, int capacity);
int kvaxList_setSelection(kvaxList* list, const int* positions, int count, uint32_t selected);
