// The serving cell and its neighbours, as each technology reports them.

#include "simulator/modem/nas.h"

namespace modem {
namespace {

namespace nas = qmi::nas;
using nas::Radio;

constexpr int kTenths = 10;
constexpr int kColourCodes = 8;

uint8_t u8(int value) { return static_cast<uint8_t>(value); }
uint16_t u16(int value) { return static_cast<uint16_t>(value); }
int16_t s16(int value) { return static_cast<int16_t>(value); }
uint32_t u32(int value) { return static_cast<uint32_t>(value); }

nas::Plmn plmn_of(const Network& network) {
  constexpr int kFiller = 0xF;
  const auto pack = [](int low, int high) { return u8(low | high << 4); };
  const bool three_digits = network.mnc >= 100;
  const int leading = three_digits ? network.mnc / 10 : network.mnc;
  return {pack(network.mcc / 100, network.mcc / 10 % 10),
          pack(network.mcc % 10, three_digits ? network.mnc % 10 : kFiller),
          pack(leading / 10, leading % 10)};
}

nas::GsmCell gsm_cell(const Cell& cell) {
  return {u32(cell.id), u16(cell.area), u16(cell.channel), u8(cell.code),
          u16(std::max(cell.rssi - nas::kGsmLevelFloor, 0))};
}

nas::UmtsCell umts_cell(const Cell& cell) {
  return {u16(cell.channel), u16(cell.code), s16(cell.power), s16(cell.quality)};
}

nas::LteCell lte_cell(const Cell& cell, int scale = 1) {
  return {u16(cell.code), s16(cell.quality * scale), s16(cell.power * scale),
          s16(cell.rssi * scale)};
}

template <typename Measured>
void add_on_channel(qmi::List<nas::Frequency<Measured>, nas::kMaxFrequencies>& frequencies,
                    int channel, const Measured& cell) {
  for (auto& frequency : std::span(frequencies.storage, frequencies.size)) {
    if (frequency.channel == channel) return static_cast<void>(frequency.cells.push_back(cell));
  }
  frequencies.push_back({u16(channel), {1, {cell}}});
}

nas::GsmCells seen_from_gsm(const Network& network) {
  nas::GsmCells cells{gsm_cell(network), plmn_of(network), u32(network.advance)};
  for (const Cell& cell : network.neighbours) {
    if (cell.radio == Radio::kGsm) cells.neighbours.push_back(gsm_cell(cell));
  }
  return cells;
}

nas::UmtsCells seen_from_umts(const Network& network) {
  nas::UmtsCells cells{umts_cell(network), u32(network.id), plmn_of(network), u16(network.area)};
  for (const Cell& cell : network.neighbours) {
    if (cell.radio == Radio::kUmts) cells.monitored.push_back(umts_cell(cell));
    if (cell.radio != Radio::kGsm) continue;
    cells.gsm_neighbours.push_back({u16(cell.channel), u8(cell.code / kColourCodes),
                                    u8(cell.code % kColourCodes), s16(cell.rssi)});
  }
  return cells;
}

nas::GetCellLocationInfo::Response seen_from_lte(const Network& network) {
  nas::GetCellLocationInfo::Response response;
  response.lte_intra = {u32(network.id),
                        plmn_of(network),
                        u16(network.area),
                        u16(network.code),
                        {u16(network.channel), {1, {lte_cell(network, kTenths)}}}};
  for (const Cell& cell : network.neighbours) {
    if (cell.radio == Radio::kGsm) {
      response.lte_gsm.size = 1;
      response.lte_gsm.storage[0].push_back({u16(cell.channel), u8(cell.code), s16(cell.rssi)});
    } else if (cell.radio == Radio::kUmts) {
      add_on_channel(response.lte_umts, cell.channel,
                     {u16(cell.code), s16(cell.power), s16(cell.quality)});
    } else if (cell.channel == network.channel) {
      response.lte_intra->frequency.cells.push_back(lte_cell(cell));
    } else {
      add_on_channel(response.lte_inter, cell.channel, lte_cell(cell));
    }
  }
  return response;
}

}  // namespace

nas::GetCellLocationInfo::Response describe_cells(const Network& network) {
  if (network.radio == Radio::kGsm) return {.gsm = seen_from_gsm(network)};
  if (network.radio == Radio::kUmts) return {.umts = seen_from_umts(network)};
  return seen_from_lte(network);
}

}  // namespace modem
