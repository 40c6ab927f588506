// Unsolicited results. Any task may add one, and none ever waits for the host here.

#include <algorithm>
#include <utility>

#include "atp/parser/instance.h"

namespace atp {
namespace {

constexpr std::string_view kLeader = "\r\n";
constexpr std::string_view kTrailer = "\r\n\r\n";

// So many results wait for a full port to drain. More are lost, or an unread port would use up
// the heap.
constexpr size_t kMaxBacklog = 16;
// A port with this much room counts as drained, however long the text is.
constexpr size_t kAmpleRoom = 4000;

kvax::StaticMutex mutex;

// The modem's pending output goes first, lest a result land in the middle of it.
bool is_full(const Instance& instance, size_t length) {
  const int32_t room = kvax_vsd_tx_free(instance.port);
  if (room < 0) return false;  // A detached port never drains.
  const size_t needed = std::min(kLeader.size() + length + kTrailer.size(), kAmpleRoom);
  return instance.relay_blocked || static_cast<size_t>(room) < needed;
}

void write(Instance& instance, std::string_view text) {
  if (!std::exchange(instance.leading_crlf_sent, true)) {
    VSD_Tx(instance.port, util::as_bytes(kLeader));
  }
  VSD_Tx(instance.port, util::as_bytes(text));
  VSD_Tx(instance.port, util::as_bytes(kTrailer));
}

KVAX_RESULT_E kvax_atp_unsolicited_add(Instance& instance, std::string_view text, uint8_t mode) {
  if (text.empty()) return KVAX_FAILURE;
  if (instance.state == State::kOnline && mode == KVAX_ATP_UNSOLICITED_DROP_ONLINE) {
    return KVAX_SUCCESS;
  }
  const kvax::ScopedLock lock(mutex);
  kvax::String copy;
  if (!copy.assign(text) || !instance.unsolicited.push_back(std::move(copy))) return KVAX_FAILURE;
  kvax_atp_unsolicited_flush(instance);
  return KVAX_SUCCESS;
}

// What a port takes of the held results; the rest waits for the next flush.
void write_held_results(Instance& instance) {
  if (!instance.results_held) return;
  const int32_t room = kvax_vsd_tx_free(instance.port);
  if (room <= 0 || instance.relay_blocked) return;
  const std::string_view held = instance.held_results;
  const int32_t taken = kvax_vsd_tx_queue(
      instance.port, util::as_bytes(held.substr(0, std::min<size_t>(held.size(), room))));
  if (taken <= 0) return;
  const util::FixedText<decltype(instance.held_results)::capacity()> rest(held.substr(taken));
  instance.held_results = rest;
  instance.results_held = !rest.empty();
}

}  // namespace

bool kvax_atp_hold_result(Instance& instance, std::string_view rest) {
  const kvax::ScopedLock lock(mutex);
  const size_t before = instance.held_results.size();
  if (!instance.held_results.append(rest)) {
    instance.held_results.truncate(before);
    return false;
  }
  instance.results_held = true;
  return true;
}

void kvax_atp_unsolicited_flush(Instance& instance) {
  const kvax::ScopedLock lock(mutex);
  write_held_results(instance);
  auto& waiting = instance.unsolicited;
  while (!waiting.empty()) {
    if (instance.state != State::kIdle) return;
    const bool full = instance.results_held || is_full(instance, waiting.front().size());
    if (full && waiting.size() <= kMaxBacklog) return;
    const kvax::String text = std::move(waiting.front());
    waiting.erase(waiting.begin());
    if (!full) write(instance, text);
  }
  waiting = {};
}

}  // namespace atp

KVAX_RESULT_E kvax_atp_unsolicited_instance(KVAX_ATP_HANDLE, uint16_t number, const char* text,
                                            uint8_t mode) {
  atp::Instance* instance = atp::find_instance(number);
  if (!instance || !text) return KVAX_BAD_ARGUMENT;
  return atp::kvax_atp_unsolicited_add(*instance, text, mode);
}

KVAX_RESULT_E kvax_atp_unsolicited_broadcast(KVAX_ATP_HANDLE handle, const char* text,
                                             uint8_t mode) {
  if (!atp::find_instance(0) || !text) return KVAX_BAD_ARGUMENT;
  for (uint16_t number = 0; number < KVAX_ATP_INSTANCE_COUNT; ++number) {
    kvax_atp_unsolicited_instance(handle, number, text, mode);
  }
  return KVAX_SUCCESS;
}
