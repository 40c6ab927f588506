// An update package as it arrives: any bytes, read through the header and every image header
// and agent record that the layout check follows.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fota/update/package_layout.h"

namespace {

using namespace fota::update;

class InputPackage final : public PackageSource {
 public:
  explicit InputPackage(util::Bytes bytes) : bytes_(bytes) {}
  bool read(uint64_t offset, util::MutableBytes out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }

 private:
  util::Bytes bytes_;
};

constexpr uint32_t kBlockSize = 0x20000;
constexpr ScratchGeometry kGeometry{kBlockSize, 16 * kBlockSize, kBlockSize};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const util::Bytes input(data, size);
  const auto header = parse_package_header(input);
  if (!header) return 0;
  InputPackage package(input);
  const Layout layout = check_layout(package, *header, kGeometry);
  if (layout == Layout::kSound && digested_end(*header) > kGeometry.partition_size)
    __builtin_trap();
  for (uint32_t index = 0; index < header->image_header_count; ++index) {
    const uint64_t offset = image_header_offset(index);
    if (offset >= size) break;
    const auto image = parse_image_header(input.subspan(offset));
    if (image) static_cast<void>(scratch_size(package, *image, kGeometry));
  }
  return 0;
}
