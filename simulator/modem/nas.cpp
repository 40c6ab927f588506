#include "simulator/modem/nas.h"

#include <set>

#include "platform/linux/control.h"
#include "simulator/modem/data_calls.h"
#include "simulator/modem/dms.h"
#include "simulator/modem/uim.h"

namespace modem {
namespace {

namespace host = platform::host;
namespace nas = qmi::nas;
using host::Arguments;
using host::Reply;
using nas::Radio;
using nas::ServiceStatus;
using Scan = nas::PerformNetworkScan;

constexpr qmi::Result kNoNetwork = qmi::Result::failure(13);
constexpr qmi::Result kInvalidArgument = qmi::Result::failure(48);
constexpr platform::Micros kScanTime = platform::kMicrosPerSecond;

Network state{{.id = 0x1A2B01,
               .area = 0x2001,
               .channel = 6300,
               .code = 101,
               .rssi = -67,
               .power = -95,
               .quality = -9}};
std::set<qmi::Client> watchers;

// By the type of `network edrx`.
std::map<int, nas::EdrxSettings> edrx = {{4, {false, 0, 0}},
                                         {5, {false, 0, 0}},
                                         {8, {false, 0, 0}},
                                         {10, {false, 0, 0}},
                                         {11, {false, 0, 0}}};

bool has_cell() { return service_status() != ServiceStatus::kNone; }

nas::NetworkId::Code code_text(int code, bool three_digits) {
  const auto digit = [code](int weight) { return static_cast<uint8_t>('0' + code / weight % 10); };
  if (three_digits) return {digit(100), digit(10), digit(1)};
  return {digit(10), digit(1), nas::NetworkId::kFiller};
}

nas::Systems describe_systems() {
  nas::SystemInfo info{.domain = 0};
  if (has_cell() || state.domain == nas::kDomainCamped) info.domain = state.domain;
  if (has_cell()) {
    info.roaming = state.roaming;
    info.network = {code_text(state.mcc, true), code_text(state.mnc, state.mnc >= 100)};
    info.area = state.area;
    info.cell_id = state.id;
  }
  const nas::System system{service_status(), info};
  if (state.radio == Radio::kGsm) return {.gsm = system};
  if (state.radio == Radio::kUmts) return {.wcdma = system};
  return {.lte = system, .ciot_mode = static_cast<nas::CiotMode>(state.ciot)};
}

void register_indications(const nas::RegisterIndications::Request& body,
                          const qmi::Request& request) {
  if (body.system_info == true) watchers.insert(request.client());
  if (body.system_info == false) watchers.erase(request.client());
  request.respond<nas::RegisterIndications>({});
}

nas::GetSignalInfo::Response signal_info(const nas::GetSignalInfo::Request&) {
  if (!has_cell()) return {};
  const auto rssi = static_cast<int8_t>(state.rssi);
  if (state.radio == Radio::kGsm) return {.gsm_rssi = rssi};
  if (state.radio == Radio::kUmts) return {.wcdma = {{rssi, static_cast<int16_t>(state.quality)}}};
  return {.lte = {{rssi, static_cast<int8_t>(state.quality), static_cast<int16_t>(state.power),
                   static_cast<int16_t>(state.snr)}}};
}

nas::GetErrorRate::Response error_rate(const nas::GetErrorRate::Request&) {
  nas::GetErrorRate::Response response;
  if (has_cell() && state.radio == Radio::kGsm) response.gsm = state.ber;
  if (has_cell() && state.radio == Radio::kUmts) response.wcdma = state.ber;
  return response;
}

Scan::Response scan() {
  if (operating_mode() != qmi::dms::OperatingMode::kOnline) return {kNoNetwork};
  Scan::Response response;
  const auto add = [&response](const Operator& found) {
    const auto mcc = static_cast<uint16_t>(found.mcc);
    const auto mnc = static_cast<uint16_t>(found.mnc);
    response.networks.push_back({mcc, mnc, static_cast<uint8_t>(found.status)});
    response.radios.push_back({mcc, mnc, found.radio});
  };
  if (is_registered()) add({state.radio, state.mcc, state.mnc, Scan::kServing});
  for (const Operator& other : state.operators) add(other);
  return response;
}

nas::EdrxSettings* edrx_of(const nas::EdrxTarget& target) {
  const bool narrow = target.radio == Radio::kLte && target.ciot_mode > nas::CiotMode::kWideband;
  const auto found = edrx.find(static_cast<int>(target.radio) +
                               (narrow ? static_cast<int>(*target.ciot_mode) : 0));
  return found == edrx.end() ? nullptr : &found->second;
}

nas::GetEdrx::Response get_edrx(const nas::GetEdrx::Request& request) {
  const nas::EdrxSettings* settings = edrx_of(request.target);
  if (settings == nullptr) return {kInvalidArgument};
  return {{}, request.target, *settings};
}

nas::SetEdrx::Response set_edrx(const nas::SetEdrx::Request& request) {
  nas::EdrxSettings* settings = edrx_of(request.target);
  if (settings == nullptr) return {kInvalidArgument};
  if (request.settings.enabled) settings->enabled = request.settings.enabled;
  if (request.settings.cycle_length) settings->cycle_length = request.settings.cycle_length;
  if (request.settings.paging_window) settings->paging_window = request.settings.paging_window;
  return {};
}

Service& start_service() {
  auto& service = *new Service(qmi::Service::kNas, "nas");
  service.on_request<nas::RegisterIndications>(register_indications);
  service.on<nas::GetSystemInfo>([](const auto&) {
    return nas::GetSystemInfo::Response{{}, describe_systems()};
  });
  service.on<nas::GetSignalInfo>(signal_info);
  service.on<nas::GetErrorRate>(error_rate);
  service.on<nas::GetCellLocationInfo>([](const auto&) {
    return has_cell() ? describe_cells(state) : nas::GetCellLocationInfo::Response{kNoNetwork};
  });
  service.on_request<Scan>([&service](const auto&, const qmi::Request& request) {
    service.jobs().post([request] { request.respond<Scan>(scan()); }, kScanTime);
  });
  service.on<nas::GetEdrx>(get_edrx);
  service.on<nas::SetEdrx>(set_edrx);
  return service;
}

// ---- Control commands

using Fields = std::map<std::string_view, int*>;

Fields fields_of(Cell& cell) {
  return {{"id", &cell.id},          {"area", &cell.area}, {"channel", &cell.channel},
          {"code", &cell.code},      {"rssi", &cell.rssi}, {"power", &cell.power},
          {"quality", &cell.quality}};
}

// Words that name a technology, or say FIELD=N.
bool read_fields(Arguments& in, Radio& radio, const Fields& fields) {
  const std::map<std::string_view, Radio> radios = {
      {"gsm", Radio::kGsm}, {"wcdma", Radio::kUmts}, {"lte", Radio::kLte}};
  while (!in.empty()) {
    const std::string_view word = in.word();
    if (radios.contains(word)) {
      radio = radios.at(word);
      continue;
    }
    const size_t equals = word.find('=');
    const auto field = fields.find(word.substr(0, equals));
    const auto value = Arguments(word.substr(equals + 1)).number<int>();
    if (field == fields.end() || !value) return false;
    *field->second = *value;
  }
  return true;
}

std::optional<Reply> set_command(Arguments& in) {
  Network next = state;
  Fields fields = fields_of(next);
  fields.insert({{"service", &next.service},
                 {"domain", &next.domain},
                 {"roaming", &next.roaming},
                 {"ciot", &next.ciot},
                 {"mcc", &next.mcc},
                 {"mnc", &next.mnc},
                 {"snr", &next.snr},
                 {"ber", &next.ber},
                 {"advance", &next.advance}});
  if (!read_fields(in, next.radio, fields)) return std::nullopt;
  state = next;
  announce_registration();
  return Reply{};
}

std::optional<Reply> cell_command(Arguments& in) {
  Cell cell;
  if (!read_fields(in, cell.radio, fields_of(cell))) return std::nullopt;
  state.neighbours.push_back(cell);
  return Reply{};
}

std::optional<Reply> operator_command(Arguments& in) {
  Operator other;
  const Fields fields = {{"mcc", &other.mcc}, {"mnc", &other.mnc}, {"status", &other.status}};
  if (!read_fields(in, other.radio, fields)) return std::nullopt;
  state.operators.push_back(other);
  return Reply{};
}

std::optional<Reply> clear_command(Arguments&) {
  state.neighbours.clear();
  state.operators.clear();
  return Reply{};
}

std::optional<Reply> edrx_command(Arguments& in) {
  const auto found = edrx.find(in.number<int>().value_or(0));
  if (found == edrx.end()) return std::nullopt;
  nas::EdrxSettings& settings = found->second;
  if (!in.empty()) {
    const nas::EdrxSettings given{in.number() == 1U, in.number<uint8_t>(), in.number<uint8_t>()};
    if (!given.cycle_length || !given.paging_window) return std::nullopt;
    settings = given;
  }
  return Reply{.text = std::to_string(*settings.enabled) + ' ' +
                       std::to_string(*settings.cycle_length) + ' ' +
                       std::to_string(*settings.paging_window)};
}

const host::ControlCommand kCommands[] = {
    {"network set", "[gsm|wcdma|lte] FIELD=N...", set_command},
    {"network cell", "gsm|wcdma|lte FIELD=N...", cell_command},
    {"network operator", "gsm|wcdma|lte FIELD=N...", operator_command},
    {"network clear", "", clear_command},
    {"network edrx", "TYPE [ENABLED CYCLE WINDOW]", edrx_command},
};

}  // namespace

const Network& network() { return state; }

ServiceStatus service_status() {
  if (operating_mode() != qmi::dms::OperatingMode::kOnline || !sim().ready())
    return ServiceStatus::kNone;
  return static_cast<ServiceStatus>(state.service);
}

void announce_registration() {
  const platform::InterruptLock lock;  // Nobody may subscribe or call under these loops.
  if (!is_registered()) drop_all_calls();
  std::erase_if(watchers, [](qmi::Client client) {
    return !nas_service().server().indicate(client, nas::SystemInfoIndication{describe_systems()});
  });
}

Service& nas_service() {
  static Service& service = start_service();
  return service;
}

}  // namespace modem
