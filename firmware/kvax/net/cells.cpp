// The cell list: the serving cell first, then its neighbours.

#include "kvax/net/records.h"

namespace kvax::net {
namespace {

using Response = nas::GetCellLocationInfo::Response;

// An empty span only counts the cells, so that one walk sizes the block and a second fills it.
class CellWriter {
 public:
  explicit CellWriter(std::span<CellEntry> entries = {}) : entries_(entries) {}

  uint16_t count() const { return count_; }

  void add(uint8_t info_type, const KVAX_NET_CELL_GSM& info) {
    add({.node = node(KVAX_NET_RAT_GSM, info_type, sizeof info), .gsm = info});
  }
  void add(uint8_t info_type, const KVAX_NET_CELL_UMTS& info) {
    add({.node = node(KVAX_NET_RAT_UTRAN, info_type, sizeof info), .umts = info});
  }
  void add(uint8_t info_type, const KVAX_NET_CELL_LTE& info) {
    add({.node = node(KVAX_NET_RAT_LTE_NB1, info_type, sizeof info), .lte = info});
  }

 private:
  static KVAX_NET_CELL node(uint8_t rat, uint8_t info_type, uint16_t length) {
    const uint8_t kind =
        info_type == KVAX_NET_INFO_SERVING ? KVAX_NET_CELL_SERVING : KVAX_NET_CELL_NEIGHBOUR;
    return {kind, rat, info_type, length};
  }
  void add(const CellEntry& entry) {
    if (count_ < entries_.size()) entries_[count_] = entry;
    ++count_;
  }

