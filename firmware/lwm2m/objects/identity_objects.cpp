#include "lwm2m/objects/identity_objects.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kvax/info/device_credentials.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/module_values.h"

namespace lwm2m::objects {
namespace {

using agent::NvTextItem;

constexpr size_t kApplicationDataInstances = 10;
constexpr size_t kHostInstances = 10;
constexpr size_t kPortfolioInstances = 4;
constexpr size_t kPortfolioIdentities = 4;
// Longer values are refused, as for any host write.
constexpr size_t kIdentityWriteMax = 254;
constexpr const char* kIdentityPrefix = "Identity";
// Sections of NV 50200; item 50155 has only the host's unique id.
constexpr size_t kManufacturerSection = 0;
constexpr size_t kModelSection = 1;
constexpr size_t kSoftwareVersionSection = 2;

bool has_profile(const Lwm2mClientConfig& config, std::initializer_list<Profile> profiles) {
  return std::find(profiles.begin(), profiles.end(), config.profile) != profiles.end();
}

Code created(const Call&) { return Code::kCreated; }

// ---- Host identity texts, each kept in one NV slot per instance

struct HostText {
  NvTextItem item;
  size_t section;
};

constexpr HostText kUniqueId = {NvTextItem::k50155, 0};
constexpr HostText kManufacturer = {NvTextItem::k50200, kManufacturerSection};
constexpr HostText kModel = {NvTextItem::k50200, kModelSection};
constexpr HostText kSoftwareVersion = {NvTextItem::k50200, kSoftwareVersionSection};

// An item that cannot be read, or has no slot for the instance, reads as an empty text.
Code read_host_text(const HostText& text, int32_t instance, Value& out) {
  const auto slot = host_text(text.item, text.section, static_cast<size_t>(instance));
  return out.set_text(slot ? slot->view() : std::string_view());
}

// ---- Varlo Application Data

enum ApplicationDataResource : int32_t { kUplink = 0, kDownlink = 1, kApplicationId = 2 };

struct ApplicationData {
  kvax::Buffer uplink;
  kvax::Buffer downlink;
  uint8_t application_id[sizeof(int32_t)] = {};
};

class ApplicationDataState final : public ObjectState {
 public:
  ApplicationData* instance(const Call& call) {
    const auto id = static_cast<size_t>(call.path.instance);
    return id < instances_.size() ? &instances_[id] : nullptr;
  }

