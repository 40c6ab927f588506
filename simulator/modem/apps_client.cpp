#include "simulator/modem/apps_client.h"

#include "platform/linux/control.h"
#include "platform/qmi/at_parser.h"
#include "platform/qmi/files.h"
#include "platform/qmi/rtc_alarm.h"

namespace modem {
namespace {

namespace qmi = platform::qmi;
namespace files = qmi::files;
namespace rtc_alarm = qmi::rtc_alarm;
using platform::host::Arguments;
using platform::host::Reply;

unsigned alarm_count = 0;

void on_alarm(const qmi::Indication& indication, void*) {
  const auto* alarm = indication.as<rtc_alarm::Alarm>();
  if (alarm && alarm->status == rtc_alarm::Status::kExpired) ++alarm_count;
}

AppsClient file_client(qmi::Service::kFiles);
AppsClient alarm_client(qmi::Service::kRtcAlarm, on_alarm);
AppsClient parser_client(qmi::Service::kAtParser);

std::string details(const auto&) { return ""; }
std::string details(const files::Open::Response& response) {
  return ' ' + std::to_string(response.descriptor);
}
std::string details(const files::Size::Response& response) {
  return ' ' + std::to_string(response.size);
}
std::string details(const files::Read::Response& response) {
  const auto data = response.data.items();
  return data.empty() ? "" : ' ' + platform::host::to_hex(std::string(data.begin(), data.end()));
}

template <typename M>
Reply relay(AppsClient& client, const typename M::Request& request) {
  const auto response = client.ask<M>(request);
  if (!response) return {true, "no answer"};
  return {true, std::to_string(static_cast<int>(response->status)) + details(*response)};
}

// What does not fit is cut off but still counted, as by a faulty modem.
template <typename T, size_t N>
void fill(qmi::List<T, N>& field, std::string_view content) {
  std::copy_n(content.begin(), std::min(content.size(), N), field.storage);
  field.size = static_cast<uint32_t>(content.size());
}

std::optional<Reply> open_file(Arguments& arguments) {
  const auto flags = arguments.number<uint8_t>();
  if (!flags) return std::nullopt;
  files::Open::Request request{.flags = *flags};
  fill(request.path, arguments.rest());
  return relay<files::Open>(file_client, request);
}

std::optional<Reply> close_file(Arguments& arguments) {
  const auto descriptor = arguments.number<int32_t>();
  if (!descriptor) return std::nullopt;
  return relay<files::Close>(file_client, {*descriptor});
}

std::optional<Reply> write_file(Arguments& arguments) {
  const auto descriptor = arguments.number<int32_t>();
  const auto data = arguments.hex();
  if (!descriptor || !data) return std::nullopt;
  files::Write::Request request{*descriptor};
  fill(request.data, *data);
  return relay<files::Write>(file_client, request);
}

std::optional<Reply> read_file(Arguments& arguments) {
  const auto descriptor = arguments.number<int32_t>();
  const auto length = arguments.number<uint32_t>();
  if (!descriptor || !length) return std::nullopt;
  return relay<files::Read>(file_client, {*descriptor, *length});
}

// For a request that is one text.
template <typename M>
std::optional<Reply> send_text(Arguments& arguments) {
  qmi::Text<files::kMaxText> text;
  fill(text, arguments.rest());
  return relay<M>(file_client, {text});
}

// The parser service's command: its number, param1, param2, param7 and the text in hexadecimal.
std::optional<Reply> parser_command(Arguments& arguments) {
  const auto command = arguments.number<uint32_t>();
  const auto param1 = arguments.number<uint8_t>();
  const auto param2 = arguments.number<uint16_t>();
  const auto param7 = arguments.number<uint32_t>();
  const auto text = arguments.empty() ? std::optional<std::string>("") : arguments.hex();
  if (!command || !param1 || !param2 || !param7 || !text) return std::nullopt;
  qmi::at_parser::Command::Request request{
      .command = *command, .param1 = *param1, .param2 = *param2, .param7 = *param7};
  fill(request.param_string1, *text);
  const auto response = parser_client.ask<qmi::at_parser::Command>(request);
  if (!response) return Reply{true, "no answer"};
  const std::string data(std::begin(response->data), std::end(response->data));
  return Reply{true, std::to_string(response->result) + ' ' + std::to_string(response->error) +
                         ' ' + platform::host::to_hex(data)};
}

std::optional<Reply> set_alarm(Arguments& arguments) {
  const auto seconds = arguments.number<uint32_t>();
  if (!seconds) return std::nullopt;
  return relay<rtc_alarm::Set>(alarm_client, {*seconds});
}

}  // namespace

qmi::Client AppsClient::client() {
  if (client_ == qmi::Client::kNone && qmi::wait_for_service(service_, kTimeoutMs)) {
    client_ = qmi::connect(service_, callback_);
  }
  return client_;
}

void add_apps_client_commands() {
  [[maybe_unused]] static const platform::host::ControlCommand commands[] = {
      {"apps-file open", "FLAGS PATH", open_file},
      {"apps-file close", "FD", close_file},
      {"apps-file write", "FD HEX", write_file},
      {"apps-file read", "FD LENGTH", read_file},
      {"apps-file size", "PATH", send_text<files::Size>},
      {"apps-file command", "TEXT", send_text<files::Command>},
      {"apps-parser", "COMMAND PARAM1 PARAM2 PARAM7 [HEX]", parser_command},
      {"apps-alarm set", "SECONDS", set_alarm},
      {"apps-alarm delete", "",
       [](Arguments&) { return relay<rtc_alarm::Delete>(alarm_client, {}); }},
      {"apps-alarm count", "",
       [](Arguments&) {
         return Reply{true, std::to_string(alarm_count)};
       }},
  };
}

}  // namespace modem