  std::span<CellEntry> entries_;
  uint16_t count_ = 0;
};

template <typename Info>
Info in_network(Info info, const nas::Plmn& plmn) {
  constexpr int kFiller = 0xF;
  const auto digit = [&plmn](int index) { return plmn[index / 2] >> (index % 2 * 4) & 0xF; };
  const int mnc = 10 * digit(4) + digit(5);
  info.mcc = static_cast<uint16_t>(100 * digit(0) + 10 * digit(1) + digit(2));
  info.mnc = static_cast<uint16_t>(digit(3) == kFiller ? mnc : 10 * mnc + digit(3));
  return info;
}

int16_t from_tenths(int16_t tenths) { return static_cast<int16_t>(tenths / 10); }

KVAX_NET_CELL_GSM gsm_info(const nas::GsmCell& cell) {
  return {.cell_id = cell.cell_id,
          .lac = cell.lac,
          .arfcn = cell.arfcn,
          .bsic = cell.bsic,
          .rx_level = static_cast<int16_t>(cell.level + nas::kGsmLevelFloor)};
}

KVAX_NET_CELL_UMTS umts_info(const nas::UmtsCell& cell) {
  return {.uarfcn = cell.uarfcn, .psc = cell.psc, .rscp = cell.rscp, .ecio = cell.ecio};
}

KVAX_NET_CELL_LTE lte_info(uint8_t position, uint16_t earfcn, const nas::LteCell& cell) {
  return {.position = position,
          .earfcn = earfcn,
          .pci = cell.pci,
          .rsrq = from_tenths(cell.rsrq),
          .rsrp = from_tenths(cell.rsrp),
          .rssi = from_tenths(cell.rssi)};
}

void add_gsm(CellWriter& out, const nas::GsmCells& cells) {
  KVAX_NET_CELL_GSM serving = in_network(gsm_info(cells.serving), cells.plmn);
  serving.timing_advance = cells.timing_advance;
  out.add(KVAX_NET_INFO_SERVING, serving);
  for (const auto& cell : cells.neighbours.items())
    out.add(KVAX_NET_INFO_NEIGHBOUR, gsm_info(cell));
}

void add_foreign_gsm(CellWriter& out, uint16_t arfcn, uint8_t bsic, int16_t rssi) {
  out.add(KVAX_NET_INFO_FOREIGN_GSM,
          KVAX_NET_CELL_GSM{.arfcn = arfcn, .bsic = bsic, .rx_level = rssi});
}

void add_umts(CellWriter& out, const nas::UmtsCells& cells) {
  KVAX_NET_CELL_UMTS serving = in_network(umts_info(cells.serving), cells.plmn);
  serving.cell_id = cells.cell_id;
  serving.lac = cells.lac;
  out.add(KVAX_NET_INFO_SERVING, serving);
  for (const auto& cell : cells.monitored.items())
    out.add(KVAX_NET_INFO_NEIGHBOUR, umts_info(cell));
  for (const auto& cell : cells.gsm_neighbours.items()) {
    add_foreign_gsm(out, cell.arfcn, static_cast<uint8_t>(cell.ncc * 8 + cell.bcc), cell.rssi);
  }
}

void add_lte_serving_frequency(CellWriter& out, const nas::LteServingFrequency& own) {
  const auto cells = own.frequency.cells.items();
  const auto is_serving = [&own](const nas::LteCell& cell) { return cell.pci == own.serving_pci; };
  const auto measured = std::find_if(cells.begin(), cells.end(), is_serving);
  const nas::LteCell levels = measured != cells.end() ? *measured : nas::LteCell{own.serving_pci};

  auto serving =
      in_network(lte_info(KVAX_NET_LTE_SERVING, own.frequency.channel, levels), own.plmn);
  serving.cell_id = own.cell_id;
  serving.tac = own.tac;
  out.add(KVAX_NET_INFO_SERVING, serving);
  for (const nas::LteCell& cell : cells) {
    if (is_serving(cell)) continue;
    out.add(KVAX_NET_INFO_NEIGHBOUR,
            lte_info(KVAX_NET_LTE_INTRA_FREQUENCY, own.frequency.channel, cell));
  }
}

void add_lte(CellWriter& out, const Response& response) {
  if (response.lte_intra) add_lte_serving_frequency(out, *response.lte_intra);
  for (const auto& frequency : response.lte_inter.items()) {
    for (const auto& cell : frequency.cells.items()) {
      out.add(KVAX_NET_INFO_NEIGHBOUR,
              lte_info(KVAX_NET_LTE_INTER_FREQUENCY, frequency.channel, cell));
    }
  }
  for (const auto& group : response.lte_gsm.items()) {
    for (const auto& cell : group.items())
      add_foreign_gsm(out, cell.arfcn, cell.bsic, from_tenths(cell.rssi));
  }
  for (const auto& frequency : response.lte_umts.items()) {
    for (const auto& cell : frequency.cells.items()) {
      out.add(KVAX_NET_INFO_NEIGHBOUR, umts_info({frequency.channel, cell.psc,
                                                  from_tenths(cell.rscp), from_tenths(cell.ecno)}));
    }
  }
}

uint16_t write_cells(CellWriter out, const Response& response) {
  if (!response.result.ok()) return 0;
  if (response.gsm) {
    add_gsm(out, *response.gsm);
  } else if (response.umts) {
    add_umts(out, *response.umts);
  } else {
    add_lte(out, response);
  }
  return out.count();
}

}  // namespace

void link_cells(Buffer& block) {
  CellBlock list(block);
  KVAX_NET_CELL** link = &list.head().first;
  for (CellEntry& entry : list.entries()) {
    entry.node.info = &entry.gsm;
    *std::exchange(link, &entry.node.next) = &entry.node;
  }
  *link = nullptr;
}

bool kvax_net_async_get_current_cell_list_resp(Buffer& record, const Response& response) {
  const uint16_t count = write_cells(CellWriter(), response);
  if (!record.allocate(CellBlock::size_for(count))) return false;
  CellBlock list(record);
  list.head() = {!response.result.ok(), count};
  write_cells(CellWriter(list.entries()), response);
  link_cells(record);
  return true;
}

}  // namespace kvax::net
