#include "lwm2m/objects/modem/location_objects.h"

#include <bit>
#include <cmath>

#include "kvax/os/task.h"
#include "lwm2m/common/log.h"

namespace lwm2m::objects {
namespace {

using enum ResourceType;
using enum Code;

constexpr size_t kMaxWrittenSize = 255;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint8_t kHorizontalVelocity = 0;
constexpr uint16_t kBearingHighBit = 0x100;

LocationObjects& objects_of(const Call& call) { return call.context_as<LocationObjects>(); }

// Location reports its floats in four bytes, and 0 for what the fix lacks.
Code set_float(Value& out, bool valid, double value) {
  return out.set(ValueView::of(valid ? static_cast<float>(value) : 0.0f));
}

uint16_t rounded(double value) { return static_cast<uint16_t>(std::lround(value)); }

Code read_location(const Call& call, Value& out) {
  LocationObjects& objects = objects_of(call);
  const KVAX_GNSS_FIX fix = objects.fixes.fix();
  switch (call.path.resource) {
    case 0:
      return set_float(out, fix.latitude_valid, fix.latitude);
    case 1:
      return set_float(out, fix.longitude_valid, fix.longitude);
    case 2:
      return set_float(out, fix.altitude_valid, fix.altitude);
    case 3:
      LWM2M_DEBUG("Uncertainty = %f", fix.uncertainty_valid ? fix.uncertainty : 0.0);
      return set_float(out, fix.uncertainty_valid, fix.uncertainty);
    case 5:
      return out.set(ValueView::of(
          static_cast<int64_t>(fix.timestamp_valid ? fix.timestamp / kMsPerSecond : 0)));
    case 6:
      return set_float(out, fix.velocity_valid, fix.velocity.speed);
    default:
      break;
  }
  if (fix.velocity_valid) {
    objects.velocity_type = fix.velocity.type;
    objects.bearing = rounded(fix.velocity.heading);
    objects.horizontal_speed = rounded(fix.velocity.speed);
    const auto encoded = encode_horizontal_velocity(objects.velocity_type, objects.bearing,
                                                    objects.horizontal_speed);
    if (!encoded) return kInternalError;
    objects.velocity = *encoded;
  }
  return out.set_bytes(objects.velocity);
}

Code delete_location_instance(const Call& call) {
  LWM2M_INFO("Location Delete Instance %d Required.", call.path.instance);
  return kDeleted;
}

constexpr ResourceHandlers kFixValue = {.read = read_location};
constexpr ResourceSpec kLocationResources[] = {
    {0, "Latitude", kFloat, kMandatory, kRead, kFixValue},
    {1, "Longitude", kFloat, kMandatory, kRead, kFixValue},
    {2, "Altitude", kFloat, kMandatory, kRead, kFixValue},
    {3, "Uncertainty", kFloat, kMandatory, kRead, kFixValue},
    {4, "Velocity", kOpaque, kMandatory, kRead, kFixValue},
    {5, "Timestamp", kTime, kMandatory, kRead, kFixValue},
    {6, "Speed", kFloat, kMandatory, kRead, kFixValue},
};
constexpr ObjectSpec kLocation = {kLocationObject,
                                  "Location",
                                  {0, 1},
                                  kLocationResources,
                                  {.delete_instance = delete_location_instance}};

// ---- Cell Based Location

constexpr int32_t kFirstCellResource = 10;
constexpr int32_t kLatitudeResource = 10;
constexpr int32_t kLongitudeResource = 11;

bool is_float_resource(int32_t resource) {
  return resource == kLatitudeResource || resource == kLongitudeResource;
}

uint32_t& slot_of(const Call& call) {
  return objects_of(call)
      .cell_position[static_cast<size_t>(call.path.resource - kFirstCellResource)];
}

Code read_cell_position(const Call& call, Value& out) {
  const uint32_t bits = slot_of(call);
  if (is_float_resource(call.path.resource))
    return out.set(ValueView::of(std::bit_cast<float>(bits)));
  return out.set(ValueView::of(static_cast<int32_t>(bits)));
}

// Servers send numbers in eight bytes and hosts in fewer: floats are narrowed to four bytes,
// integers keep their low 32 bits, and shorter values are widened first.
Code check_cell_position(const Call& call, ValueView value) {
  const bool number = is_float_resource(call.path.resource) ? value.real().has_value()
                                                            : value.integer().has_value();
  return value.size() < kMaxWrittenSize && number ? kOk : kInternalError;
}

// Asked after the check above, and cannot fail.
Code write_cell_position(const Call& call, ValueView value) {
  uint32_t& slot = slot_of(call);
  if (is_float_resource(call.path.resource)) {
    slot = std::bit_cast<uint32_t>(static_cast<float>(*value.real()));
  } else {
    slot = static_cast<uint32_t>(*value.integer());
  }
  return kChanged;
}

Code delete_cell_instance(const Call& call) {
  LWM2M_INFO("CellBasedLoc Delete Instance %d Required.", call.path.instance);
  return kDeleted;
}

constexpr ResourceHandlers kCellValue = {
    .read = read_cell_position, .write = write_cell_position, .check = check_cell_position};
constexpr ResourceSpec kCellResources[] = {
    {10, "Latitude", kFloat, kMandatory, kReadWrite, kCellValue},
    {11, "Longitude", kFloat, kMandatory, kReadWrite, kCellValue},
    {12, "Accuracy", kInteger, kMandatory, kReadWrite, kCellValue},
    {13, "FixType", kInteger, kMandatory, kReadWrite, kCellValue},
    {14, "Timestamp", kInteger, kMandatory, kReadWrite, kCellValue},
    {15, "Validity", kInteger, kMandatory, kReadWrite, kCellValue},
};
constexpr ObjectSpec kCellBasedLocation = {kCellBasedLocationObject,
                                           "Cell Based Location",
                                           kMandatory,
                                           kCellResources,
                                           {.delete_instance = delete_cell_instance}};

Result define_with_instance(Lwm2mClient& client, const ObjectSpec& spec, LocationObjects& objects) {
  Result result = Lwm2mClient_DefineObject(client, spec, &objects);
  if (result == Result::kSuccess) result = Lwm2mClient_AddObjectInstance(client, {spec.id, 0});
  return result;
}

}  // namespace

// ---- The fix store

void GnssFixStore::on_fix(void*, uint32_t event, uint32_t size, void* response, void* context) {
  if (event != KVAX_GNSS_POSITION_EVENT || response == nullptr || size < sizeof(KVAX_GNSS_FIX))
    return;
  static_cast<GnssFixStore*>(context)->store(*static_cast<const KVAX_GNSS_FIX*>(response));
}

bool GnssFixStore::start() {
  const kvax::ScopedLock lock(service_lock_);
  if (!lock) return false;
  if (gnss_) return true;
  if (kvax_gnss_init(&gnss_, on_fix, this) != KVAX_SUCCESS) {
    LWM2M_ERROR("%s@%d: failed initializing gnss service", __func__, __LINE__);
    gnss_ = nullptr;
    return false;
  }
  if (kvax_gnss_enable(gnss_, KVAX_GNSS_POSITION_SERVICE) != KVAX_SUCCESS) {
    LWM2M_ERROR("%s@%d: error in gnss enabling", __func__, __LINE__);
  } else if (kvax_gnss_start(gnss_) != KVAX_SUCCESS) {
    LWM2M_ERROR("%s@%d: error in gnss starting", __func__, __LINE__);
  } else {
    return true;
  }
  close_service();
  return false;
}

bool GnssFixStore::stop() {
  const kvax::ScopedLock lock(service_lock_);
  if (!lock) return false;
  if (!gnss_) return true;
  const bool stopped = kvax_gnss_stop(gnss_) == KVAX_SUCCESS;
  if (!stopped) LWM2M_ERROR("%s@%d: error in gnss stopping", __func__, __LINE__);
  // Enabled at the start, so given back before the service closes.
  if (kvax_gnss_disable(gnss_, KVAX_GNSS_POSITION_SERVICE) != KVAX_SUCCESS) {
    LWM2M_ERROR("%s@%d: error in gnss disabling", __func__, __LINE__);
  }
  close_service();
  return stopped;
}

// The service refuses while it hands a fix over, which takes no longer than a few turns.
void GnssFixStore::close_service() {
  constexpr int kAttempts = 10;
  constexpr uint32_t kRetryMs = 10;
  for (int attempt = 1; kvax_gnss_deinit(gnss_) != KVAX_SUCCESS; ++attempt) {
    if (attempt == kAttempts) {
      LWM2M_ERROR("%s@%d: error in deinitializing gnss", __func__, __LINE__);
      break;
    }
    kvax::sleep_ms(kRetryMs);
  }
  gnss_ = nullptr;
}

void GnssFixStore::store(const KVAX_GNSS_FIX& fix) {
  const kvax::ScopedLock lock(lock_);
  if (lock) fix_ = fix;
}

KVAX_GNSS_FIX GnssFixStore::fix() {
  const kvax::ScopedLock lock(lock_);
  if (!lock) return {};
  if (fix_.velocity_3d_valid) {
    fix_.velocity.speed = std::hypot(fix_.velocity_3d.horizontal, fix_.velocity_3d.vertical);
  }
  return fix_;
}

GnssFixStore& gnss_fix_store() {
  static GnssFixStore store;
  return store;
}

std::optional<std::array<uint8_t, 4>> encode_horizontal_velocity(uint8_t type, uint16_t bearing,
                                                                 uint16_t speed) {
  if (type != kHorizontalVelocity) return std::nullopt;
  return std::array<uint8_t, 4>{static_cast<uint8_t>((bearing & kBearingHighBit) ? 1 : 0),
                                static_cast<uint8_t>(bearing & 0xFF),
                                static_cast<uint8_t>(speed >> 8),
                                static_cast<uint8_t>(speed & 0xFF)};
}

Result define_location_objects(Lwm2mClient& client, LocationObjects& objects) {
  Result result = define_with_instance(client, kLocation, objects);
  if (result == Result::kSuccess && objects.profile == Profile::kVarlo)
    result = define_with_instance(client, kCellBasedLocation, objects);
  return result;
}

}  // namespace lwm2m::objects
