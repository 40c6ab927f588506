#include "lwm2m/objects/device_object.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "kvax/fs.h"
#include "kvax/net.h"
#include "kvax/os/timer.h"
#include "kvax/sys/sys.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/common/log.h"
#include "lwm2m/objects/module_values.h"

namespace lwm2m::objects {
namespace {

constexpr size_t kErrorCodes = 10;
constexpr int64_t kHighestErrorCode = 8;
constexpr size_t kTimeValueMax = 8;
constexpr uint32_t kKibibyte = 1024;
constexpr int kQuartersPerHour = 4;
constexpr int kMinutesPerQuarter = 15;
constexpr int kHoursMax = 24;
constexpr size_t kIccidMax = 20;
constexpr uint8_t kRebootInformation = 1;
constexpr int32_t kCarrierIccid = 0;
constexpr int32_t kCarrierRoaming = 1;
constexpr const char* kRootDirectory = "/";
constexpr const char* kUtcPrefix = "UTC";

enum Resource : int32_t {
  kManufacturer = 0,
  kModel = 1,
  kSerialNumber = 2,
  kFirmwareVersion = 3,
  kReboot = 4,
  kFactoryReset = 5,
  kPowerSources = 6,
  kPowerVoltage = 7,
  kPowerCurrent = 8,
  kBatteryLevel = 9,
  kMemoryFree = 10,
  kErrorCode = 11,
  kResetErrorCode = 12,
  kCurrentTime = 13,
  kUtcOffset = 14,
  kBindingModes = 16,
  kDeviceType = 17,
  kHardwareVersion = 18,
  kSoftwareVersion = 19,
  kBatteryStatus = 20,
  kMemoryTotal = 21,
  kCarrier = 30000,
};

class DeviceState final : public ObjectState {
 public:
  explicit DeviceState(const Lwm2mClientConfig& agent_config) : config(agent_config) {}

