#include "kvax/list/list.h"

#include <cstring>

#include "kvax/os/heap.h"

namespace {

using Node = kvaxListNode;
using Status = kvaxListStatus;

// Failures of the calls on a list as a whole.
constexpr int kNotEmpty = -1;
constexpr int kEmptySlot = -2;
constexpr int kNoMutex = -1;
constexpr int kKernelRefused = -2;
constexpr int kNoList = -3;

bool has(const kvaxList& list, kvaxListFlags flag) { return (list.flags & flag) != 0; }

// Holds a list's lock for one call. False for no list, or one that was deleted during the wait.
class Access {
 public:
  explicit Access(kvaxList* list) {
    if (list && (has(*list, KVAX_LIST_NO_MUTEX) || list->mutex.lock())) list_ = list;
  }
  ~Access() { kvaxList_unlock(list_); }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  explicit operator bool() const { return list_ != nullptr; }

 private:
  kvaxList* list_ = nullptr;
};

int conclude(kvaxList& list, Status status, int result) {
  list.status = status;
  return result;
}

int out_of_range(kvaxList& list) {
  return conclude(list, Status::kOutOfRange, KVAX_LIST_NO_POSITION);
}

int order_of(const kvaxList& list, const void* key, const void* element) {
  if (list.ops.compare) return list.ops.compare(key, element);
  if (key == element) return 0;
  return reinterpret_cast<uintptr_t>(key) < reinterpret_cast<uintptr_t>(element) ? -1 : 1;
}

// Past the last node, `node` is null and `position` is the length of the list.
struct Place {
  Node* node;
  int position;
};

template <typename Predicate>
Place first_where(const kvaxList& list, Predicate matches) {
  Place place{list.head, 0};
  while (place.node && !matches(place)) place = {place.node->next, place.position + 1};
  return place;
}

Place place_at(const kvaxList& list, int position) {
  return first_where(list, [&](Place place) { return place.position == position; });
}

Place end_of(const kvaxList& list) {
  return first_where(list, [](Place) { return false; });
}

Place place_of(const kvaxList& list, const void* key) {
  return first_where(list,
                     [&](Place place) { return order_of(list, key, place.node->element) == 0; });
}

Place place_for(const kvaxList& list, const void* element) {
  if (!has(list, KVAX_LIST_SORTED)) return end_of(list);
  return first_where(list,
                     [&](Place place) { return order_of(list, element, place.node->element) < 0; });
}

int search_result(kvaxList& list, Place place) {
  return place.node ? conclude(list, Status::kOk, place.position)
                    : conclude(list, Status::kNotFound, KVAX_LIST_NO_POSITION);
}

Node* node_at(kvaxList& list, int position) {
  Node* node = place_at(list, position).node;
  list.status = node ? Status::kOk : Status::kOutOfRange;
  return node;
}

// Before `next`, or at the end when that is null.
bool link(kvaxList& list, void* element, Node* next) {
  Node*& before_next = next ? next->previous : list.tail;
  Node* node = kvax::try_make_unique<Node>(next, before_next, element, 0u).release();
  if (!node) return false;
  (node->previous ? node->previous->next : list.head) = node;
  before_next = node;
  return true;
}

void* unlink(kvaxList& list, Node* node) {
  const kvax::UniquePtr<Node> owned(node);
  (node->previous ? node->previous->next : list.head) = node->next;
  (node->next ? node->next->previous : list.tail) = node->previous;
  return node->element;
}

void remove(kvaxList& list, Node* node) {
  void* element = unlink(list, node);
  if (!has(list, KVAX_LIST_FREES_ELEMENTS)) return;
  (list.ops.free ? list.ops.free : kvaxList_freeElement)(element);
}

void select_all(kvaxList& list, uint32_t selected) {
  for (Node* node = list.head; node; node = node->next) node->selected = selected;
}

}  // namespace

kvaxList* kvaxList_create(uint16_t flags, const kvaxListOps* ops) {
  auto list = kvax::try_make_unique<kvaxList>();
  if (!list) return nullptr;
  list->flags = flags;
  if (ops) list->ops = *ops;
  if (!has(*list, KVAX_LIST_NO_MUTEX) && !list->mutex.create("kvaxList")) return nullptr;
  return list.release();
}

int kvaxList_createOnce(kvaxList** slot, const kvaxListOps* ops) {
  // Two tasks may find the slot empty, and there is no mutex yet to settle it.
  const platform::InterruptLock lock;
  if (!slot || *slot) return 0;
  *slot = kvaxList_create(KVAX_LIST_FREES_ELEMENTS | KVAX_LIST_UNIQUE, ops);
  return *slot != nullptr;
}

int kvaxList_createAndAdd(kvaxList** slot, const kvaxListOps* ops, void* element) {
  kvaxList_createOnce(slot, ops);
  return slot && kvaxList_add(*slot, element) >= 0;
}

int kvaxList_delete(kvaxList** slot) {
  if (!slot || !*slot) return 0;
  kvaxList* list = *slot;
  // Never unlocked: a waiting task must not get into a list that is about to go.
  if (list->mutex.lock().code() == KVAX_OS_DELETED) return 0;
  kvaxList_clear(list);
  *slot = nullptr;
  kvax::HeapDeleter{}(list);
  return 0;
}

int kvaxList_deleteIfEmpty(kvaxList** slot) {
  if (!slot) return kNoList;
  if (!*slot) return kEmptySlot;
  kvaxList* list = *slot;
  if (list->mutex.lock().code() == KVAX_OS_DELETED) return kEmptySlot;
  if (!list->head) return kvaxList_delete(slot);
  list->mutex.unlock();
  return kNotEmpty;
}

