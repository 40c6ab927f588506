#include "q6zip/segment_maker.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "fota/q6zip/digest.h"
#include "fota/q6zip/page_encoder.h"

namespace q6zip {
namespace {

using ByteList = std::vector<uint8_t>;

// Where the modem would see the first block. The codec uses only differences of addresses.
constexpr uint32_t kFirstBlockAddress = 0xC0000000;

ByteList join(std::initializer_list<util::Bytes> parts) {
  ByteList whole;
  for (const util::Bytes part : parts) whole.insert(whole.end(), part.begin(), part.end());
  return whole;
}

bool usable(const Recipe& recipe) {
  const Parameters& parameters = recipe.parameters;
  return parameters.widths_valid() && parameters.chunking_valid() &&
         (recipe.algorithm_version == kAlgorithmVersion6 || parameters.chunked_blocks == 0);
}

ByteList choose_dictionaries(Words code, size_t entries) {
  std::map<uint32_t, size_t> counts;
  for (size_t index = 0; index < code.size(); ++index) ++counts[code[index]];
  // Spare entries get words of their own, since a dictionary should hold no word twice.
  for (uint32_t spare = 0; counts.size() < entries; ++spare) counts.try_emplace(spare, 0);

  std::vector<std::pair<uint32_t, size_t>> ranking(counts.begin(), counts.end());
  std::stable_sort(ranking.begin(), ranking.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });
  ByteList dictionaries(entries * kWordSize);
  for (size_t index = 0; index < entries; ++index) {
    set_word(dictionaries, index, ranking[index].first);
  }
  return dictionaries;
}

struct Blocks {
  ByteList addresses;
  ByteList bytes;
};

std::optional<Blocks> encode_pages(util::Bytes pages, Words dictionaries, const Recipe& recipe) {
  std::vector<uint16_t> order(dictionaries.size());
  const auto workspace = std::make_unique<PageEncoder::Workspace>();
  PairBitmap pair_bitmap;
  PageEncoder encoder(recipe.parameters, recipe.algorithm_version, dictionaries, order, *workspace,
                      pair_bitmap);

  const size_t count = pages.size() / kPageSize;
  Blocks blocks{.addresses = ByteList(count * kWordSize)};
  for (size_t index = 0; index < count; ++index) {
    Page page;
    Block block;
    std::copy_n(&pages[index * kPageSize], kPageSize, page.begin());
    const EncodedPage encoded = encoder.encode(index, page, block);
    if (encoded.status != EncodedPage::Status::kOk) return std::nullopt;
    set_word(blocks.addresses, index, kFirstBlockAddress + blocks.bytes.size());
    blocks.bytes.insert(blocks.bytes.end(), block.begin(), block.begin() + encoded.size);
  }
  return blocks;
}

void write_parameters(util::ByteWriter& out, const Parameters& parameters) {
  out.le16(parameters.dictionary1_bits).le16(parameters.dictionary2_bits);
  out.le16(parameters.lookback_bits).le16(parameters.chunked_blocks).le16(parameters.splits);
}

// The record ends with the same block count and algorithm version that the segment starts with.
ByteList make_metadata(const Parameters& parameters, const DigestText& digest, util::Bytes counts) {
  ByteList record(Metadata::kSize);
  util::ByteWriter out(record);
  write_parameters(out.fill(0, Metadata::kReservedHead), parameters);
  out.text(digest.data()).fill(0, kReservedField).bytes(counts);
  return record;
}

}  // namespace

ByteList Segment::description(uint32_t start) const {
  const bool version6 = recipe.algorithm_version == kAlgorithmVersion6;
  ByteList record(SegmentDescription::kSize);
  util::ByteWriter out(record);
  out.le32(start).le32(compressed.size()).fill(0, kReservedField);
  write_parameters(out.le16(version6 ? kPageVersion6 : kPageVersion7), recipe.parameters);
  return record;
}

// Only the pages' coding is the firmware's. The layout and the digest are worked out here, so the
// firmware's compressor has something to be checked against.
std::optional<Segment> make_segment(util::Bytes code, const Recipe& recipe) {
  const ByteList pages = join({code, ByteList(padding_after(code.size()))});
  const size_t count = pages.size() / kPageSize;
  if (!usable(recipe) || count > std::numeric_limits<uint16_t>::max()) return std::nullopt;

  const ByteList dictionaries =
      choose_dictionaries(Words(pages), recipe.parameters.dictionary_words());
  const auto blocks = encode_pages(pages, Words(dictionaries), recipe);
  if (!blocks) return std::nullopt;

  ByteList counts(2 * sizeof(uint16_t));
  util::ByteWriter(counts).le16(count).le16(recipe.algorithm_version);
  const ByteList alignment(has_alignment_word(recipe.algorithm_version, count) ? kWordSize : 0);
  const ByteList body = join({counts, dictionaries, blocks->addresses, alignment, blocks->bytes});
  const ByteList padding(padding_after(body.size()));

  Digest digest;
  digest.add(join({counts, dictionaries, blocks->bytes, padding, blocks->addresses}));
  const ByteList metadata = make_metadata(recipe.parameters, digest.finish(), counts);
  return Segment{.recipe = recipe,
                 .compressed = join({body, padding}),
                 .expanded = join({dictionaries, pages}),
                 .compressor_input = join({metadata, dictionaries, blocks->addresses, pages})};
}

}  // namespace q6zip
