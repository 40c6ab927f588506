#include "simulator/modem/uim.h"

#include "platform/linux/control.h"
#include "simulator/modem/bcd.h"

namespace modem {
namespace {

namespace host = platform::host;
namespace uim = qmi::uim;

constexpr uint16_t kErrorInvalidArgument = 48;
constexpr uint16_t kErrorNoSim = 52;
constexpr uint16_t kErrorFileNotFound = 80;
constexpr uint16_t kErrorAccessDenied = 82;

constexpr size_t kImsiBytes = 8;
constexpr char kImsiType = '9';
constexpr char kSmsMemoryAvailable = '\xFF';

bool has_path(const uim::ReadTransparent::Request& request,
              std::initializer_list<uim::FileId> path) {
  return std::equal(path.begin(), path.end(), request.path.items().begin(),
                    request.path.items().end());
}

std::optional<std::string> find_file(const uim::ReadTransparent::Request& request) {
  if (has_path(request, {uim::kMasterFile}) && request.file == uim::kIccidFile)
    return to_bcd(sim().iccid);
  if (!has_path(request, {uim::kMasterFile, uim::kApplication})) return std::nullopt;
  if (request.file == uim::kImsiFile && !sim().imsi.empty()) {
    std::string content = to_bcd(kImsiType + sim().imsi);
    content.insert(content.begin(), static_cast<char>(content.size()));
    content.resize(1 + kImsiBytes, '\xFF');
    return content;
  }
  if (request.file == uim::kSmsStatusFile) {
    return std::string{static_cast<char>(sim().last_sms_reference), kSmsMemoryAvailable};
  }
  return std::nullopt;
}

uim::ReadTransparent::Response read_file(const uim::ReadTransparent::Request& request) {
  if (!sim().present()) return {qmi::Result::failure(kErrorNoSim)};
  const auto content = find_file(request);
  if (!content) return {qmi::Result::failure(kErrorFileNotFound)};
  if (request.file != uim::kIccidFile && !sim().ready())
    return {qmi::Result::failure(kErrorAccessDenied)};
  if (size_t{request.offset} + request.length > content->size())
    return {qmi::Result::failure(kErrorInvalidArgument)};

  uim::ReadTransparent::Response response;
  for (const char byte :
       content->substr(request.offset, request.length ? request.length : content->npos)) {
    response.content.push_back(static_cast<uint8_t>(byte));
  }
  return response;
}

Service& start_service() {
  auto& service = *new Service(qmi::Service::kUim, "uim");
  service.on<uim::ReadTransparent>(read_file);
  service.on<uim::GetCardStatus>([](const auto&) {
    return uim::GetCardStatus::Response{{}, sim().status};
  });
  return service;
}

std::optional<host::Reply> set_card(host::Arguments& arguments) {
  constexpr std::string_view kStates[] = {"absent", "present", "error"};
  const auto state = std::find(std::begin(kStates), std::end(kStates), arguments.word());
  if (state == std::end(kStates)) return std::nullopt;
  sim().status.card = static_cast<uim::CardState>(state - kStates);
  return host::Reply{};
}

std::optional<host::Reply> set_pin(host::Arguments& arguments) {
  const auto state = arguments.number<uint8_t>();
  if (!state || uim::PinState{*state} > uim::PinState::kPermanentlyBlocked) return std::nullopt;
  sim().status.pin1 = uim::PinState{*state};
  return host::Reply{};
}

template <std::string Sim::*kField>
std::optional<host::Reply> digits_command(host::Arguments& arguments) {
  const std::string_view digits = arguments.word();
  if (!digits.empty()) sim().*kField = digits == "none" ? "" : digits;
  return host::Reply{true, sim().*kField};
}

const host::ControlCommand kCommands[] = {
    {"sim card", "absent|present|error", set_card},
    {"sim pin", "STATE", set_pin},
    {"sim imsi", "[DIGITS|none]", digits_command<&Sim::imsi>},
    {"sim iccid", "[DIGITS|none]", digits_command<&Sim::iccid>},
    {"sim msisdn", "[DIGITS|none]", digits_command<&Sim::msisdn>},
};

}  // namespace

bool Sim::ready() const {
  return present() &&
         (status.pin1 == uim::PinState::kDisabled || status.pin1 == uim::PinState::kVerified);
}

Sim& sim() {
  static Sim card;
  return card;
}

Service& uim_service() {
  static Service& service = start_service();
  return service;
}

}  // namespace modem
