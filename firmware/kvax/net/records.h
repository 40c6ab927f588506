// The records of the net family's events, made from the modem's answers.
//
// A record lies in one block of OsHeap together with all that it points to.
#pragma once

#include "kvax/net.h"
#include "kvax/os/heap.h"
#include "platform/qmi/nas.h"

namespace kvax::net {

namespace nas = platform::qmi::nas;

// The response handlers: each updates the record of the last answer of its kind, or makes the
// first. False without memory.
bool kvax_net_async_get_signal_info_resp(Buffer& record,
                                         const nas::GetSignalInfo::Response& response);
bool kvax_net_async_get_ber_resp(Buffer& record, const nas::GetErrorRate::Response& response);
bool kvax_net_async_get_current_operator_info_resp(Buffer& record,
                                                   const nas::GetSystemInfo::Response& response);
bool kvax_net_async_get_current_cell_list_resp(Buffer& record,
                                               const nas::GetCellLocationInfo::Response& response);
bool kvax_net_async_get_available_nw_list_resp(Buffer& record,
                                               const nas::PerformNetworkScan::Response& response);
bool kvax_net_async_get_reg_status_info_resp(Buffer& record,
                                             const nas::GetSystemInfo::Response& response);
bool kvax_net_async_get_edrx_info_resp(Buffer& record, const nas::GetEdrx::Response& response);
bool update_outcome(Buffer& record, platform::qmi::Result result);

KVAX_NET_REG_STATUS indicated_status(const nas::Systems& systems);

// A copy of an event's record that shares nothing with it. Empty without memory.
Buffer copy_record(uint32_t event, util::Bytes record);

// ---- Lists, for the files that make them

// The head of a list is followed by its entries.
template <typename Head, typename Entry>
class ListBlock {
 public:
  explicit ListBlock(Buffer& block) : block_(block) {}

  static size_t size_for(size_t count) { return sizeof(Head) + count * sizeof(Entry); }
  Head& head() { return *reinterpret_cast<Head*>(block_.data()); }
  std::span<Entry> entries() {
    static_assert(sizeof(Head) % alignof(Entry) == 0);
    return {reinterpret_cast<Entry*>(&head() + 1), head().count};
  }

 private:
  Buffer& block_;
};

struct CellEntry {
  KVAX_NET_CELL node;
  union {
    KVAX_NET_CELL_GSM gsm;
    KVAX_NET_CELL_UMTS umts;
    KVAX_NET_CELL_LTE lte;
  };
};

using CellBlock = ListBlock<KVAX_NET_CELL_LIST, CellEntry>;

// Sets the pointers of a block whose count is set.
void link_cells(Buffer& block);

}  // namespace kvax::net