  const Lwm2mClientConfig& config;
  size_t error_count = 0;
  std::array<uint32_t, kErrorCodes> error_codes{};
  kvax::Timer reboot_timer;
};

DeviceState& state_of(const Call& call) { return call.context_as<DeviceState>(); }
bool is_vzw(const Call& call) { return state_of(call).config.profile == Profile::kVzw; }

template <KVAX_INFO_TYPE_E Item>
Code read_info(const Call&, Value& out) {
  return read_info_text(Item, out);
}

Code read_software_version(const Call& call, Value& out) {
  if (state_of(call).config.profile != Profile::kAtt) {
    return read_info_text(KVAX_INFO_SOFTWARE_VERSION, out);
  }
  Value number;
  read_info_text(KVAX_INFO_IMEI_SVN, number);
  return out.set_text(agent::software_version_number(number.text()).view());
}

template <uint32_t KVAX_FS_STATVFS::*Blocks>
Code read_capacity(const Call&, Value& out) {
  KVAX_FS_STATVFS capacity{};
  if (kvax_fs_statvfs(kRootDirectory, &capacity) != 0) return Code::kInternalError;
  const uint64_t bytes = uint64_t{capacity.block_size} * (capacity.*Blocks);
  return out.set_integer(static_cast<int64_t>(bytes / kKibibyte));
}

Code read_error_code(const Call& call, Value& out) {
  const DeviceState& state = state_of(call);
  const auto index = static_cast<size_t>(std::max(call.path.resource_instance, 0));
  if (index >= kErrorCodes) return Code::kInternalError;
  const int64_t code = index < state.error_count ? state.error_codes[index] : 0;
  if (code > kHighestErrorCode) return Code::kInternalError;
  return out.set_integer(code);
}

Code read_current_time(const Call&, Value& out) {
  const Rtc rtc;
  if (!rtc.is_open()) return Code::kInternalError;
  const std::optional<uint32_t> now = rtc.utc_seconds();
  if (!now) LWM2M_ERROR("Error Reading RTC TIMEVAL");
  return out.set_integer(now.value_or(0));
}

// The client asks this before the write: only the clock can fail after it.
Code check_current_time(const Call&, ValueView value) {
  if (value.size() > kTimeValueMax) return Code::kInternalError;
  return value.integer() ? Code::kOk : Code::kBadRequest;
}

Code write_current_time(const Call&, ValueView value) {
  const Rtc rtc;
  if (!rtc.is_open() || !rtc.set_utc_seconds(static_cast<uint32_t>(*value.integer()))) {
    return Code::kInternalError;
  }
  return Code::kChanged;
}

Code read_utc_offset(const Call& call, Value& out) {
  const Rtc rtc;
  if (!rtc.is_open()) return Code::kInternalError;
  const std::optional<KVAX_RTC_TIME> now = rtc.time();
  if (!now) {
    LWM2M_ERROR("Error Reading RTC SYSTEM_TIME ");
    return out.set_text("");
  }
  return out.set_text(utc_offset_text(now->time_zone, is_vzw(call)).view());
}

Code check_utc_offset(const Call& call, ValueView value) {
  return parse_utc_offset(value.text(), is_vzw(call)) ? Code::kOk : Code::kBadRequest;
}

Code write_utc_offset(const Call& call, ValueView value) {
  LWM2M_INFO("Receiving new value for resource %d: %.*s", kUtcOffset,
             static_cast<int>(value.size()), value.text().data());
  const std::optional<int16_t> quarters = parse_utc_offset(value.text(), is_vzw(call));
  const Rtc rtc;
  // A zone that the clock refuses is no change at all.
  if (!quarters || !rtc.is_open() || !rtc.set_time_zone(*quarters)) return Code::kInternalError;
  LWM2M_INFO("Writing resource %d: %d", kUtcOffset, *quarters);
  return Code::kChanged;
}

Code read_binding_modes(const Call& call, Value& out) {
  return out.set_text(state_of(call).config.dm_binding_mode.view());
}

Code read_device_type(const Call& call, Value& out) {
  return out.set_text(state_of(call).config.misc_dev_type.view());
}

// Power sources, voltages, currents and the battery are the client set-up's presets in the
// custom value store, which the core serves ahead of this handler. Until they are there the
// module has nothing better than zero to say, and a failure here would fail every read of /3/0.
Code read_unmeasured(const Call&, Value& out) { return out.set_integer(0); }

Code read_carrier(const Call& call, Value& out) {
  if (call.path.resource_instance == kCarrierIccid) {
    const Code code = read_info_text(KVAX_INFO_ICCID, out);
    if (!succeeded(code) || out.size() > kIccidMax) return Code::kInternalError;
    return code;
  }
  if (call.path.resource_instance != kCarrierRoaming) return Code::kInternalError;
  switch (registration_status().value_or(KVAX_NET_REGISTRATION_UNKNOWN)) {
    case KVAX_NET_REGISTERED_HOME:
      return out.set_text("Home");
    case KVAX_NET_REGISTERED_ROAMING:
      return out.set_text("Roaming");
    default:
      return Code::kInternalError;
  }
}

void reboot_now() {
  LWM2M_INFO("Reboot scheduled from server");
  kvax_sys_reboot();
}

Code reboot(const Call& call, util::Bytes) {
  DeviceState& state = state_of(call);
  if (!state.reboot_timer && !state.reboot_timer.create<reboot_now>({.name = "Lwm2mReboot"})) {
    return Code::kInternalError;
  }
  if (!state.reboot_timer.start(kvax::ms_to_ticks(kRebootDelayMs))) return Code::kInternalError;
  const AgentId agent = agent::task_agent_id();
  if (agent::primitive_queue_ready(agent)) {
    agent::send_primitive(
        agent, agent::PrimitiveCode::kInfoInd,
        agent::InformationRecord{.type = kRebootInformation, .value = kRebootDelayMs});
  }
  return Code::kOk;
}

Code factory_reset(const Call&, util::Bytes) { return Code::kOk; }

Code reset_error_code(const Call& call, util::Bytes) {
  LWM2M_INFO("Executing resource: %d", kResetErrorCode);
  DeviceState& state = state_of(call);
  state.error_count = 0;
  state.error_codes.fill(0);
  return Code::kOk;
}

Code delete_instance(const Call& call) {
  LWM2M_INFO("Device Delete Instance %d Required.", static_cast<int>(call.path.instance));
  return Code::kDeleted;
}

constexpr Multiplicity kPowerSlots = {1, 3};

// clang-format off
constexpr ResourceSpec kResources[] = {
    {kManufacturer, "Manufacturer", ResourceType::kString, kOptional, kRead, {.read = read_info<KVAX_INFO_MANUFACTURER>}},
    {kModel, "Model", ResourceType::kString, kOptional, kRead, {.read = read_info<KVAX_INFO_MODEL>}},
    {kSerialNumber, "Serial Number", ResourceType::kString, kOptional, kRead, {.read = read_info<KVAX_INFO_SERIAL_NUMBER>}},
    {kFirmwareVersion, "Firmware Version", ResourceType::kString, kOptional, kRead, {.read = read_info<KVAX_INFO_FIRMWARE_VERSION>}},
    {kReboot, "Reboot", ResourceType::kNone, kMandatory, kExecute, {.execute = reboot}},
    {kFactoryReset, "FactoryReset", ResourceType::kNone, kOptional, kExecute, {.execute = factory_reset}},
    {kPowerSources, "AvailablePowerSources", ResourceType::kInteger, kPowerSlots, kRead, {.read = read_unmeasured}},
    {kPowerVoltage, "PowerSourceVoltage", ResourceType::kInteger, kPowerSlots, kRead, {.read = read_unmeasured}},
    {kPowerCurrent, "PowerSourceCurrent", ResourceType::kInteger, kPowerSlots, kRead, {.read = read_unmeasured}},
    {kBatteryLevel, "BatteryLevel", ResourceType::kInteger, kOptional, kRead, {.read = read_unmeasured}},
    {kMemoryFree, "MemoryFree", ResourceType::kInteger, kOptional, kRead, {.read = read_capacity<&KVAX_FS_STATVFS::free_blocks>}},
    {kErrorCode, "ErrorCode", ResourceType::kInteger, {1, kErrorCodes}, kRead, {.read = read_error_code}},
    {kResetErrorCode, "ResetErrorCode", ResourceType::kNone, kOptional, kExecute, {.execute = reset_error_code}},
    {kCurrentTime, "CurrentTime", ResourceType::kTime, kOptional, kReadWrite, {.read = read_current_time, .write = write_current_time, .check = check_current_time}},
    {kUtcOffset, "UTCOffset", ResourceType::kString, kOptional, kReadWrite, {.read = read_utc_offset, .write = write_utc_offset, .check = check_utc_offset}},
    {kBindingModes, "SupportedBindingandModes", ResourceType::kString, kMandatory, kRead, {.read = read_binding_modes}},
    {kDeviceType, "DeviceType", ResourceType::kString, kOptional, kRead, {.read = read_device_type}},
    {kHardwareVersion, "Hardware Version", ResourceType::kString, kOptional, kRead, {.read = read_info<KVAX_INFO_HARDWARE_REVISION>}},
    {kSoftwareVersion, "Software Version", ResourceType::kString, kOptional, kRead, {.read = read_software_version}},
    {kBatteryStatus, "Battery Status", ResourceType::kInteger, kMandatory, kRead, {.read = read_unmeasured}},
    {kMemoryTotal, "Memory Total", ResourceType::kInteger, kOptional, kRead, {.read = read_capacity<&KVAX_FS_STATVFS::blocks>}},
};
constexpr ResourceSpec kCarrierResource =
    {kCarrier, "LWM2M_OBJ_DEVICE_CUSTOM_VZW", ResourceType::kString, {2, 2}, kRead, {.read = read_carrier}};
// clang-format on

constexpr ObjectSpec kObject = {
    kDeviceObject, "Device", kMandatory, kResources, {.delete_instance = delete_instance}};

constexpr int32_t kInstances[] = {0};
constexpr int32_t kOptionalResources[] = {
    kManufacturer, kModel,           kSerialNumber,    kFirmwareVersion, kFactoryReset,
    kBatteryLevel, kMemoryFree,      kResetErrorCode,  kCurrentTime,     kUtcOffset,
    kDeviceType,   kHardwareVersion, kSoftwareVersion, kMemoryTotal,
};

}  // namespace

util::FixedText<15> utc_offset_text(int16_t quarters, bool with_prefix) {
  const char sign = quarters < 0 ? '-' : '+';
  const int magnitude = std::abs(quarters);
  util::FixedText<15> text;
  text.appendf("%s%c%02d:%02d", with_prefix ? kUtcPrefix : "", sign, magnitude / kQuartersPerHour,
               (magnitude % kQuartersPerHour) * kMinutesPerQuarter);
  return text;
}

std::optional<int16_t> parse_utc_offset(std::string_view text, bool with_prefix) {
  const util::FixedText<31> copy(text);
  char sign = 0;
  int hours = 0;
  int minutes = 0;
  const char* format = with_prefix ? "UTC%c%d:%d" : "%c%d:%d";
  if (text.size() > copy.capacity() ||
      std::sscanf(copy.c_str(), format, &sign, &hours, &minutes) != 3) {
    return std::nullopt;
  }
  LWM2M_INFO("Receiving new value for resource %d: %c%02d:%02d", kUtcOffset, sign, hours, minutes);
  if ((sign != '+' && sign != '-') || hours < -kHoursMax || hours > kHoursMax || minutes < 0 ||
      minutes % kMinutesPerQuarter != 0) {
    return std::nullopt;
  }
  const int quarters = minutes / kMinutesPerQuarter + hours * kQuartersPerHour;
  return static_cast<int16_t>(sign == '-' ? -quarters : quarters);
}

Install install_device_object(const ObjectSetup& setup, InstalledObjects& installed) {
  DeviceState* state = install_state<DeviceState>(installed, setup.config);
  const Install result = define_object(setup, kObject, state, {kInstances, kOptionalResources});
  if (result != Install::kInstalled) return result;
  if (setup.config.profile != Profile::kVzw) return Install::kInstalled;
  const bool whole =
      Lwm2mClient_DefineResource(setup.client, kDeviceObject, kCarrierResource) ==
          Result::kSuccess &&
      Lwm2mClient_AddResource(setup.client, {kDeviceObject, 0, kCarrier}) == Result::kSuccess;
  return whole ? Install::kInstalled : Install::kFailed;
}

}  // namespace lwm2m::objects
