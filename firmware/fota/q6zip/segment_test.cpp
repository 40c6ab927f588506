/*
 * Runs the codec's two public functions on sources and sinks in memory and checks the result code,
 * the console text and the bytes written. Each Call bundles a host and a sink for one run, and its
 * destructor checks that the codec gave back all its memory. Segments come from make_segment,
 * apart from one laid out by hand as an independent check. The failure tests shorten a source,
 * limit the sink or make a chosen allocation fail, and so depend on the exact layout of the input
 * and the order of the codec's steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fota/q6zip/q6zip.h"
#include "fota/q6zip/test_support.h"
#include "q6zip/sample_code.h"
#include "q6zip/segment_maker.h"

namespace q6zip {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ByteList = std::vector<uint8_t>;

// One call of the codec, and all that it left behind.
struct Call {
  // Runs for temporaries as well, so a refused call is held to the same rule as a good one.
  ~Call() { EXPECT_EQ(host.held, 0); }

  // The result comes back as a plain number, so the tests pin the values of the enumerators and
  // not just their names.
  int decompress(const ByteList& source, const ByteList& description,
                 Mode mode = Mode::kAtDescribedStart) {
    MemorySource compressed(source), record(description);
    return static_cast<int>(q6zip_decompress_segment(compressed, output, record, mode, host));
  }

  int compress(const ByteList& source) {
    MemorySource image(source);
    return static_cast<int>(q6zip_compress_segment(image, output, host));
  }

  HeapHost host;
  MemorySink output;
};

// Also lengthens: resize() fills with zeros beyond the old end.
ByteList first(ByteList bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// Changes a copy, low byte first. A 32-bit field takes two calls, with the low half at the lower
// offset.
ByteList with16(ByteList bytes, size_t offset, uint16_t value) {
  util::ByteWriter(std::span(bytes).subspan(offset)).le16(value);
  return bytes;
}

// Two pages, version 7 by algorithm version 0. The head: counts at 0, dictionaries at 4 and 12,
// addresses at 28, the alignment word at 36, blocks from 40.
const Segment& small() {
  // Dictionaries of 2 and 4 words take 8 and 16 bytes, which puts the two addresses at 4 + 24 =
  // 28. They end at 36, no multiple of 8, hence the alignment word.
  static const Segment segment =
      make_segment(sample_code(1, 2), {.algorithm_version = 0, .parameters = {1, 2, 8}}).value();
  return segment;
}

TEST(Segment, RoundTripsBitForBit) {
  ByteList code = sample_code(7, 12);
  std::mt19937 random(7);
  // The last page but one is noise, which offers few matches, and the last is all zeros. The fixed
  // seed makes the same page in each run, and std::ref keeps the generator from being copied.
  std::generate_n(code.end() - 2 * kPageSize, kPageSize, std::ref(random));
  std::fill_n(code.end() - kPageSize, kPageSize, 0);

  const Recipe recipes[] = {
      kVersion6Chunked,
      kVersion7,
      {kAlgorithmVersion6, {10, 12, 8}},  // No end patches.
      {kAlgorithmVersion6, {0, 0, 0, 10, 1}},
      {kAlgorithmVersion6, {4, 6, 10, 10, 7}},
      {kAlgorithmVersion6, {16, 16, 16, 3, 64}},
      {0, {3, 5, 11}},  // An alignment word.
  };
  for (const Recipe& recipe : recipes) {
    SCOPED_TRACE(&recipe - recipes);
    const Segment segment = make_segment(code, recipe).value();

    // An odd start behind bytes of 0xFF shows that the described start is honoured and need not be
    // aligned.
    constexpr uint32_t kStart = 1001;
    ByteList partition(kStart, 0xFF);
    partition.insert(partition.end(), segment.compressed.begin(), segment.compressed.end());
    Call expand;
    ASSERT_EQ(expand.decompress(partition, segment.description(kStart)), 0) << expand.host.console;
    EXPECT_EQ(expand.output.bytes, segment.expanded);
    // Compared from the back, because the output begins with the dictionaries and the code is its
    // tail.
    EXPECT_TRUE(std::equal(code.rbegin(), code.rend(), expand.output.bytes.rbegin()));

    Call compress;
    EXPECT_EQ(compress.compress(segment.compressor_input), 0);
    EXPECT_EQ(compress.output.bytes, segment.compressed);
    // The whole text is compared, so a change to any progress or closing message fails here.
    EXPECT_EQ(compress.host.console,
              "Compressing: 0%, 10%, 20%, 30%, 40%, 50%, 60%, 70%, 80%, 90%, 100%. "
              "Verifying Checksum...\nChecksum passed! Compression Success!\n");
  }
}

// Two pages of zeros and one-word dictionaries, every byte by hand. The digest is sha256sum's, of
// the segment without its bytes 12 to 23, followed by the address table.
TEST(Segment, Anchor) {
  // Two dictionaries of one word each, then the addresses 0x1000 and 0x1190. Their difference of
  // 400 is the size of the first block.
  const ByteList tables = {0, 0, 0, 0, 9, 9, 9, 9, /* addresses */ 0, 0x10, 0, 0, 0x90, 0x11, 0, 0};
  ByteList segment = {2, 0, 0, 0};
  segment.insert(segment.end(), tables.begin(), tables.end());
  // The counts and tables end at 4 + 16 = 20, so a zero word moves the first block to 24.
  segment.resize(24);
  for (int page = 0; page < 2; ++page) {
    // One padding literal; dictionary 1 twice, a reference, 1021 repeats, the end code.
    segment.insert(segment.end(), {1, 0, 0, 0, 0, 0, 0, 0, 0x64, 0xFE});
    // The stream has 3 + 3 + 3 + 4 + 3063 + 7 = 3083 bits, or 97 words, rounded up to 98. Those
    // 392 bytes are the 2 above, these 382 and the 8 below.
    segment.insert(segment.end(), 382, 0xFF);
    segment.insert(segment.end(), {0xAF, 0x01, 0, 0, 0, 0, 0, 0});
  }
  segment.resize(4096);

  const std::string_view digest =
      "c1569f2fd62e0a3311d70697380e04970ce955f5dc61956f3032a3c47dd752d1";
  // Sets 4 window bits at 14 and two pages at 86. The zeros left elsewhere give one-word
  // dictionaries and algorithm version 0, which is coded as version 7.
  ByteList image = with16(with16(ByteList(90), 14, 4), 86, 2);
  std::copy(digest.begin(), digest.end(), image.begin() + 20);
  image.insert(image.end(), tables.begin(), tables.end());
  image.resize(image.size() + 5);  // What is missing of the pages counts as zeros.
  Call compress;
  EXPECT_EQ(compress.compress(image), 0) << compress.host.console;
  EXPECT_EQ(compress.output.bytes, segment);

  // In order: a start of 0x55, which kAtZero must ignore, a size of 0x1000, page version 7, no
  // bits for either dictionary and 4 for the window.
  const ByteList description = {0x55, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 7, 0,
                                0,    0, 0, 0, 4, 0,    0, 0, 0, 0, 0, 0};
  Call expand;
  EXPECT_EQ(expand.decompress(segment, description, Mode::kAtZero), 0);
  // Cut to the two dictionaries and then lengthened with zeros, which are the two expected pages.
  EXPECT_EQ(expand.output.bytes, first(first(tables, 8), 8 + 2 * kPageSize));
  // No enumerator has the value 2, so the mode itself is refused.
  EXPECT_EQ(Call().decompress(segment, description, Mode{2}), 1);
}

