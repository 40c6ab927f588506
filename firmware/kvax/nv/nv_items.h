// NV items for a task that can wait: an nv handle whose reads and writes give their result.
#pragma once

#include <atomic>
#include <optional>

#include "kvax/nv/nv.h"
#include "kvax/os/heap.h"
#include "kvax/os/sync.h"

namespace kvax {

// How long a read or write of an item may take before its waiter gives it up.
inline constexpr Ticks kNvReportTimeout{200000};

// For a task that waits for the report of the read or write under way on `handle`: the flags of
// `wanted` that came. When none came in time the transfer is given up, so that its report can no
// longer reach the waiter, and the flags are cleared.
std::optional<uint32_t> await_nv_report(KVAX_NV_HANDLE handle, const EventFlags& reported,
                                        uint32_t wanted);

// For one task at a time, and never for the QMI thread, which brings the answers.
class NvItems {
 public:
  NvItems() = default;
  ~NvItems();
  NvItems(const NvItems&) = delete;
  NvItems& operator=(const NvItems&) = delete;

  [[nodiscard]] bool open();

  // The whole item.
  std::optional<Buffer> read(KVAX_NV_ITEM_E item);
  // The whole item: `content`, then zeros. False too when the content is longer than the item.
  bool write(KVAX_NV_ITEM_E item, util::Bytes content);

  // From another task: the read or write under way fails now, and so does every later one.
  void interrupt();

 private:
  static void on_report(void* handle, uint32_t event, uint32_t size, void* report, void* context);
  std::optional<Buffer> buffer_for(KVAX_NV_ITEM_E item);
  bool await(KVAX_RESULT_E started);

  KVAX_NV_HANDLE handle_ = nullptr;
  EventFlags reported_;
  bool succeeded_ = false;
  std::atomic<bool> interrupted_ = false;
};

}  // namespace kvax
