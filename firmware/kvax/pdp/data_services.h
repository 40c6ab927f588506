// What the pdp and nipd families share: the start of the data services, and the bookkeeping of
// calls by cid.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>

#include "kvax/pdp.h"
#include "platform/dss.h"

namespace kvax {

namespace dss = platform::dss;

// Only the first call that succeeds does anything.
bool _kvax_init_dss();

// Asks again every half second while all handles are taken, and gives up after ten seconds.
dss::Handle request_dss_handle(dss::Callback callback, void* user);

// One entry for each cid. An Entry has the member `call`, which is kNone while the cid is free.
//
// It needs no lock: tasks switch only inside kernel calls, and nobody holds an entry across one.
template <typename Entry>
class CallTable {
 public:
  // Null for a cid that is out of range.
  Entry* at(uint8_t cid) { return cid < KVAX_PDP_CID_COUNT ? &entries_[cid] : nullptr; }

  dss::Handle call_of(uint8_t cid) { return at(cid) ? at(cid)->call : dss::Handle::kNone; }
  bool is_free(uint8_t cid) { return at(cid) && at(cid)->call == dss::Handle::kNone; }

  std::optional<uint8_t> cid_of(dss::Handle call) const {
    const Entry* found =
        std::find_if(begin(), end(), [call](auto& each) { return each.call == call; });
    if (found == end()) return std::nullopt;
    return static_cast<uint8_t>(found - begin());
  }

  // Enters the call for the cid and starts it. On failure its handle is released.
  bool start(uint8_t cid, const Entry& entry) {
    if (is_free(cid) && dss::set_parameter(entry.call, dss::Parameter::kProfile, cid)) {
      entries_[cid] = entry;
      if (dss::start_call(entry.call)) return true;
      entries_[cid] = {};
    }
    dss::release_handle(entry.call);
    return false;
  }

  void stop(uint8_t cid) {
    if (call_of(cid) != dss::Handle::kNone) dss::stop_call(call_of(cid));
  }

  // Frees the cid of a call that has ended.
  void finish(uint8_t cid) { dss::release_handle(std::exchange(entries_[cid], {}).call); }

  const Entry* begin() const { return entries_; }
  const Entry* end() const { return entries_ + KVAX_PDP_CID_COUNT; }
  std::span<Entry> entries() { return entries_; }

 private:
  Entry entries_[KVAX_PDP_CID_COUNT] = {};
};

}  // namespace kvax
