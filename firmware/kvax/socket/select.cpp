// Sets of sockets, and waiting for them.

#include <algorithm>

#include "kvax/socket.h"
#include "platform/socket.h"

namespace {

namespace net = platform::net;

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMicrosPerMs = 1000;

// The count comes from the caller's memory.
template <typename Set>
auto members(Set* set) {
  return std::span(set->sockets, std::min<size_t>(set->count, KVAX_SOCKET_FD_SETSIZE));
}

// Null waits without limit. Fractions of a millisecond are dropped: 2 s and 500'000 µs give 2500,
// while 999 µs give 0, which does not wait. Negative totals become 0.
uint32_t to_milliseconds(const KVAX_SOCKET_TIMEVAL* timeout) {
  if (!timeout) return net::kNoTimeout;
  const int64_t total = timeout->seconds * kMsPerSecond + timeout->microseconds / kMicrosPerMs;
  return static_cast<uint32_t>(std::clamp<int64_t>(total, 0, net::kNoTimeout));
}

}  // namespace

void kvax_socket_fd_zero(KVAX_SOCKET_FD_SET* set) {
  if (set) *set = {};
}

void kvax_socket_fd_set(KVAX_SOCKET socket, KVAX_SOCKET_FD_SET* set) {
  // A socket is stored once however often it is added, and a full set ignores further ones without
  // notice.
  if (!set || set->count >= KVAX_SOCKET_FD_SETSIZE || kvax_socket_fd_isset(socket, set)) return;
  set->sockets[set->count++] = socket;
}

void kvax_socket_fd_clr(KVAX_SOCKET socket, KVAX_SOCKET_FD_SET* set) {
  if (!set) return;
  const auto all = members(set);
  set->count = static_cast<uint32_t>(std::remove(all.begin(), all.end(), socket) - all.begin());
}

int32_t kvax_socket_fd_isset(KVAX_SOCKET socket, const KVAX_SOCKET_FD_SET* set) {
  return set && std::count(members(set).begin(), members(set).end(), socket) != 0;
}

int32_t kvax_socket_bsd_select(int32_t, KVAX_SOCKET_FD_SET* readable, KVAX_SOCKET_FD_SET* writable,
                               KVAX_SOCKET_FD_SET* failed, const KVAX_SOCKET_TIMEVAL* timeout) {
  KVAX_SOCKET_FD_SET* const sets[] = {readable, writable, failed};  // By Watch::Kind.
  // Sized for three full sets. As `members` caps each count, the filling below cannot run past the
  // end.
  net::Watch storage[std::size(sets) * KVAX_SOCKET_FD_SETSIZE];
  size_t count = 0;
  for (const auto kind : {net::Watch::kReadable, net::Watch::kWritable, net::Watch::kFailed}) {
    if (!sets[kind]) continue;
    for (const KVAX_SOCKET socket : members(sets[kind])) storage[count++] = {socket, kind};
  }

  const std::span watches(storage, count);
  const int ready = net::select(watches, to_milliseconds(timeout));
  // The caller's sets are untouched up to here, so they survive an error as they were.
  if (ready < 0) return -1;
  for (const net::Watch& watch : watches) {
    // The loop runs over the copied watches, so removing from a set does not disturb it. A watch
    // exists only for a set that was given, hence the pointer is not null. After a timeout every
    // set ends up empty.
    if (!watch.ready) kvax_socket_fd_clr(watch.socket, sets[watch.kind]);
  }
  return ready;
}
