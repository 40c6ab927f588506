/*
 * Turns the raw bytes of the two headers and of the agents' records into plain values, without
 * judging them. The header parsers test the length once and then read at fixed offsets, so their
 * later reads cannot run short. The record parsers have no such test and let the reader run dry
 * instead.
 */
#include "fota/update/package.h"

#include <algorithm>

namespace fota::update {
namespace {

using util::ByteReader;
using util::Bytes;

constexpr size_t kTagOffset = 36;
constexpr size_t kTagSize = 14;
constexpr size_t kSourceBaselineOffset = 50;
constexpr size_t kDestinationBaselineOffset = 114;
constexpr size_t kHeaderDigestOffset = 190;

constexpr size_t kPartitionOffset = 16;
constexpr size_t kSizesAndDigestsSize = 4 + 4 + 2 * kDigestSize;
constexpr size_t kDataSizeOffset = 218;

std::array<char, kBaselineSize + 1> baseline(Bytes field) {
  // One byte longer than the field and zeroed, so a value that fills all 64 bytes still ends in
  // the NUL at index 64.
  std::array<char, kBaselineSize + 1> text{};
  const std::string_view value = util::field_text(field);
  std::copy(value.begin(), value.end(), text.begin());
  return text;
}

Digest digest(Bytes field) {
  Digest value{};
  // Copies 32 bytes whatever the field's length, so the caller must pass at least that many.
  std::copy_n(field.begin(), value.size(), value.begin());
  return value;
}

}  // namespace

std::optional<UpdatePackageHeader> parse_package_header(Bytes bytes) {
  if (bytes.size() < kPackageHeaderSize) return std::nullopt;
  UpdatePackageHeader header{};
  header.has_tag = util::field_text(bytes.subspan(kTagOffset, kTagSize)) == kPackageTag;
  header.source_baseline = baseline(bytes.subspan(kSourceBaselineOffset, kBaselineSize));
  header.destination_baseline = baseline(bytes.subspan(kDestinationBaselineOffset, kBaselineSize));
  header.digest = digest(bytes.subspan(kHeaderDigestOffset, kDigestSize));
  // The two fields end at 446 + 4 + 2 = 452, inside the 480 bytes tested above.
  ByteReader counts(bytes.subspan(kDigestedFrom));
  header.digested_size = *counts.le32();
  header.image_header_count = *counts.le16();
  return header;
}

std::optional<ImageHeader> parse_image_header(Bytes bytes) {
  if (bytes.size() < kImageHeaderSize) return std::nullopt;
  ImageHeader header{};
  ByteReader front(bytes.subspan(kPartitionOffset, 2 + kSizesAndDigestsSize));
  header.partition = *front.le16();
  header.source_size = *front.le32();
  header.destination_size = *front.le32();
  header.source_digest = digest(*front.take(kDigestSize));
  header.destination_digest = digest(*front.take(kDigestSize));
  ByteReader back(bytes.subspan(kDataSizeOffset));
  header.data_size = *back.le32();
  header.data_offset = *back.le32();
  // A number outside the enumeration is kept as it is, so a switch over the agent must cope with
  // it.
  header.agent = AgentType{*back.le16()};
  header.source_check = *back.le16();
  header.destination_check = *back.le16();
  header.update = *back.le16();
  header.reboot = *back.le16();
  header.cnv = *back.le16();
  header.apps = *back.le16();
  header.first_erased_element = static_cast<int16_t>(*back.le16());
  return header;
}

std::optional<Q6zipRecord> parse_q6zip_record(Bytes bytes) {
  ByteReader in(bytes);
  const auto window = in.le32();
  const auto window_size = in.le32();
  const auto description_size = in.le32();
  const auto target_offset = in.le32();
  const auto image_size = in.le32();
  // The fields are read in order, so the last one answers for all: 16 bytes give four values but
  // no image size.
  if (!image_size) return std::nullopt;
  return Q6zipRecord{*window, *window_size, *description_size, *target_offset, *image_size};
}

std::optional<uint32_t> parse_backup_sector_count(Bytes record) {
  ByteReader in(record);
  // Skipping 8 bytes and reading 4 needs a record of 12 bytes; the caller limits the count.
  if (!in.skip(kDeltaRecordBackupCountOffset)) return std::nullopt;
  return in.le32();
}

}  // namespace fota::update
