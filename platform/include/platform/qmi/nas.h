// The modem's network access service: registration, signal, cells, operators and eDRX.
#pragma once

#include <array>

#include "platform/qmi.h"

namespace platform::qmi::nas {

enum class Radio : uint8_t { kNone = 0, kGsm = 4, kUmts = 5, kLte = 8 };
enum class CiotMode : uint8_t { kNone = 0, kWideband = 1, kM1 = 2, kNb1 = 3 };

// ---- Registration

enum class ServiceStatus : uint8_t {
  kNone = 0,
  kLimited = 1,
  kFull = 2,
  kLimitedRegional = 3,
  kPowerSave = 4,
};

inline constexpr uint8_t kDomainCamped = 4;
inline constexpr uint8_t kRoaming = 1;

// Decimal characters; 0xFF fills up a short code.
struct NetworkId {
  using Code = std::array<uint8_t, 3>;
  static constexpr uint8_t kFiller = 0xFF;

  Code mcc;
  Code mnc;
};

struct SystemInfo {
  std::optional<uint8_t> domain;
  std::optional<uint8_t> roaming;
  std::optional<NetworkId> network;
  std::optional<uint16_t> area;  // The LAC or TAC.
  std::optional<uint32_t> cell_id;
};

struct System {
  std::optional<ServiceStatus> status;
  std::optional<SystemInfo> info;
};

struct Systems {
  System gsm;
  System wcdma;
  System lte;
  std::optional<CiotMode> ciot_mode;
};

struct GetSystemInfo {
  static constexpr MessageId kId = 0x4D;
  struct Request {};
  struct Response {
    Result result;
    Systems systems;
  };
};

struct SystemInfoIndication {
  static constexpr MessageId kId = 0x4E;
  Systems systems;
};

struct RegisterIndications {
  static constexpr MessageId kId = 0x03;
  struct Request {
    std::optional<bool> system_info;
  };
  struct Response {
    Result result;
  };
};

// ---- Signal

struct GetSignalInfo {
  static constexpr MessageId kId = 0x4F;
  struct Wcdma {
    int8_t rssi;
    int16_t ecio;
  };
  struct Lte {
    int8_t rssi;
    int8_t rsrq;
    int16_t rsrp;
    int16_t snr;
  };
  struct Request {};
  struct Response {
    Result result;
    std::optional<int8_t> gsm_rssi;
    std::optional<Wcdma> wcdma;
    std::optional<Lte> lte;
  };
};

struct GetErrorRate {
  static constexpr MessageId kId = 0x52;
  struct Request {};
  struct Response {
    Result result;
    std::optional<uint8_t> gsm;
    std::optional<uint8_t> wcdma;
  };
};

// ---- Cells

// MCC and MNC in the six nibbles of 3GPP TS 24.008.
using Plmn = std::array<uint8_t, 3>;

inline constexpr size_t kMaxCells = 8;
inline constexpr size_t kMaxFrequencies = 3;
// A GSM level counts decibels up from this.
inline constexpr int kGsmLevelFloor = -110;

struct GsmCell {
  uint32_t cell_id;
  uint16_t lac;
  uint16_t arfcn;
  uint8_t bsic;
  uint16_t level;
};

struct GsmCells {
  GsmCell serving;
  Plmn plmn;
  uint32_t timing_advance;
  List<GsmCell, kMaxCells> neighbours;
};

struct UmtsCell {
  uint16_t uarfcn;
  uint16_t psc;
  int16_t rscp;
  int16_t ecio;
};

struct UmtsGsmNeighbour {
  uint16_t arfcn;
  uint8_t ncc;
  uint8_t bcc;
  int16_t rssi;
};

struct UmtsCells {
  UmtsCell serving;
  uint32_t cell_id;
  Plmn plmn;
  uint16_t lac;
  List<UmtsCell, kMaxCells> monitored;
  List<UmtsGsmNeighbour, kMaxCells> gsm_neighbours;
};

// What LTE measures, of its own cells and of others, is in tenths of a decibel.
struct LteCell {
  uint16_t pci;
  int16_t rsrq;
  int16_t rsrp;
  int16_t rssi;
};

struct LteGsmCell {
  uint16_t arfcn;
  uint8_t bsic;
  int16_t rssi;
};

struct LteUmtsCell {
  uint16_t psc;
  int16_t rscp;
  int16_t ecno;
};

template <typename Cell>
struct Frequency {
  uint16_t channel;
  List<Cell, kMaxCells> cells;
};

struct LteServingFrequency {
  uint32_t cell_id;
  Plmn plmn;
  uint16_t tac;
  uint16_t serving_pci;
  Frequency<LteCell> frequency;
};

struct GetCellLocationInfo {
  static constexpr MessageId kId = 0x43;
  struct Request {};
  struct Response {
    Result result;
    std::optional<GsmCells> gsm;
    std::optional<UmtsCells> umts;
    std::optional<LteServingFrequency> lte_intra;
    List<Frequency<LteCell>, kMaxFrequencies> lte_inter;
    List<List<LteGsmCell, kMaxCells>, kMaxFrequencies> lte_gsm;
    List<Frequency<LteUmtsCell>, kMaxFrequencies> lte_umts;
  };
};

// ---- Operators

struct PerformNetworkScan {
  static constexpr MessageId kId = 0x21;
  static constexpr size_t kMaxNetworks = 40;

  // Fields of `status`.
  static constexpr uint8_t kUseMask = 0x03;
  static constexpr uint8_t kServing = 0x01;
  static constexpr uint8_t kAvailable = 0x02;
  static constexpr uint8_t kForbiddenMask = 0x30;
  static constexpr uint8_t kForbidden = 0x10;

  struct Network {
    uint16_t mcc;
    uint16_t mnc;
    uint8_t status;
  };
  struct NetworkRadio {
    uint16_t mcc;
    uint16_t mnc;
    Radio radio;
  };
  struct Request {};
  struct Response {
    Result result;
    List<Network, kMaxNetworks> networks;
    List<NetworkRadio, kMaxNetworks> radios;
  };
};

// ---- eDRX

struct EdrxTarget {
  Radio radio;
  std::optional<CiotMode> ciot_mode;
};

struct EdrxSettings {
  std::optional<bool> enabled;
  std::optional<uint8_t> cycle_length;
  std::optional<uint8_t> paging_window;
};

struct SetEdrx {
  static constexpr MessageId kId = 0xC0;
  struct Request {
    EdrxTarget target;
    EdrxSettings settings;
  };
  struct Response {
    Result result;
  };
};

struct GetEdrx {
  static constexpr MessageId kId = 0xC1;
  struct Request {
    EdrxTarget target;
  };
  struct Response {
    Result result;
    std::optional<EdrxTarget> target;
    EdrxSettings settings;
  };
};

}  // namespace platform::qmi::nas
