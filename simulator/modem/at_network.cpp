#include "simulator/modem/at_network.h"

#include <strings.h>

#include <set>

#include "platform/linux/control.h"
#include "platform/linux/net/host_address.h"
#include "simulator/modem/at_parser.h"
#include "simulator/modem/data_calls.h"
#include "simulator/modem/nas.h"
#include "simulator/modem/wds.h"

namespace modem::at {
namespace {

namespace host = platform::host;
namespace wds = qmi::wds;
using qmi::nas::ServiceStatus;
using std::to_string;

constexpr Result kNoNetworkService = cme_error(30);
constexpr Result kActivationFailed = cme_error(555);

// By wds::PdpType.
constexpr std::string_view kTypeNames[] = {"IP", "PPP", "IPV6", "IPV4V6", "Non-IP"};

// The contexts that the host has activated. They carry nothing; the firmware makes its own calls.
std::set<unsigned> host_contexts;

std::string quoted(std::string_view text) { return '"' + std::string(text) + '"'; }

Result signal_quality(Command& command) {
  constexpr int kWeakestDbm = -113;
  constexpr int kStrongest = 31;
  constexpr int kUnknown = 99;
  if (command.form != Form::kExec) return command.form == Form::kTest ? kOk : kError;
  const bool heard = service_status() != ServiceStatus::kNone;
  const int rssi = heard ? std::clamp((network().rssi - kWeakestDbm) / 2, 0, kStrongest) : kUnknown;
  const int ber = heard && network().radio != qmi::nas::Radio::kLte ? network().ber : kUnknown;
  command.reply("+CSQ: " + to_string(rssi) + ',' + to_string(ber));
  return kOk;
}

Result registration(Command& command) {
  if (command.form != Form::kRead) return command.form == Form::kTest ? kOk : kError;
  enum { kNotRegistered = 0, kHome = 1, kSearching = 2, kDenied = 3, kRoaming = 5 };
  int status = kSearching;
  if (is_registered()) status = network().roaming == qmi::nas::kRoaming ? kRoaming : kHome;
  if (service_status() == ServiceStatus::kNone) {
    status = network().domain == qmi::nas::kDomainCamped ? kDenied : kNotRegistered;
  }
  command.reply("+CREG: 0," + to_string(status));
  return kOk;
}

std::optional<uint8_t> cid_of(const Command& command) {
  const auto cid = command.number(0);
  if (!cid || *cid == 0 || *cid > kLastProfile) return std::nullopt;
  return static_cast<uint8_t>(*cid);
}

// Replies with a line for each profile.
Result list_contexts(Command& command, std::string (*describe)(uint8_t, const wds::Profile&)) {
  for (uint8_t cid = 1; cid <= kLastProfile; ++cid) {
    if (const auto profile = read_profile(cid)) command.reply(describe(cid, *profile));
  }
  return kOk;
}

std::string describe_definition(uint8_t cid, const wds::Profile& profile) {
  const auto type = static_cast<size_t>(profile.pdp_type.value_or(wds::PdpType::kIpv4));
  return "+CGDCONT: " + to_string(cid) + ',' + quoted(kTypeNames[type]) + ',' +
         quoted(profile.apn ? profile.apn->view() : "") + ",\"\",0,0";
}

Result define_context(Command& command) {
  if (command.form == Form::kRead) return list_contexts(command, describe_definition);
  if (command.form == Form::kTest) return kOk;
  const auto cid = cid_of(command);
  if (!cid) return kError;
  if (command.parameters.size() == 1) {
    delete_profile(*cid);
    return kOk;
  }

  const auto* type = std::find_if(std::begin(kTypeNames), std::end(kTypeNames), [&](auto name) {
    return strcasecmp(name.data(), command.parameters[1].c_str()) == 0;
  });
  if (type == std::end(kTypeNames)) return kError;
  auto profile = read_profile(*cid).value_or(wds::Profile{.context_number = cid});
  profile.pdp_type = static_cast<wds::PdpType>(type - kTypeNames);
  const std::string apn = command.parameters.size() > 2 ? command.parameters[2] : "";
  return profile.apn.emplace().assign(apn) && write_profile(*cid, profile) ? kOk : kError;
}

std::string describe_activation(uint8_t cid, const wds::Profile&) {
  const bool active = is_connected(cid) || (host_contexts.contains(cid) && is_registered());
  return "#SGACT: " + to_string(cid) + ',' + to_string(active);
}

Result activate_context(Command& command) {
  if (command.form == Form::kRead) return list_contexts(command, describe_activation);
  if (command.form == Form::kTest) return kOk;
  const auto cid = cid_of(command);
  const auto state = command.number(1);
  const auto profile = cid ? read_profile(*cid) : std::nullopt;
  if (!profile || !state || *state > 1) return kError;
  if (state == 0U) {
    host_contexts.erase(*cid);
    return kOk;
  }

  if (!is_registered()) return kNoNetworkService;
  const auto interface = interface_for(*cid, profile->pdp_type.value_or(wds::PdpType::kIpv4));
  std::string addresses;
  for (const auto& address : {interface.ipv4, interface.ipv6}) {
    if (address) addresses += (addresses.empty() ? "" : ",") + host::to_text(*address);
  }
  if (!network_takes_calls() || addresses.empty()) return kActivationFailed;
  host_contexts.insert(*cid);
  command.reply("#SGACT: " + addresses);
  return kOk;
}

// ACTION,CID: 0 resets the counters (of all, for cid 0), 1 gives the last call's, 2 the totals.
std::optional<std::string> data_volume(std::string_view text) {
  const auto parameters = split_parameters(text);
  if (parameters.size() != 2) return std::nullopt;
  const auto action = host::Arguments(parameters[0]).number();
  const auto cid = host::Arguments(parameters[1]).number<uint8_t>();
  if (!action || !cid || *action > 2) return std::nullopt;
  if (action == 0U) {
    for (uint8_t each = 0; each <= kLastProfile; ++each) {
      if (cid == 0 || cid == each) reset_volume(each);
    }
    return "OK";
  }
  const host::Traffic volume = action == 1U ? session_volume(*cid) : total_volume(*cid);
  return "#GDATAVOL: " + to_string(*cid) + ',' + to_string(volume.received) + ',' +
         to_string(volume.sent);
}

}  // namespace

void add_network_commands() {
  add_command("+CSQ", signal_quality);
  add_command("+CREG", registration);
  add_command("+CGDCONT", define_context);
  add_command("#SGACT", activate_context);
  add_typed_command(TypedCode::kDataVolume, data_volume);
}

}  // namespace modem::at