 private:
  std::array<ApplicationData, kApplicationDataInstances> instances_;
};

// Nothing stored reads as one blank, so that the server always sees an opaque value.
Code read_data(const kvax::Buffer& data, Value& out) {
  return data.empty() ? out.set_text(" ") : out.set_bytes(data.span());
}

Code read_uplink(const Call& call, Value& out) {
  const ApplicationData* data = call.context_as<ApplicationDataState>().instance(call);
  return data ? read_data(data->uplink, out) : out.set_text(" ");
}

Code read_downlink(const Call& call, Value& out) {
  const ApplicationData* data = call.context_as<ApplicationDataState>().instance(call);
  return data ? read_data(data->downlink, out) : out.set_text(" ");
}

// The client asks this before the write: only memory can fail after it.
Code check_downlink(const Call& call, ValueView value) {
  const bool taken =
      call.context_as<ApplicationDataState>().instance(call) && value.size() <= kApplicationDataMax;
  return taken ? Code::kOk : Code::kInternalError;
}

Code write_downlink(const Call& call, ValueView value) {
  ApplicationData* data = call.context_as<ApplicationDataState>().instance(call);
  if (!data->downlink.assign(value.bytes())) return Code::kInternalError;
  return Code::kChanged;
}

Code read_application_id(const Call& call, Value& out) {
  const ApplicationData* data = call.context_as<ApplicationDataState>().instance(call);
  if (!data) return Code::kInternalError;
  int32_t id = 0;
  std::memcpy(&id, data->application_id, sizeof id);
  return out.set_integer(id);
}

// A short value replaces only the first bytes; the others keep what they held.
Code check_application_id(const Call& call, ValueView) {
  return call.context_as<ApplicationDataState>().instance(call) ? Code::kOk : Code::kInternalError;
}

Code write_application_id(const Call& call, ValueView value) {
  ApplicationData* data = call.context_as<ApplicationDataState>().instance(call);
  if (!data) return Code::kInternalError;
  const size_t length = std::min(value.size(), sizeof data->application_id);
  std::memcpy(data->application_id, value.bytes().data(), length);
  return Code::kChanged;
}

Code delete_application_data(const Call& call) {
  LWM2M_INFO("VlqApplicationData Delete Instance %d Required.",
             static_cast<int>(call.path.instance));
  if (ApplicationData* data = call.context_as<ApplicationDataState>().instance(call)) *data = {};
  return Code::kDeleted;
}

// clang-format off
constexpr ResourceSpec kApplicationDataResources[] = {
    {kUplink, "Uplink Data", ResourceType::kOpaque, kOptional, kRead, {.read = read_uplink}},
    {kDownlink, "Downlink Data", ResourceType::kOpaque, kOptional, kReadWrite, {.read = read_downlink, .write = write_downlink, .check = check_downlink}},
    {kApplicationId, "Application ID", ResourceType::kInteger, kOptional, kReadWrite, {.read = read_application_id, .write = write_application_id, .check = check_application_id}},
};
// clang-format on
constexpr ObjectSpec kApplicationDataSpec = {
    kApplicationDataObject,
    "Varlo Application Data",
    {0, kApplicationDataInstances},
    kApplicationDataResources,
    {.create_instance = created, .delete_instance = delete_application_data}};
constexpr int32_t kApplicationDataOptional[] = {kUplink, kDownlink, kApplicationId};

// ---- Varlo IDs

enum IdsResource : int32_t { kIotId = 0, kSecondaryId = 1, kImei = 2, kSerialNumber = 3 };

Code read_iot_id(const Call&, Value& out) {
  const kvax::Credential id(kvax_devcred_for_lwm2m_ids());
  return out.set_text(id ? std::string_view(id.get()) : std::string_view());
}

Code read_imei(const Call&, Value& out) { return read_info_text(KVAX_INFO_SERIAL_NUMBER, out); }
Code read_nothing(const Call&, Value& out) { return out.set_text(""); }

// The one instance stays.
Code delete_ids(const Call& call) {
  LWM2M_INFO("VlqIDs Delete Instance %d Required.", static_cast<int>(call.path.instance));
  return Code::kMethodNotAllowed;
}

// clang-format off
constexpr ResourceSpec kIdsResources[] = {
    {kIotId, "Varlo:IoT:ID", ResourceType::kString, kMandatory, kRead, {.read = read_iot_id}},
    {kSecondaryId, "Secondary Varlo ID", ResourceType::kString, kMandatory, kRead, {.read = read_nothing}},
    {kImei, "IMEI", ResourceType::kString, kMandatory, kRead, {.read = read_imei}},
    {kSerialNumber, "Serial Number", ResourceType::kString, kMandatory, kRead, {.read = read_nothing}},
};
// clang-format on
constexpr ObjectSpec kIdsSpec = {
    kIdsObject, "Varlo IDs", kMandatory, kIdsResources, {.delete_instance = delete_ids}};

// ---- Host Device Info

template <const HostText& Text>
Code read_host(const Call& call, Value& out) {
  return read_host_text(Text, call.path.instance, out);
}

Code delete_host_device_info(const Call& call) {
  LWM2M_INFO("HostDevInfo Delete Instance %d Required.", static_cast<int>(call.path.instance));
  return Code::kDeleted;
}

// clang-format off
constexpr ResourceSpec kVzwHostResources[] = {
    {0, "Host Dev Manufacturer", ResourceType::kString, kMandatory, kRead, {.read = read_host<kManufacturer>}},
    {1, "Host Device Model", ResourceType::kString, kMandatory, kRead, {.read = read_host<kModel>}},
    {2, "Host Device ID", ResourceType::kString, kMandatory, kRead, {.read = read_host<kUniqueId>}},
};
constexpr ResourceSpec kHostResources[] = {
    {5905, "Host Device Manufacturer", ResourceType::kString, kMandatory, kRead, {.read = read_host<kManufacturer>}},
    {5906, "Host Device Model Number", ResourceType::kString, kMandatory, kRead, {.read = read_host<kModel>}},
    {5907, "Host Device Unique ID", ResourceType::kString, kMandatory, kRead, {.read = read_host<kUniqueId>}},
    {5908, "Host Device Software Version", ResourceType::kString, kMandatory, kRead, {.read = read_host<kSoftwareVersion>}},
};
// clang-format on
constexpr ObjectHandlers kHostHandlers = {.create_instance = created,
                                          .delete_instance = delete_host_device_info};
constexpr ObjectSpec kVzwHostSpec = {
    kVzwHostDeviceInfoObject, "HostDevInfo", {0, kHostInstances}, kVzwHostResources, kHostHandlers};
constexpr ObjectSpec kHostSpec = {
    kHostDeviceInfoObject, "HostDevInfo", {2, kHostInstances}, kHostResources, kHostHandlers};

// ---- Portfolio

constexpr int32_t kIdentity = 0;
// Identity numbers, the resource instances of resource 0.
constexpr HostText kPortfolioTexts[kPortfolioIdentities] = {kUniqueId, kManufacturer, kModel,
                                                            kSoftwareVersion};

class PortfolioState final : public ObjectState {
 public:
  PortfolioState(bool owns, bool test) : owns_identities(owns), test_active(test) {}