TEST(Compress, PadsOnlyToTheNextMultipleOf4096) {
  // The counts, the dictionaries, and 404 bytes for each page of zeros with its address.
  static_assert(4 + 256 + 256 + 19 * 404 == 8192);
  // With 19 pages the segment ends exactly on a multiple of 4096 and gets no padding; one page
  // more takes it to the next multiple.
  for (const auto& [pages, size] : {std::pair(19u, 8192u), std::pair(20u, 12288u)}) {
    const auto segment = make_segment(ByteList(pages * kPageSize), {0x0700, {6, 6, 4}});
    Call call;
    EXPECT_EQ(call.compress(segment->compressor_input), 0);
    EXPECT_EQ(call.output.bytes.size(), size);
  }
}

TEST(Compress, AChangedImageFailsItsDigest) {
  // One offset in each part that follows the metadata: the dictionaries, the address table and the
  // pages.
  constexpr size_t kDictionary = Metadata::kSize, kAddresses = kDictionary + 24, kCode = 5000;
  for (const size_t offset : {kDictionary, kAddresses, kCode}) {
    ByteList image = small().compressor_input;
    // One flipped bit leaves an image that can still be compressed, so the call gets as far as the
    // digest.
    image[offset] ^= 1;
    Call call;
    EXPECT_EQ(call.compress(image), -5);
    // The expected digest is stored in the metadata as 64 characters, from 20 up to 84.
    const std::string expected(&image[20], &image[84]);
    EXPECT_THAT(call.host.console,
                HasSubstr("Checksum failed.\nExpected hash: " + expected + "\nActual hash:   "));
  }
}

