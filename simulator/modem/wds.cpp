#include "simulator/modem/wds.h"

#include "platform/linux/control.h"
#include "simulator/modem/data_calls.h"
#include "simulator/modem/nv_store.h"

namespace modem {
namespace {

namespace host = platform::host;
namespace wds = qmi::wds;
using wds::Profile;

// Profile N is this item plus N: one word for each field, in hexadecimal after a "=", or "-".
constexpr nv::Item kProfileItems = 61000;
constexpr uint8_t kAttachProfile = 1;
// The APN that the network gave at the LTE attach, when it is not the attach profile's. It outlives
// the power, as the network's choice would.
constexpr nv::Item kAttachApnItem = 61099;
constexpr std::string_view kFactoryApns[] = {"internet", "admin"};
constexpr qmi::Result kRefused = qmi::Result::failure(kErrorInternal);
constexpr qmi::Result kExtendedError = qmi::Result::failure(wds::kErrorExtended);

// Calls `visit` with each field of the given profiles.
template <typename Visit, typename... Profiles>
void for_each_field(Visit visit, Profiles&... profiles) {
  visit(profiles.name...);
  visit(profiles.pdp_type...);
  visit(profiles.apn...);
  visit(profiles.user_name...);
  visit(profiles.password...);
  visit(profiles.authentication...);
  visit(profiles.apn_disabled...);
  visit(profiles.apn_class...);
  visit(profiles.context_number...);
}

template <typename T>
std::string to_word(const std::optional<T>& field) {
  if (!field) return "-";
  if constexpr (std::is_class_v<T>) {
    return '=' + host::to_hex(field->view());
  } else {
    return '=' + host::to_hex(std::string(1, static_cast<char>(*field)));
  }
}

template <typename T>
void from_word(std::string_view word, std::optional<T>& field) {
  if (!word.starts_with('=')) return;
  const std::string bytes = host::Arguments(word.substr(1)).hex().value_or("");
  if constexpr (std::is_class_v<T>) {
    field.emplace(bytes);
  } else {
    field = T{static_cast<uint8_t>(bytes[0])};
  }
}

std::optional<Profile> factory_profile(uint8_t index) {
  if (index > std::size(kFactoryApns)) return std::nullopt;
  return Profile{.pdp_type = wds::PdpType::kIpv4v6,
                 .apn = wds::Apn(kFactoryApns[index - 1]),
                 .authentication = 0,
                 .apn_class = index,
                 .context_number = index};
}

bool is_valid(const Profile& profile) { return profile.pdp_type <= wds::PdpType::kNonIp; }

wds::CreateProfile::Response create(const wds::CreateProfile::Request& request) {
  if (request.type != wds::kProfileType3gpp || !is_valid(request.profile)) return {kRefused};
  for (uint8_t index = 1; index <= kLastProfile; ++index) {
    if (read_profile(index)) continue;
    return {write_profile(index, request.profile) ? qmi::Result{} : kRefused, index};
  }
  return {kRefused};
}

wds::ModifyProfile::Response modify(const wds::ModifyProfile::Request& request) {
  if (request.type != wds::kProfileType3gpp || !is_valid(request.profile)) return {kRefused};
  auto profile = read_profile(request.index);
  if (!profile) return {kExtendedError, wds::kExtendedNoSuchProfile};
  const auto take_if_given = [](auto& field, const auto& given) {
    if (given) field = given;
  };
  for_each_field(take_if_given, *profile, request.profile);
  return {write_profile(request.index, *profile) ? qmi::Result{} : kRefused};
}

wds::GetProfile::Response get(const wds::GetProfile::Request& request) {
  if (request.type != wds::kProfileType3gpp) return {kRefused};
  auto profile = read_profile(request.index);
  if (!profile) return {kExtendedError, wds::kExtendedNoSuchProfile};
  profile->password.reset();
  return {.profile = *profile};
}

Service& start_service() {
  auto& service = *new Service(qmi::Service::kWds, "wds");
  service.on<wds::CreateProfile>(create);
  service.on<wds::ModifyProfile>(modify);
  service.on<wds::GetProfile>(get);
  service.on<wds::GetLteAttachParameters>([](const auto&) {
    if (const auto given = nv::read(kAttachApnItem); given && !given->empty()) {
      return wds::GetLteAttachParameters::Response{{}, wds::Apn(*given)};
    }
    return wds::GetLteAttachParameters::Response{
        {}, read_profile(kAttachProfile).value_or(Profile{}).apn};
  });
  serve_data_calls(service);
  return service;
}

// "data attach-apn APN" as the network's, "data attach-apn -" for the attach profile's again.
std::optional<host::Reply> attach_apn_command(host::Arguments& in) {
  if (!in.empty()) {
    const std::string_view apn = in.word();
    if (apn.size() > std::size(wds::Apn{}.storage)) return std::nullopt;
    nv::write(kAttachApnItem, apn == "-" ? "" : std::string(apn));
  }
  return host::Reply{.text = nv::read(kAttachApnItem).value_or("")};
}

const host::ControlCommand kAttachApnCommand("data attach-apn", "[APN|-]", attach_apn_command);

}  // namespace

std::optional<Profile> read_profile(uint8_t index) {
  if (index == 0 || index > kLastProfile) return std::nullopt;
  const auto stored = nv::read(kProfileItems + index);
  if (!stored) return factory_profile(index);
  if (stored->empty()) return std::nullopt;

  Profile profile;
  host::Arguments words(*stored);
  for_each_field([&words](auto& field) { from_word(words.word(), field); }, profile);
  return profile;
}

bool write_profile(uint8_t index, const Profile& profile) {
  if (index == 0 || index > kLastProfile) return false;
  std::string words;
  for_each_field([&words](const auto& field) { words += to_word(field) + ' '; }, profile);
  return nv::write(kProfileItems + index, words);
}

// An empty item, so that a factory profile stays deleted.
void delete_profile(uint8_t index) { nv::write(kProfileItems + index, ""); }

Service& wds_service() {
  static Service& service = start_service();
  return service;
}

}  // namespace modem
