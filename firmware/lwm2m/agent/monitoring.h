// The monitoring whitelist: the objects whose changes a host or program hears of as MONITOR
// events. Monitoring works per object: an entry that matters is {object, 0, 0, 0}. There is one
// list for the module, since only the maker's agent reports; it is made on first use and lives
// until the module restarts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lwm2m/common/protocol.h"

namespace lwm2m::agent {

inline constexpr size_t kMonitoredMax = 6;

enum class MonitorAction : uint8_t { kRemove = 0, kAdd = 1 };

// Adds a path (once) or removes it. 0 done; -1 when the list is at its limit, the path was not
// listed or memory is short; -2 for another action.
int setActivatedMonStatus(const Path& path, uint8_t action, size_t limit = kMonitoredMax);

// Writes the object of each listed entry into the object of successive slots, the others left as
// they are. 0, or -1 when no list was ever made.
int varlo_lwm2m_get_monitor_list(std::span<Path, kMonitoredMax> slots);

// A value at `path` has changed, by a server's write or a host's set: when its object is listed
// and the calling task is the maker's agent's, MONITOR_IND goes to that agent. 0 reported, -1
// when it could not be sent, -3 when it is not monitored here.
int varlo_lwm2m_monitor_report(const Path& path);

}  // namespace lwm2m::agent