TEST(Compress, RefusesMetadataOutOfBounds) {
  const ByteList version6 = with16(small().compressor_input, 88, kAlgorithmVersion6);
  const ByteList chunked = with16(version6, 16, 1);
  // The fields at 10, 12 and 14 are the bit widths of the dictionaries and the window. The last
  // two images ask for one chunked block, first with no splits and then with 1024.
  for (const ByteList& image : {with16(version6, 10, 17), with16(version6, 12, 32),
                                with16(version6, 14, 0xFFFF), chunked, with16(chunked, 18, 1024)}) {
    Call call;
    EXPECT_EQ(call.compress(image), -2);
    // The refusal must come before the first write.
    EXPECT_TRUE(call.output.bytes.empty());
  }
}

TEST(Compress, NamesThePageThatCannotBeChunked) {
  ByteList image = make_segment(sample_code(1, 2), kVersion6Chunked)->compressor_input;
  // From word 256 on, the last page holds 0x40404040, after which no chunk may end. Of the four
  // splits, the first two are sought from positions 0 and 255 and can still be found; the third,
  // sought from 511, cannot.
  std::fill(image.end() - kPageSize + 1024, image.end(), 0x40);
  Call call;
  EXPECT_EQ(call.compress(image), -2);
  EXPECT_THAT(call.host.console, EndsWith("Block 1: chunk mismatch: Got 2, expected 4\n"));
}

struct Failure {
  size_t at;  // The size of the source or the sink, or the number of the allocation.
  int result;
  const char* message;
};

template <typename Provoke>
void expect_failures(std::initializer_list<Failure> failures, Provoke provoke) {
  for (const Failure& failure : failures) {
    // A new call for each failure, so that console, sink and allocation count start afresh.
    Call call;
    EXPECT_EQ(provoke(call, failure.at), failure.result) << failure.message;
    // Only the end is compared, as progress may have been printed before the failure.
    EXPECT_THAT(call.host.console, EndsWith(failure.message));
  }
}

TEST(Compress, ReportsWhatItsCallerFailedToDo) {
  const ByteList& image = small().compressor_input;
  // Each size is one byte short of a part's end. The metadata ends at 90, dictionary 1 at 98, the
  // halves of dictionary 2 at 106 and 114, and the addresses at 122.
  expect_failures({{89, -3, "fail to read meta data"},
                   {97, -3, "fail to read dict1"},
                   {105, -3, "fail to read first half dict2"},
                   {113, -3, "fail to read second half dict2"},
                   {121, -3, "fail to read vaddr table\n"}},
                  [&](Call& call, size_t size) { return call.compress(first(image, size)); });
  // Again one byte short of each part's end, following the layout given at small(). The exception
  // is 40, which leaves no room for even the first byte of page 0's block.
  expect_failures({{1, -4, "fail to write n_blocks"},
                   {3, -4, "fail to write algo_version"},
                   {11, -4, "fail to write dict1_size"},
                   {19, -4, "fail to write first half of dict2"},
                   {27, -4, "fail to write second half of dict2"},
                   {35, -4, "fail to write vaddr table"},
                   {39, -4, "fail to write alignment word"},
                   {40, -4, "fail to write compressed page 0\n"},
                   {small().compressed.size() - 1, -4, "fail to write final padding\n"}},
                  [&](Call& call, size_t size) {
                    call.output.capacity = size;
                    return call.compress(image);
                  });
  // Allocations count from 0. Those made before the failing one must be given back, which the
  // destructor of Call checks.
  expect_failures({{0, -1, "Malloc failed: compressor\n"},
                   {3, -1, "Malloc failed: compressor\n"},
                   {4, -1, "Malloc failed: uncomp_blk\n"},
                   {5, -1, "Malloc failed: comp_blk\n"},
                   {6, -1, "Malloc failed: slb_tracker\n"}},
                  [&](Call& call, size_t allocation) {
                    call.host.failing_allocation = allocation;
                    return call.compress(image);
                  });
}

