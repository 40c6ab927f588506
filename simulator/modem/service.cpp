#include "simulator/modem/service.h"

#include "platform/linux/control.h"

namespace modem {
namespace {

namespace host = platform::host;

std::map<std::string, Service*, std::less<>>& services() {
  static auto& table = *new std::map<std::string, Service*, std::less<>>;
  return table;
}

std::optional<Service::Mood> parse_mood(std::string_view word) {
  if (word == "normal") return Service::Mood::kNormal;
  if (word == "refuse") return Service::Mood::kRefusing;
  if (word == "silent") return Service::Mood::kSilent;
  return std::nullopt;
}

std::optional<host::Reply> change_mood(host::Arguments& in) {
  const auto mood = parse_mood(in.word());
  if (!mood) return std::nullopt;
  const auto service = services().find(in.word());
  if (service == services().end()) return host::Reply{false, "no such service"};
  std::optional<qmi::MessageId> message;
  if (!in.empty() && !(message = in.number<qmi::MessageId>())) return std::nullopt;
  service->second->set_mood(*mood, message);
  return host::Reply{};
}

const host::ControlCommand kFault("fault modem", "refuse|silent|normal SERVICE [MESSAGE]",
                                  change_mood);

}  // namespace

Service::Service(qmi::Service id, const std::string& name)
    : server_(id), jobs_(name.c_str(), host::kModemPriority) {
  services()[name] = this;
  host::spawn(name.c_str(), host::kModemPriority, [this] {
    for (;;) jobs_.post([this, request = server_.receive()] { handle(request); }, kAnswerDelay);
  });
}

void Service::set_mood(Mood mood, std::optional<qmi::MessageId> message) {
  if (message) {
    message_moods_[*message] = mood;
  } else {
    mood_ = mood;
    message_moods_.clear();
  }
}

void Service::handle(const qmi::Request& request) {
  const auto special = message_moods_.find(request.id());
  const Mood mood = special != message_moods_.end() ? special->second : mood_;
  if (mood == Mood::kSilent) return;

  const auto handler = handlers_.find(request.id());
  if (handler == handlers_.end()) return request.reject();
  handler->second(request, mood == Mood::kRefusing);
}

}  // namespace modem
