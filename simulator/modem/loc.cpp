#include "simulator/modem/loc.h"

#include <charconv>
#include <map>
#include <string>

#include "platform/linux/control.h"

namespace modem {
namespace {

namespace loc = qmi::loc;
namespace host = platform::host;

// A start that asks for no interval gets one fix a second.
constexpr uint32_t kDefaultIntervalMs = 1000;

struct Client {
  uint64_t mask = 0;
  std::optional<uint8_t> session;
  uint32_t interval_ms = 0;
};

struct Location {
  loc::OperationMode mode = loc::OperationMode::kDefault;
  uint32_t mode_interval_ms = 0;
  std::map<qmi::Client, Client> clients;
};

Location& location() {
  static Location& state = *new Location;
  return state;
}

void register_events(const loc::RegisterEvents::Request& body, const qmi::Request& request) {
  location().clients[request.client()].mask = body.mask;
  request.respond<loc::RegisterEvents>({});
}

void start(const loc::Start::Request& body, const qmi::Request& request) {
  Client& client = location().clients[request.client()];
  client.session = body.session;
  client.interval_ms = body.min_interval_ms.value_or(kDefaultIntervalMs);
  request.respond<loc::Start>({});
}

void stop(const loc::Stop::Request& body, const qmi::Request& request) {
  Client& client = location().clients[request.client()];
  const bool running = client.session == body.session;
  if (running) client.session.reset();
  request.respond<loc::Stop>({running ? qmi::Result{} : qmi::Result::failure(kErrorInternal)});
}

loc::SetOperationMode::Response set_mode(const loc::SetOperationMode::Request& body) {
  if (body.mode < loc::OperationMode::kDefault || body.mode > loc::OperationMode::kStandalone) {
    return {qmi::Result::failure(kErrorInternal)};
  }
  location().mode = body.mode;
  location().mode_interval_ms = body.min_interval_ms.value_or(0);
  return {};
}

Service& start_service() {
  auto& service = *new Service(qmi::Service::kLoc, "loc");
  service.on_request<loc::RegisterEvents>(register_events);
  service.on_request<loc::Start>(start);
  service.on_request<loc::Stop>(stop);
  service.on<loc::SetOperationMode>(set_mode);
  return service;
}

template <typename T>
bool parse(std::string_view text, std::optional<T>& value) {
  T parsed{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// Fills the field that `word` names.
bool set_field(loc::PositionReport& report, std::optional<uint8_t>& session,
               std::string_view word) {
  const size_t equals = word.find('=');
  if (equals == word.npos) return false;
  const std::string_view name = word.substr(0, equals);
  const std::string_view value = word.substr(equals + 1);
  if (name == "lat") return parse(value, report.latitude);
  if (name == "lon") return parse(value, report.longitude);
  if (name == "alt") return parse(value, report.altitude_msl);
  if (name == "unc") return parse(value, report.horizontal_uncertainty);
  if (name == "speed") return parse(value, report.horizontal_speed);
  if (name == "heading") return parse(value, report.heading);
  if (name == "vspeed") return parse(value, report.vertical_speed);
  if (name == "time") return parse(value, report.timestamp_utc_ms);
  if (name == "session") return parse(value, session);
  std::optional<uint32_t> status;
  if (name != "status" || !parse(value, status)) return false;
  report.status = loc::SessionStatus{*status};
  return true;
}

std::optional<host::Reply> send_fix(host::Arguments& arguments) {
  loc::PositionReport report{loc::SessionStatus::kSuccess};
  std::optional<uint8_t> session;
  while (!arguments.empty()) {
    if (!set_field(report, session, arguments.word())) return std::nullopt;
  }
  loc_service();
  int told = 0;
  for (const auto& [id, client] : location().clients) {
    if (!client.session || !(client.mask & loc::kPositionReports)) continue;
    report.session = session.value_or(*client.session);
    told += loc_service().server().indicate(id, report) ? 1 : 0;
  }
  return host::Reply{true, std::to_string(told)};
}

std::optional<host::Reply> show_state(host::Arguments&) {
  std::string text = "mode " + std::to_string(static_cast<uint32_t>(location().mode)) +
                     " interval " + std::to_string(location().mode_interval_ms);
  for (const auto& [id, client] : location().clients) {
    text += "; mask " + std::to_string(client.mask) + " session " +
            (client.session ? std::to_string(*client.session) : "none") + " interval " +
            std::to_string(client.interval_ms);
  }
  return host::Reply{true, text};
}

const host::ControlCommand kCommands[] = {
    {"gnss fix",
     "[lat=D] [lon=D] [alt=F] [unc=F] [speed=F] [heading=F] [vspeed=F] [time=MS] "
     "[status=N] [session=N]",
     send_fix},
    {"gnss state", "", show_state},
};

}  // namespace

Service& loc_service() {
  static Service& service = start_service();
  return service;
}

}  // namespace modem