TEST(Decompress, ReportsWhatItsCallerFailedToDo) {
  const ByteList& segment = small().compressed;
  const ByteList description = small().description(0);
  // A description has 24 bytes, so this one is a byte short.
  EXPECT_EQ(Call().decompress(segment, first(description, 23)), 10);
  // The description still promises the full size, so the source runs out in the middle of a part.
  // The messages count what did arrive: 27 - 4 = 23 bytes of dictionaries and 45 - 40 = 5 of the
  // first block.
  expect_failures(
      {{1, 10, "failed to read n_blocks\n"},
       {3, 10, "failed to read version\n"},
       {27, 10, "failed to read dictionary : 23 \n"},
       {35, 10, "failed to read vaddr\n"},
       {45, 10, "failed to read compressed block, read only 5 bytes\n"}},
      [&](Call& call, size_t size) { return call.decompress(first(segment, size), description); });
  // The dictionaries need 24 bytes. A capacity of 5000 takes them and the first page, up to 4120,
  // but not the second.
  expect_failures({{23, 9, "failed to write dict\n"}, {5000, 9, "failed to write output\n"}},
                  [&](Call& call, size_t size) {
                    call.output.capacity = size;
                    return call.decompress(segment, description);
                  });
  // The dictionary buffer has a result code of its own, 6; the later allocations share 11.
  expect_failures({{0, 6, "failed to allocate dict buffer\n"},
                   {1, 11, "failed to allocate vaddr buffer\n"},
                   {2, 11, "failed to allocate input buffer\n"},
                   {3, 11, "failed to allocate input buffer\n"}},
                  [&](Call& call, size_t allocation) {
                    call.host.failing_allocation = allocation;
                    return call.decompress(segment, description);
                  });
}

TEST(Decompress, RefusesABadDescriptionOrTableBeforeAnyWrite) {
  // Zeros lengthen the segment to 0x8000 bytes, so a block of 8193 bytes lies within it and must
  // be refused for its own size.
  const ByteList segment = first(small().compressed, 0x8000);
  const ByteList description = with16(small().description(0), 4, 0x8000);
  const ByteList chunked = with16(description, 18, 1);
  // The case beyond 4 GiB sets the start to 1 and both halves of the size to 0xFFFF, and 1 +
  // 0xFFFFFFFF no longer fits in 32 bits. The last two cases rewrite the low halves of the two
  // addresses, at 28 and 32.
  const struct {
    const char* name;
    ByteList segment;
    ByteList description;
  } cases[] = {
      {"page version", segment, with16(description, 10, 8)},
      {"dictionary 1", segment, with16(description, 12, 17)},
      {"dictionary 2", segment, with16(description, 14, 64)},
      {"window", segment, with16(description, 16, 32)},
      {"no splits", segment, chunked},
      {"too many splits", segment, with16(chunked, 20, 1024)},
      {"shorter than its blocks", segment, with16(description, 4, 100)},
      {"an end beyond 4 GiB", segment, with16(with16(with16(description, 0, 1), 4, ~0), 6, ~0)},
      {"a block of 8193 bytes", with16(with16(segment, 28, 0), 32, 8193), description},
      {"falling addresses", with16(with16(segment, 28, 1), 32, 0), description},
  };
  for (const auto& test : cases) {
    Call call;
    EXPECT_EQ(call.decompress(test.segment, test.description), 12) << test.name;
    EXPECT_TRUE(call.output.bytes.empty()) << test.name;
  }
  // A long tail is only padding.
  EXPECT_EQ(Call().decompress(segment, description), 0);
}

TEST(Decompress, NeverOutputsADamagedPage) {
  Call call;
  // Offset 42 is the upper half of the first block's literal count, so the count grows by 65536,
  // far beyond the block.
  EXPECT_EQ(call.decompress(with16(small().compressed, 42, 1), small().description(0)), 12);
  // The 24 bytes are the dictionaries, written before any page is decoded; nothing of the damaged
  // page may follow.
  EXPECT_EQ(call.output.bytes, first(small().expanded, 24));
}

}  // namespace
}  // namespace q6zip