  // The ATT profile keeps the host's identities here; the others only name their instances.
  const bool owns_identities;
  const bool test_active;
};

const HostText* portfolio_text(const Call& call) {
  const auto identity = static_cast<size_t>(call.path.resource_instance);
  return identity < kPortfolioIdentities ? &kPortfolioTexts[identity] : nullptr;
}

Code read_identity(const Call& call, Value& out) {
  const auto& state = call.context_as<PortfolioState>();
  if (!state.owns_identities && !state.test_active) {
    util::FixedText<15> name(kIdentityPrefix);
    name.appendf("%d", static_cast<int>(call.path.instance));
    return out.set_text(name.view());
  }
  const HostText* text = portfolio_text(call);
  return text ? read_host_text(*text, call.path.instance, out) : Code::kInternalError;
}

// The client asks this before the write: only the NV item can fail after it.
Code check_identity(const Call& call, ValueView value) {
  const bool taken = call.context_as<PortfolioState>().owns_identities && portfolio_text(call) &&
                     value.size() <= kIdentityWriteMax;
  return taken ? Code::kOk : Code::kInternalError;
}

Code write_identity(const Call& call, ValueView value) {
  const HostText* text = portfolio_text(call);
  if (!set_host_text(text->item, text->section, static_cast<size_t>(call.path.instance),
                     value.text())) {
    return Code::kInternalError;
  }
  return Code::kChanged;
}

Code delete_portfolio(const Call& call) {
  LWM2M_INFO("Portfolio Delete Instance %d Required.", static_cast<int>(call.path.instance));
  return Code::kDeleted;
}

constexpr ResourceSpec kPortfolioResources[] = {
    {kIdentity,
     "Identity",
     ResourceType::kString,
     {1, kPortfolioIdentities},
     kReadWrite,
     {.read = read_identity, .write = write_identity, .check = check_identity}},
};
constexpr ObjectSpec kPortfolioSpec = {
    kPortfolioObject,
    "Portfolio",
    {0, kPortfolioInstances},
    kPortfolioResources,
    {.create_instance = created, .delete_instance = delete_portfolio}};

// ---- Which profiles have which instances

constexpr int32_t kFirstInstance[] = {0};
constexpr int32_t kTwoInstances[] = {0, 1};

// An object whose handlers need nothing but the tables.
class StatelessObject final : public ObjectState {};

Install install_stateless(const ObjectSetup& setup, InstalledObjects& installed,
                          const ObjectSpec& spec, const InstanceLayout& layout) {
  return define_object(setup, spec, install_state<StatelessObject>(installed), layout);
}

}  // namespace

Install install_application_data_object(const ObjectSetup& setup, InstalledObjects& installed) {
  if (setup.config.profile != Profile::kVarlo) return Install::kNotForProfile;
  return define_object(setup, kApplicationDataSpec, install_state<ApplicationDataState>(installed),
                       {kFirstInstance, kApplicationDataOptional});
}

Install install_ids_object(const ObjectSetup& setup, InstalledObjects& installed) {
  if (setup.config.profile != Profile::kVarlo) return Install::kNotForProfile;
  return install_stateless(setup, installed, kIdsSpec, {kFirstInstance, {}});
}

Install install_host_device_info_object(const ObjectSetup& setup, InstalledObjects& installed) {
  const Lwm2mClientConfig& config = setup.config;
  if (!config.agent_dev_info ||
      !has_profile(config, {Profile::kVzw, Profile::kTestfest, Profile::kCustom})) {
    return Install::kNotForProfile;
  }
  if (config.profile == Profile::kVzw) {
    return install_stateless(setup, installed, kVzwHostSpec, {kFirstInstance, {}});
  }
  return install_stateless(setup, installed, kHostSpec, {kTwoInstances, {}});
}

Install install_portfolio_object(const ObjectSetup& setup, InstalledObjects& installed) {
  const Lwm2mClientConfig& config = setup.config;
  const bool test_active = config.acl_test_active != 0;
  if (!test_active && !has_profile(config, {Profile::kAtt, Profile::kTestfest, Profile::kCustom})) {
    return Install::kNotForProfile;
  }
  const bool two = test_active || config.profile == Profile::kAtt;
  return define_object(
      setup, kPortfolioSpec,
      install_state<PortfolioState>(installed, config.profile == Profile::kAtt, test_active),
      {two ? std::span<const int32_t>(kTwoInstances) : std::span<const int32_t>(kFirstInstance),
       {}});
}

}  // namespace lwm2m::objects
