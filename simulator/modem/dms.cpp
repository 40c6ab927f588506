#include "simulator/modem/dms.h"

#include <charconv>
#include <set>

#include "platform/linux/control.h"
#include "simulator/modem/nas.h"
#include "simulator/modem/nv_store.h"
#include "simulator/modem/uim.h"

namespace modem {
namespace {

namespace dms = qmi::dms;
namespace host = platform::host;
using dms::OperatingMode;

constexpr uint16_t kErrorInvalidTransition = 60;
// Stored while the modem is to start in low power.
constexpr nv::Item kStartInLowPower = 60001;
// The power-saving settings, as "ENABLED ACTIVE PERIODIC" with "-" for a value not set.
constexpr nv::Item kPsmSettings = 60002;
// What a module that has never stored them reports.
constexpr uint32_t kFactoryActiveTimer = 10;
constexpr uint32_t kFactoryPeriodicUpdateTimer = 3600;

OperatingMode mode = OperatingMode::kOnline;
std::set<qmi::Client> mode_watchers;

template <typename M>
void answer_with(Service& service, const std::string& text) {
  service.on<M>([&text](const auto&) { return typename M::Response{{}, {text}}; });
}

dms::GetMsisdn::Response get_msisdn(const dms::GetMsisdn::Request&) {
  if (!sim().ready()) return {qmi::Result::failure(kErrorInternal)};
  if (sim().msisdn.empty()) return {qmi::Result::failure(dms::kErrorNotProvisioned)};
  return {{}, {sim().msisdn}};
}

dms::GetSerialNumbers::Response get_serial_numbers(const dms::GetSerialNumbers::Request&) {
  dms::GetSerialNumbers::Response response;
  if (const auto imei = nv::imei()) response.imei.emplace(*imei);
  response.imei_svn.emplace(identity().svn);
  return response;
}

void set_event_report(const dms::SetEventReport::Request& body, const qmi::Request& request) {
  if (body.report_operating_mode == true) mode_watchers.insert(request.client());
  if (body.report_operating_mode == false) mode_watchers.erase(request.client());
  request.respond<dms::SetEventReport>({});
}

void change_mode(const dms::SetOperatingMode::Request& body, const qmi::Request& request) {
  const bool possible =
      body.mode <= OperatingMode::kOffline || body.mode == OperatingMode::kPersistentLowPower;
  request.respond<dms::SetOperatingMode>(
      {possible ? qmi::Result{} : qmi::Result::failure(kErrorInvalidTransition)});
  if (possible) set_operating_mode(body.mode);
}

// ---- Power saving

std::string field_text(const std::optional<uint32_t>& value) {
  return value ? std::to_string(*value) : "-";
}

std::optional<uint32_t> field_of(std::string_view text) {
  uint32_t value = 0;
  const auto end = text.data() + text.size();
  if (text == "-" || std::from_chars(text.data(), end, value).ptr != end) return std::nullopt;
  return value;
}

dms::PsmSettings psm_settings() {
  const auto stored = nv::read(kPsmSettings);
  if (!stored) return {false, kFactoryActiveTimer, kFactoryPeriodicUpdateTimer};
  host::Arguments fields(*stored);
  const auto enabled = field_of(fields.word());
  const auto active = field_of(fields.word());
  return {enabled ? std::optional<bool>(*enabled != 0) : std::nullopt, active,
          field_of(fields.word())};
}

void store_psm_settings(const dms::PsmSettings& settings) {
  const auto enabled = settings.enabled ? std::optional<uint32_t>(*settings.enabled) : std::nullopt;
  nv::write(kPsmSettings, field_text(enabled) + ' ' + field_text(settings.active_timer) + ' ' +
                              field_text(settings.periodic_update_timer));
}

dms::SetPsmConfig::Response set_psm(const dms::SetPsmConfig::Request& body) {
  dms::PsmSettings settings = psm_settings();
  if (body.settings.enabled) settings.enabled = body.settings.enabled;
  if (body.settings.active_timer) settings.active_timer = body.settings.active_timer;
  if (body.settings.periodic_update_timer) {
    settings.periodic_update_timer = body.settings.periodic_update_timer;
  }
  store_psm_settings(settings);
  return {};
}

std::optional<host::Reply> psm_command(host::Arguments& arguments) {
  dms::PsmSettings settings = psm_settings();
  while (!arguments.empty()) {
    const std::string_view word = arguments.word();
    const size_t equals = word.find('=');
    if (equals == word.npos) return std::nullopt;
    const std::string_view name = word.substr(0, equals);
    const auto value = field_of(word.substr(equals + 1));
    if (name == "enabled") {
      settings.enabled = value ? std::optional<bool>(*value != 0) : std::nullopt;
    } else if (name == "active") {
      settings.active_timer = value;
    } else if (name == "periodic") {
      settings.periodic_update_timer = value;
    } else {
      return std::nullopt;
    }
  }
  store_psm_settings(settings);
  const auto enabled = settings.enabled ? std::optional<uint32_t>(*settings.enabled) : std::nullopt;
  return host::Reply{true, "enabled " + field_text(enabled) + " active " +
                               field_text(settings.active_timer) + " periodic " +
                               field_text(settings.periodic_update_timer)};
}

Service& start_service() {
  if (nv::read(kStartInLowPower)) mode = OperatingMode::kPersistentLowPower;
  auto& service = *new Service(qmi::Service::kDms, "dms");
  answer_with<dms::GetManufacturer>(service, identity().manufacturer);
  answer_with<dms::GetModel>(service, identity().model);
  answer_with<dms::GetHardwareRevision>(service, identity().hardware);
  answer_with<dms::GetSoftwareVersion>(service, identity().version);
  service.on<dms::GetMsisdn>(get_msisdn);
  service.on<dms::GetSerialNumbers>(get_serial_numbers);
  service.on_request<dms::SetEventReport>(set_event_report);
  service.on<dms::GetOperatingMode>([](const auto&) {
    return dms::GetOperatingMode::Response{{}, mode};
  });
  service.on_request<dms::SetOperatingMode>(change_mode);
  service.on<dms::GetPsmConfig>([](const auto&) {
    return dms::GetPsmConfig::Response{{}, psm_settings()};
  });
  service.on<dms::SetPsmConfig>(set_psm);
  return service;
}

template <std::string Identity::*kField>
std::optional<host::Reply> text_command(host::Arguments& arguments) {
  std::string& text = identity().*kField;
  if (!arguments.empty()) text = arguments.rest();
  return host::Reply{true, text.substr(0, text.find('\r'))};
}

std::optional<host::Reply> imei_command(host::Arguments& arguments) {
  if (!arguments.empty() && !nv::set_imei(arguments.word())) return std::nullopt;
  const auto imei = nv::imei();
  return host::Reply{imei.has_value(), imei.value_or("not stored")};
}

std::optional<host::Reply> mode_command(host::Arguments& arguments) {
  if (!arguments.empty()) {
    const auto number = arguments.number<uint32_t>();
    if (!number) return std::nullopt;
    set_operating_mode(OperatingMode{*number});
  }
  return host::Reply{true, std::to_string(static_cast<uint32_t>(mode))};
}

const host::ControlCommand kCommands[] = {
    {"identity imei", "[DIGITS]", imei_command},
    {"identity manufacturer", "[TEXT]", text_command<&Identity::manufacturer>},
    {"identity model", "[TEXT]", text_command<&Identity::model>},
    {"identity hardware", "[TEXT]", text_command<&Identity::hardware>},
    {"identity version", "[TEXT]", text_command<&Identity::version>},
    {"identity svn", "[TEXT]", text_command<&Identity::svn>},
    {"mode", "[NUMBER]", mode_command},
    {"psm", "[enabled=N|-] [active=N|-] [periodic=N|-]", psm_command},
};

}  // namespace

Identity& identity() {
  static Identity instance;
  return instance;
}

OperatingMode operating_mode() { return mode; }

void set_operating_mode(OperatingMode wanted) {
  if (wanted == mode) return;
  mode = wanted;
  if (mode == OperatingMode::kPersistentLowPower) nv::write(kStartInLowPower, "\1");
  if (mode == OperatingMode::kOnline) nv::erase(kStartInLowPower);
  announce_registration();

  const platform::InterruptLock lock;  // Nobody may subscribe under this loop.
  std::erase_if(mode_watchers, [](qmi::Client client) {
    return !dms_service().server().indicate(client, dms::EventReport{mode});
  });
}

Service& dms_service() {
  static Service& service = start_service();
  return service;
}

}  // namespace modem
