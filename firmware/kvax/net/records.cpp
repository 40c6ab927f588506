#include "kvax/net/records.h"

namespace kvax::net {
namespace {

using nas::ServiceStatus;
using Scan = nas::PerformNetworkScan;
using NetworkBlock = ListBlock<KVAX_NET_NETWORK_LIST, KVAX_NET_NETWORK>;

struct SignalBlock {
  KVAX_NET_SIGNAL head;
  union {
    KVAX_NET_SIGNAL_UTRAN utran;
    KVAX_NET_SIGNAL_LTE lte;
  };
};

// Null without memory.
template <typename Record>
Record* provide(Buffer& record) {
  if (record.empty() && !record.allocate(sizeof(Record))) return nullptr;
  return reinterpret_cast<Record*>(record.data());
}

// After a refusal the fields keep what the last answer left in them.
template <typename Record, typename Fill>
bool update(Buffer& block, platform::qmi::Result result, Fill fill) {
  Record* record = provide<Record>(block);
  if (!record) return false;
  record->error = !result.ok();
  if (result.ok()) fill(*record);
  return true;
}

void link_signal(Buffer& record) {
  auto& block = *reinterpret_cast<SignalBlock*>(record.data());
  block.head.extra = block.head.extra_length != 0 ? &block.lte : nullptr;
}

void link_networks(Buffer& block) {
  NetworkBlock list(block);
  KVAX_NET_NETWORK** link = &list.head().first;
  for (KVAX_NET_NETWORK& entry : list.entries()) *std::exchange(link, &entry.next) = &entry;
  *link = nullptr;
}

SignalBlock signal_of(const nas::GetSignalInfo::Response& response) {
  if (response.gsm_rssi) return {{0, KVAX_NET_RAT_GSM, *response.gsm_rssi}};
  if (const auto& wcdma = response.wcdma) {
    return {.head = {0, KVAX_NET_RAT_UTRAN, wcdma->rssi, sizeof(KVAX_NET_SIGNAL_UTRAN)},
            .utran = {wcdma->ecio}};
  }
  if (const auto& lte = response.lte) {
    return {.head = {0, KVAX_NET_RAT_LTE_NB1, lte->rssi, sizeof(KVAX_NET_SIGNAL_LTE)},
            .lte = {lte->rsrq, lte->rsrp, lte->snr}};
  }
  return {{0, KVAX_NET_RAT_UNKNOWN}};
}

// ---- Registration

struct RatSystem {
  const nas::System& system;
  uint8_t rat;
};

// In the order in which they are looked at.
std::array<RatSystem, 3> by_rat(const nas::Systems& systems, uint8_t lte_rat) {
  return {{{systems.gsm, KVAX_NET_RAT_GSM},
           {systems.wcdma, KVAX_NET_RAT_UTRAN},
           {systems.lte, lte_rat}}};
}

uint8_t kind_of_lte(const nas::Systems& systems) {
  if (systems.ciot_mode == nas::CiotMode::kWideband) return KVAX_NET_RAT_LTE;
  return systems.ciot_mode == nas::CiotMode::kM1 ? KVAX_NET_RAT_LTE_M1 : KVAX_NET_RAT_LTE_NB1;
}

uint8_t status_of(ServiceStatus status, const nas::SystemInfo& info) {
  switch (status) {
    case ServiceStatus::kNone:
      return info.domain == nas::kDomainCamped ? KVAX_NET_REGISTRATION_DENIED
                                               : KVAX_NET_NOT_REGISTERED;
    case ServiceStatus::kLimited:
    case ServiceStatus::kLimitedRegional:
      return KVAX_NET_SEARCHING;
    case ServiceStatus::kFull:
      return info.roaming == nas::kRoaming ? KVAX_NET_REGISTERED_ROAMING : KVAX_NET_REGISTERED_HOME;
    default:
      return KVAX_NET_REGISTRATION_UNKNOWN;
  }
}

KVAX_NET_REG_STATUS located(uint8_t status, uint8_t rat, const nas::SystemInfo& info) {
  return {0, status, rat, info.domain.value_or(0), info.area.value_or(0), info.cell_id.value_or(0)};
}

KVAX_NET_REG_STATUS answered_status(const nas::Systems& systems) {
  for (const auto& [system, rat] : by_rat(systems, kind_of_lte(systems))) {
    if (!system.info) continue;
    if (!system.status) return located(KVAX_NET_SEARCHING, rat, *system.info);
    return located(status_of(*system.status, *system.info), rat, *system.info);
  }
  return {0, KVAX_NET_SEARCHING, KVAX_NET_RAT_UNKNOWN};
}

// ---- Operators

uint16_t number_of(const nas::NetworkId::Code& code) {
  uint16_t number = 0;
  for (const uint8_t character : code) {
    if (character < '0' || character > '9') break;
    number = static_cast<uint16_t>(number * 10 + character - '0');
  }
  return number;
}

KVAX_NET_OPERATOR operator_of(const nas::Systems& systems) {
  for (const auto& [system, rat] : by_rat(systems, kind_of_lte(systems))) {
    if (!system.info || !system.info->network) continue;
    return {0, number_of(system.info->network->mcc), number_of(system.info->network->mnc), rat};
  }
  return {};
}

uint8_t availability_of(uint8_t status) {
  if ((status & Scan::kForbiddenMask) == Scan::kForbidden) return KVAX_NET_NETWORK_FORBIDDEN;
  if ((status & Scan::kUseMask) == Scan::kServing) return KVAX_NET_NETWORK_CURRENT;
  if ((status & Scan::kUseMask) == Scan::kAvailable) return KVAX_NET_NETWORK_AVAILABLE;
  return KVAX_NET_NETWORK_UNKNOWN;
}

int8_t rat_of(const Scan::Network& network, const Scan::Response& response) {
  for (const Scan::NetworkRadio& each : response.radios.items()) {
    if (each.mcc != network.mcc || each.mnc != network.mnc) continue;
    if (each.radio == nas::Radio::kGsm) return KVAX_NET_RAT_GSM;
    if (each.radio == nas::Radio::kUmts) return KVAX_NET_RAT_UTRAN;
    return each.radio == nas::Radio::kLte ? KVAX_NET_RAT_LTE_NB1 : -1;
  }
  return -1;
}

uint8_t edrx_type_of(const nas::EdrxTarget& target) {
  if (target.radio == nas::Radio::kLte) {
    if (target.ciot_mode == nas::CiotMode::kM1) return KVAX_NET_EDRX_LTE_M1;
    if (target.ciot_mode == nas::CiotMode::kNb1) return KVAX_NET_EDRX_LTE_NB1;
  }
  return static_cast<uint8_t>(target.radio);
}

// Copies the block that starts at `record`, and points the copy at itself.
Buffer copy_block(util::Bytes record, size_t size, void (*link)(Buffer&)) {
  Buffer copy;
  if (copy.assign({record.data(), size}) && link) link(copy);
  return copy;
}

template <typename Head>
size_t count_of(util::Bytes record) {
  return reinterpret_cast<const Head*>(record.data())->count;
}

}  // namespace

bool kvax_net_async_get_signal_info_resp(Buffer& record,
                                         const nas::GetSignalInfo::Response& response) {
  SignalBlock* block = provide<SignalBlock>(record);
  if (!block) return false;
  if (response.result.ok()) *block = signal_of(response);
  block->head.error = !response.result.ok();
  link_signal(record);
  return true;
}

bool kvax_net_async_get_ber_resp(Buffer& record, const nas::GetErrorRate::Response& response) {
  auto* ber = provide<KVAX_NET_BER>(record);
  if (!ber) return false;
  const bool ok = response.result.ok();
  *ber = {!ok, KVAX_NET_RAT_UNKNOWN, -1};
  if (ok && response.wcdma) *ber = {0, KVAX_NET_RAT_UTRAN, *response.wcdma};
  if (ok && response.gsm) *ber = {0, KVAX_NET_RAT_GSM, *response.gsm};
  return true;
}

bool kvax_net_async_get_current_operator_info_resp(Buffer& record,
                                                   const nas::GetSystemInfo::Response& response) {
  return update<KVAX_NET_OPERATOR>(record, response.result,
                                   [&](auto& fields) { fields = operator_of(response.systems); });
}

bool kvax_net_async_get_reg_status_info_resp(Buffer& record,
                                             const nas::GetSystemInfo::Response& response) {
  return update<KVAX_NET_REG_STATUS>(
      record, response.result, [&](auto& fields) { fields = answered_status(response.systems); });
}

bool kvax_net_async_get_available_nw_list_resp(Buffer& record, const Scan::Response& response) {
  const auto networks =
      response.networks.items().first(response.result.ok() ? response.networks.items().size() : 0);
  if (!record.allocate(NetworkBlock::size_for(networks.size()))) return false;
  NetworkBlock list(record);
  list.head() = {!response.result.ok(), static_cast<uint16_t>(networks.size())};
  std::transform(networks.begin(), networks.end(), list.entries().begin(), [&](const auto& each) {
    return KVAX_NET_NETWORK{each.mcc, each.mnc, availability_of(each.status),
                            rat_of(each, response)};
  });
  link_networks(record);
  return true;
}

bool kvax_net_async_get_edrx_info_resp(Buffer& record, const nas::GetEdrx::Response& response) {
  return update<KVAX_NET_EDRX>(record, response.result, [&](KVAX_NET_EDRX& edrx) {
    if (!response.target) return;
    const nas::EdrxSettings& settings = response.settings;
    edrx.rat_type = edrx_type_of(*response.target);
    if (settings.cycle_length && settings.paging_window) {
      edrx.value =
          static_cast<uint8_t>(*settings.paging_window << 4 | (*settings.cycle_length & 0x0F));
    }
    if (settings.enabled) edrx.enabled = *settings.enabled;
  });
}

bool update_outcome(Buffer& record, platform::qmi::Result result) {
  auto* outcome = provide<KVAX_NET_OUTCOME>(record);
  if (outcome) *outcome = {!result.ok(), result.ok()};
  return outcome != nullptr;
}

KVAX_NET_REG_STATUS indicated_status(const nas::Systems& systems) {
  uint8_t status = KVAX_NET_REGISTRATION_UNKNOWN;
  for (const auto& [system, rat] : by_rat(systems, KVAX_NET_RAT_LTE)) {
    if (!system.status) continue;
    status = KVAX_NET_NOT_REGISTERED;
    if (!system.info) continue;
    status = status_of(*system.status, *system.info);
    if (system.status == ServiceStatus::kFull) return located(status, rat, *system.info);
    break;
  }
  return {0, status, KVAX_NET_RAT_UNKNOWN};
}

Buffer copy_record(uint32_t event, util::Bytes record) {
  if (record.empty()) return {};
  switch (event) {
    case KVAX_NET_GET_SIGNAL_INFO_RESP:
      return copy_block(record, sizeof(SignalBlock), link_signal);
    case KVAX_NET_GET_CURRENT_CELL_LIST_RESP:
      return copy_block(record, CellBlock::size_for(count_of<KVAX_NET_CELL_LIST>(record)),
                        link_cells);
    case KVAX_NET_GET_AVAILABLE_NW_LIST_RESP:
      return copy_block(record, NetworkBlock::size_for(count_of<KVAX_NET_NETWORK_LIST>(record)),
                        link_networks);
    default:
      return copy_block(record, record.size(), nullptr);
  }
}

}  // namespace kvax::net
