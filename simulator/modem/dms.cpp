#include "simulator/modem/dms.h"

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
  return service;
}

template <std::string Identity::*kField>
std::optional<host::Reply> text_command(host::Arguments& arguments) {
  std::string& text = identity().*kField;
  if (!arguments.empty()) text = arguments.rest();
  return host::Reply{true, text.substr(0, text.find('\r'))};
}

std::optional<host::Reply> show_imei(host::Arguments&) {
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
    {"identity imei", "", show_imei},
    {"identity manufacturer", "[TEXT]", text_command<&Identity::manufacturer>},
    {"identity model", "[TEXT]", text_command<&Identity::model>},
    {"identity hardware", "[TEXT]", text_command<&Identity::hardware>},
    {"identity version", "[TEXT]", text_command<&Identity::version>},
    {"identity svn", "[TEXT]", text_command<&Identity::svn>},
    {"mode", "[NUMBER]", mode_command},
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
