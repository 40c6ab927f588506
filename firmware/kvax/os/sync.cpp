#include "kvax/os/sync.h"

#include "kvax/os/attributes.h"
#include "kvax/os/core/object.h"

namespace kvax {

OsResult Mutex::create(const char* name, bool inherit_priority) {
  return replace(from_items(kvax_os_mtx_setAttrItem, kvax_os_mtx_init,
                            Item(KVAX_OS_ITEM_NAME, name),
                            Item(KVAX_OS_MTX_INHERIT, inherit_priority)));
}

OsResult StaticMutex::lock(Ticks timeout) const {
  return core::to_result(mutex_.lock(count_of(timeout)));
}

OsResult StaticMutex::unlock() const { return core::to_result(mutex_.unlock()); }

OsResult Semaphore::create(const char* name, uint32_t count, uint32_t ceiling) {
  return replace(from_items(kvax_os_sem_setAttrItem, kvax_os_sem_init,
                            Item(KVAX_OS_ITEM_NAME, name),
                            Item(KVAX_OS_SEM_TYPE, KVAX_OS_SEM_WITH_CEILING),
                            Item(KVAX_OS_SEM_CEILING, ceiling), Item(KVAX_OS_SEM_COUNT, count)));
}

uint32_t Semaphore::count() const {
  return static_cast<uint32_t>(item_of(kvax_os_sem_getItem, handle(), KVAX_OS_SEM_COUNT));
}

OsResult EventFlags::create(const char* name) {
  return replace(
      from_items(kvax_os_ev_setAttrItem, kvax_os_ev_init, Item(KVAX_OS_ITEM_NAME, name)));
}

uint32_t EventFlags::flags() const {
  return static_cast<uint32_t>(item_of(kvax_os_ev_getItem, handle(), KVAX_OS_EV_FLAGS));
}

std::optional<uint32_t> EventFlags::wait(uint32_t wanted, Ticks timeout,
                                         KVAX_OS_EV_GET_E option) const {
  uint32_t actual = 0;
  const OsResult result = kvax_os_ev_get(handle(), wanted, option, &actual, count_of(timeout));
  if (!result) return std::nullopt;
  return actual & wanted;
}

}  // namespace kvax
