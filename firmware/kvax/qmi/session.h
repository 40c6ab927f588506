// How a family opens a handle. Every family takes the same steps, in an order that keeps a
// half-made record out of its table and a stale handle out of its caller's hands:
//
//   KVAX_RESULT_E kvax_nv_init(KVAX_NV_HANDLE* handle, KVAX_IND_CALLBACK callback, void* context) {
//     return kvax_result(open_session(sessions, handle, callback, context));
//   }
//
// The record is made from the program's callback and context, or from nothing for a family
// that has no events. Its `bool connect()` connects its QMI clients, with itself as their
// indications' user, asks what must be answered before the handle is of use, and traces what
// failed. A record that does not reach the table ends in the call, and its clients with it.
#pragma once

#include <cstdint>

#include "kvax/list/handle_table.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/types.h"

namespace kvax {

// Where opening a handle stopped.
enum class Opening : uint8_t {
  kOpened,
  kNoPlace,  // The caller gave nowhere to put the handle.
  kNoCallback,
  kNoRecord,      // No memory for the record.
  kNotConnected,  // Its clients, or the first questions that it asks, failed.
  kNotAdded,      // No memory for its place in the table.
};

// Whether a family works without a callback.
enum class Callback : bool { kRequired, kOptional };

constexpr KVAX_RESULT_E kvax_result(Opening opening) {
  return opening == Opening::kOpened ? KVAX_SUCCESS : KVAX_FAILURE;
}

namespace detail {

struct NothingMore {
  void operator()(const void*) const {}
};

// A failed open leaves the caller no handle.
inline bool clear_place(void** handle) {
  if (!handle) return false;
  *handle = nullptr;
  return true;
}

// `added(Record*)` is given the record in the table, or null when it found no place, before any
// other call can see either.
template <typename Record, typename Added>
Opening add_to_table(HandleTable<Record>& table, UniquePtr<Record> record, void** handle,
                     Added added) {
  const ScopedLock held(table);
  Record* const in_table = table.add(std::move(record));
  *handle = in_table;
  added(in_table);
  return in_table ? Opening::kOpened : Opening::kNotAdded;
}

template <typename Record, typename Added, typename... Made>
Opening make_connect_add(HandleTable<Record>& table, void** handle, Added added, Made... made) {
  auto record = try_make_unique<Record>(made...);
  if (!record) return Opening::kNoRecord;
  if (!record->connect()) return Opening::kNotConnected;
  return add_to_table(table, std::move(record), handle, added);
}

}  // namespace detail

// For a family whose handle reports events to the program's callback.
template <typename Record, typename Added = detail::NothingMore>
Opening open_session(HandleTable<Record>& table, void** handle, KVAX_IND_CALLBACK callback,
                     void* context, Callback needs = Callback::kRequired, Added added = {}) {
  if (!detail::clear_place(handle)) return Opening::kNoPlace;
  if (!callback && needs == Callback::kRequired) return Opening::kNoCallback;
  return detail::make_connect_add(table, handle, added, callback, context);
}

// For a family without events.
template <typename Record>
Opening open_session(HandleTable<Record>& table, void** handle) {
  if (!detail::clear_place(handle)) return Opening::kNoPlace;
  return detail::make_connect_add(table, handle, detail::NothingMore{});
}

}  // namespace kvax
