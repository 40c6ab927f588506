// A hostile delta: a sound one with some bytes replaced and its signatures made to fit again.
// The input is the number of the delta, then triples of a 16-bit offset and a byte. The device
// aborts on a write outside its partition, and the sanitizer on one outside the working RAM.
#include "delta/encoding.h"
#include "support/delta_device.h"
#include "support/delta_samples.h"

namespace {

using namespace delta_maker;
using namespace support;

constexpr uint32_t kSector = 512;

DeltaDevice image_device(View source, View target, ImageOptions options) {
  options.sector_size = kSector;
  return {make_delta(source, target, options), source, 12 * kSector, kSector / 2};
}

// Without files the engine gets as far as reading the tables and every file's delta.
DeltaDevice tree_device(const PackedSample& before, const PackedSample& after) {
  const Tree source{{{"a", {noise(600, 1)}}, {"b", {before.bytes, "", false, before.packing}}}};
  const Tree target{{{"a", {speckled(noise(600, 1), 300)}},
                     {"b", {after.bytes, "", false, after.packing}},
                     {"c", {noise(9, 1), "0600"}}},
                    {{"link", "a"}}};
  DeltaDevice device(join({tree_section(source, target, {kSector, true})}, {"system"}), {}, 0,
                     kSector);
  device.partitions = {{"system", 0, "root", nullptr, fota::delta::PartitionType::kFileSystem}};
  device.temp_path = "temp";
  return device;
}

std::vector<DeltaDevice> make_devices() {
  using enum StreamKind;
  const Buffer source = prose(2500, 1);
  const Buffer target = speckled(inserted(source, 600, prose(40, 2)), 90);
  std::vector<DeltaDevice> devices;
  for (const StreamKind kind : {kStored, kLzma, kLzmaWhole, kBlockedDeflate}) {
    devices.push_back(image_device(source, target, {.streams = kind}));
  }
  devices.push_back(image_device(source, target, {.streams = kStored, .splits = {700}}));
  devices.push_back(image_device(program(Code::kThumb, 10, false), program(Code::kThumb, 10, true),
                                 {.streams = kStored, .code = Code::kThumb}));

  const PackedSample before = packed(source, 256, false, true, true);
  const PackedSample after = packed(target, 256, false, true, true);
  devices.push_back(image_device(before.bytes, after.bytes,
                                 {.streams = kStored,
                                  .compression_type = 6,
                                  .source_packing = before.packing,
                                  .target_packing = after.packing}));
  devices.push_back(tree_device(before, after));
  return devices;
}

void sign_sections(std::span<uint8_t> rest) {
  while (rest.size() >= 8) {
    const uint32_t size = word_at(rest, 4);
    if (size < 8 || size > rest.size()) return;
    set_word(rest, 0, crc32_of(rest.first(size).subspan(4)));
    rest = rest.subspan(size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<DeltaDevice> devices = make_devices();
  util::ByteReader in({data, size});
  DeltaDevice device = devices[in.u8().value_or(0) % devices.size()];
  while (in.remaining() >= 3) {
    const size_t offset = *in.le16() % device.delta.size();
    device.delta[offset] = *in.u8();
  }
  sign_sections(device.delta);

  // The second run meets whatever the first has left.
  device.run_and_cut(5, DeltaDevice::Tear::kHalfWritten);
  static_cast<void>(device.run());
  return 0;
}