int kvaxList_lock(kvaxList* list) {
  if (!list) return kNoList;
  if (!list->mutex) return kNoMutex;
  return list->mutex.lock() ? 0 : kKernelRefused;
}

int kvaxList_unlock(kvaxList* list) {
  if (!list) return kNoList;
  if (has(*list, KVAX_LIST_NO_MUTEX)) return 0;
  if (!list->mutex) return kNoMutex;
  return list->mutex.unlock() ? 0 : kKernelRefused;
}

int kvaxList_count(kvaxList* list) {
  const Access access(list);
  return access ? end_of(*list).position : 0;
}

int kvaxList_add(kvaxList* list, void* element) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  if (has(*list, KVAX_LIST_UNIQUE) && place_of(*list, element).node) {
    return conclude(*list, Status::kDuplicate, KVAX_LIST_DUPLICATE);
  }
  return kvaxList_insertAt(list, element, place_for(*list, element).position);
}

int kvaxList_insertAt(kvaxList* list, void* element, int position) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  const Place place = place_at(*list, position);
  if (!link(*list, element, place.node)) return KVAX_LIST_NO_MEMORY;
  return place.position == position ? conclude(*list, Status::kOk, position) : out_of_range(*list);
}

int kvaxList_indexOf(kvaxList* list, const void* key) {
  const Access access(list);
  return access ? search_result(*list, place_of(*list, key)) : KVAX_LIST_NULL;
}

int kvaxList_indexOfPtr(kvaxList* list, const void* element) {
  const Access access(list);
  if (!access) return KVAX_LIST_NO_POSITION;
  const auto is_element = [&](Place place) { return place.node->element == element; };
  return search_result(*list, first_where(*list, is_element));
}

int kvaxList_find(kvaxList* list, const void* key, void** element) {
  const Access access(list);
  if (!access || !element) return -1;
  const Place place = place_of(*list, key);
  *element = place.node ? place.node->element : nullptr;
  return search_result(*list, place) >= 0;
}

void* kvaxList_getAt(kvaxList* list, int position) {
  const Access access(list);
  const Node* node = access ? node_at(*list, position) : nullptr;
  return node ? node->element : nullptr;
}

void* kvaxList_takeAt(kvaxList* list, int position) {
  const Access access(list);
  Node* node = access ? node_at(*list, position) : nullptr;
  return node ? unlink(*list, node) : nullptr;
}

int kvaxList_removeAt(kvaxList* list, int position) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  Node* node = node_at(*list, position);
  if (!node) return KVAX_LIST_NO_POSITION;
  remove(*list, node);
  return end_of(*list).position;
}

void kvaxList_clear(kvaxList* list) {
  const Access access(list);
  while (access && list->head) remove(*list, list->head);
}

void kvaxList_getOps(kvaxList* list, kvaxListCompare* compare, kvaxListFree* free) {
  const Access access(list);
  const kvaxListOps ops = access ? list->ops : kvaxListOps{};
  if (compare) *compare = ops.compare;
  if (free) *free = ops.free;
}

void kvaxList_setOps(kvaxList* list, kvaxListCompare compare, kvaxListFree free) {
  if (const Access access(list); access) list->ops = {compare, free};
}

int kvaxList_compareFirstCharacter(const void* key, const void* element) {
  if (!key || !element) return -1;
  return std::clamp(std::memcmp(key, element, 1), -1, 1);
}

void kvaxList_freeElement(void* element) { kvax_os_free(element); }

int kvaxList_countSelected(kvaxList* list) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  int count = 0;
  for (const Node* node = list->head; node; node = node->next) count += node->selected != 0;
  return count;
}

int kvaxList_firstSelected(kvaxList* list) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  if (has(*list, KVAX_LIST_MULTI_SELECTION)) return out_of_range(*list);
  const Place first = first_where(*list, [](Place place) { return place.node->selected != 0; });
  return first.node ? conclude(*list, Status::kOk, first.position) : out_of_range(*list);
}

int kvaxList_select(kvaxList* list, int position) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  if (has(*list, KVAX_LIST_MULTI_SELECTION)) return out_of_range(*list);
  select_all(*list, 0);
  if (position == KVAX_LIST_EVERY_NODE) return conclude(*list, Status::kOk, 0);
  Node* node = node_at(*list, position);
  if (!node) return KVAX_LIST_NOT_SELECTABLE;
  node->selected = 1;
  return position;
}

int kvaxList_getSelected(kvaxList* list, int* positions, int capacity) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  if (!has(*list, KVAX_LIST_MULTI_SELECTION)) return out_of_range(*list);
  int written = 0;
  int position = 0;
  for (const Node* node = list->head; node && written < capacity; node = node->next, ++position) {
    if (node->selected != 0) positions[written++] = position;
  }
  return conclude(*list, Status::kOk, written);
}

int kvaxList_setSelection(kvaxList* list, const int* positions, int count, uint32_t selected) {
  const Access access(list);
  if (!access) return KVAX_LIST_NULL;
  if (!has(*list, KVAX_LIST_MULTI_SELECTION)) return out_of_range(*list);
  if (count == KVAX_LIST_EVERY_NODE) select_all(*list, selected);
  int used = 0;
  for (int i = 0; i < count; ++i) {
    if (Node* node = place_at(*list, positions[i]).node) {
      node->selected = selected;
      ++used;
    }
  }
  return conclude(*list, Status::kOk, used);
}
