#include "platform/secure/channel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/flash.h"
#include "platform/linux/image.h"
#include "platform/secure/loader.h"
#include "platform/system.h"

namespace platform::secure {
namespace {

// Where the images of the secure world lie: a directory and name, as the caller knows them, and
// the flash partition that holds the image.
struct ImageLocation {
  std::string_view directory;
  std::string_view name;
  const char* partition;
};

constexpr ImageLocation kImages[] = {
    {"/firmware/image", "trezlet", "0:TZ"},
};

// The device key lives in the first page of the secure partition, behind a tag, so that it
// outlasts a formatted file system and a new installation alike.
constexpr const char* kKeyPartition = "0:sec";
constexpr std::array<uint8_t, 4> kKeyTag = {'D', 'K', 'E', 'Y'};

struct Started {
  AppHandle handle;
  std::unique_ptr<Application> application;
};

std::vector<Started>& started() {
  static std::vector<Started> applications;
  return applications;
}

AppHandle next_handle = 1;

bool read_device_key(DeviceKey& key) {
  flash::Partition partition(kKeyPartition);
  std::vector<uint8_t> page(flash::kPageSize);
  if (partition.read_page(0, page) != flash::Status::kOk) return false;
  if (std::equal(kKeyTag.begin(), kKeyTag.end(), page.begin())) {
    std::copy_n(page.begin() + kKeyTag.size(), key.size(), key.begin());
    std::fill(page.begin(), page.end(), 0);
    return true;
  }
  // Anything but an erased page is a damaged key, which no new one may silently replace.
  if (!std::all_of(page.begin(), page.end(), [](uint8_t byte) { return byte == flash::kErased; })) {
    return false;
  }
  random_bytes(key);
  std::copy(kKeyTag.begin(), kKeyTag.end(), page.begin());
  std::copy(key.begin(), key.end(), page.begin() + kKeyTag.size());
  const bool stored = partition.program_page(0, page) == flash::Status::kOk;
  std::fill(page.begin(), page.end(), 0);
  return stored;
}

const ImageLocation* find_image(std::string_view directory, std::string_view name) {
  for (const ImageLocation& location : kImages) {
    if (location.directory == directory && location.name == name) return &location;
  }
  return nullptr;
}

int32_t invoke_opener(void*, uint32_t op, ObjectArg* args, uint32_t counts) {
  op &= kObjectOpMask;
  if (op == kObjectOpRetain || op == kObjectOpRelease) return kObjectOk;
  int32_t answer = kObjectInvalid;
  for (Started& each : started()) {
    answer = each.application->opener().invoke(each.application.get(), op, args, counts);
    if (answer == kObjectOk) break;
  }
  return answer;
}

}  // namespace

int32_t qapi_QSEECom_start_app(AppHandle* handle, const char* directory, const char* name,
                               uint32_t shared_buffer_size) {
  if (!handle || !directory || !name || shared_buffer_size != 0) return kObjectInvalid;
  *handle = 0;
  const ImageLocation* location = find_image(directory, name);
  if (!location) return kChannelNoImage;
  const auto image = host::read_flash_image(location->partition);
  if (!image) return kChannelNoImage;
  DeviceKey key{};
  if (!read_device_key(key)) return kChannelNoDeviceKey;
  auto application = Application::load(*image, key);
  std::fill(key.begin(), key.end(), 0);
  if (!application) return kChannelNotAnApp;
  *handle = next_handle++;
  started().push_back({*handle, std::move(application)});
  return kChannelOk;
}

int32_t QSEECom_shutdown_app(AppHandle handle) {
  auto& applications = started();
  const auto found = std::find_if(applications.begin(), applications.end(),
                                  [&](const Started& each) { return each.handle == handle; });
  if (found == applications.end()) return kChannelBadHandle;
  applications.erase(found);
  return kChannelOk;
}

int32_t qapi_QTEEInvoke_GetOpener(Object* opener) {
  if (!opener) return kObjectInvalid;
  *opener = {invoke_opener, nullptr};
  return kObjectOk;
}

}  // namespace platform::secure
