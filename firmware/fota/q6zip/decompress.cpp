/*
 * Expands a q6zip segment into its dictionaries followed by one 4096-byte page for each block. The
 * entry point parses the description and hands it to a decompressor, whose steps read header,
 * dictionaries and address table through one input that moves forward, so their order mirrors the
 * segment's layout. Differences between addresses give the block sizes, and each block then passes
 * through a reused block buffer and page buffer to the sink. The first step that fails ends the
 * run, and its result is returned.
 */
#include <algorithm>
#include <limits>

#include "fota/q6zip/host_support.h"
#include "fota/q6zip/page_decoder.h"
#include "fota/q6zip/q6zip.h"

namespace q6zip {
namespace {

using Result = DecompressResult;

constexpr size_t kMaxBlockSize = 8192;

class Decompressor {
 public:
  Decompressor(const SegmentDescription& segment, Source& compressed, Sink& output, Host& host)
      : segment_(segment), input_(compressed, segment.start), output_(output), host_(host) {}

  // All that can be checked without decoding is checked before the first write.
  Result run() {
    // check_description must come before read_dictionaries, because the dictionary sizes are
    // shifts by widths that it has bounded. check_block_sizes needs the input to stand just after
    // the address table.
    for (const auto step : {&Decompressor::read_header, &Decompressor::check_description,
                            &Decompressor::read_dictionaries, &Decompressor::read_address_table,
                            &Decompressor::check_block_sizes, &Decompressor::write_image}) {
      if (const Result result = (this->*step)(); result != Result::kOk) return result;
    }
    return Result::kOk;
  }

 private:
  Result read_header() {
    uint8_t field[sizeof(uint16_t)];
    if (!input_.read(field)) return fail(Result::kReadFailed, "failed to read n_blocks\n");
    block_count_ = *util::ByteReader(field).le16();
    if (!input_.read(field)) return fail(Result::kReadFailed, "failed to read version\n");
    algorithm_version_ = *util::ByteReader(field).le16();
    return Result::kOk;
  }

  Result check_description() {
    const Parameters& parameters = segment_.parameters;
    // Subtracting keeps the test itself from wrapping: a start of 0xFFFFF000 allows a length of up
    // to 0xFFF.
    const bool end_valid = segment_.length <= std::numeric_limits<uint32_t>::max() - segment_.start;
    if (!end_valid || !parameters.widths_valid() || !parameters.chunking_valid()) {
      return fail(Result::kMalformed, "invalid segment description\n");
    }
    const bool version_known =
        segment_.page_version == kPageVersion6 || segment_.page_version == kPageVersion7;
    // The page version matters only to blocks after the chunked ones, so a segment with nothing
    // but chunked blocks passes with any version.
    if (!version_known && block_count_ > parameters.chunked_blocks) {
      return fail(Result::kMalformed, "unknown page format version\n");
    }
    return Result::kOk;
  }

  Result read_dictionaries() {
    // Both dictionaries share one buffer, the first in front. Widths of 10 and 12 bits give (1024
    // + 4096) * 4 = 20480 bytes.
    if (!dictionaries_.allocate(segment_.parameters.dictionary_words() * kWordSize)) {
      return fail(Result::kNoDictionaryMemory, "failed to allocate dict buffer\n");
    }
    const size_t count = input_.read_some(dictionaries_.span());
    if (count == dictionaries_.span().size()) return Result::kOk;
    print(host_, "failed to read dictionary : %ld \n", static_cast<long>(count));
    return Result::kReadFailed;
  }

  Result read_address_table() {
    if (!addresses_.allocate(block_count_ * kWordSize)) {
      return fail(Result::kNoMemory, "failed to allocate vaddr buffer\n");
    }
    if (!input_.read(addresses_.span())) return fail(Result::kReadFailed, "failed to read vaddr\n");
    if (has_alignment_word(algorithm_version_, block_count_)) input_.skip(kWordSize);
    return Result::kOk;
  }

  Result check_block_sizes() {
    // Counts from the segment's start, so it begins with the header, dictionaries, table and
    // alignment word already passed. At most 65534 sizes of up to 8192 are added, which stays
    // within 32 bits.
    size_t end = input_.position() - segment_.start;
    for (size_t index = 0; index + 1 < block_count_; ++index) {
      // The difference is unsigned, so a table that steps back from 0x1000 to 0x0F00 gives
      // 0xFFFFFF00 and is refused below. The same bound keeps the block within block_.
      const size_t size = size_in_table(index);
      if (size > kMaxBlockSize) return fail(Result::kMalformed, "compressed block too large\n");
      end += size;
    }
    if (end > segment_.length) return fail(Result::kMalformed, "blocks exceed the segment\n");
    // The last block has no next address, so it gets what is left of the segment, cut to the
    // buffer's size.
    last_block_size_ = std::min<size_t>(segment_.length - end, kMaxBlockSize);
    return Result::kOk;
  }

  Result write_image() {
    if (!block_.allocate(kMaxBlockSize) || !page_.allocate()) {
      return fail(Result::kNoMemory, "failed to allocate input buffer\n");
    }
    if (!output_.write(dictionaries_.span())) {
      return fail(Result::kWriteFailed, "failed to write dict\n");
    }
    for (unsigned index = 0; index < block_count_; ++index) {
      if (const Result result = write_page(index); result != Result::kOk) return result;
    }
    return Result::kOk;
  }

  Result write_page(unsigned index) {
    const bool last = index + 1 == block_count_;
    const auto block = block_.span().first(last ? last_block_size_ : size_in_table(index));
    if (const size_t count = input_.read_some(block); count != block.size()) {
      print(host_, "failed to read compressed block, read only %ld bytes\n",
            static_cast<long>(count));
      return Result::kReadFailed;
    }
    if (!decode(index, Words(block))) {
      print(host_, "compressed block %u is damaged\n", index);
      return Result::kMalformed;
    }
    if (!output_.write(*page_)) return fail(Result::kWriteFailed, "failed to write output\n");
    return Result::kOk;
  }

  bool decode(unsigned index, Words block) {
    const PageDecoder decoder(segment_.parameters, Words(dictionaries_.span()));
    // Position decides first: the leading blocks are chunked whatever the page version says.
    // Version 7 needs no test, since check_description lets only 6 and 7 through for the others.
    if (index < segment_.parameters.chunked_blocks) return decoder.decode_chunked(block, *page_);
    if (segment_.page_version == kPageVersion6) return decoder.decode_version6(block, *page_);
    return decoder.decode_version7(block, *page_);
  }

  // The addresses are the modem's own; only their differences mean anything here.
  uint32_t size_in_table(size_t index) const {
    const Words addresses(addresses_.span());
    return addresses[index + 1] - addresses[index];
  }

  Result fail(Result result, std::string_view message) {
    host_.print(message);
    return result;
  }

  const SegmentDescription segment_;
  Input input_;
  Output output_;
  Host& host_;
  uint16_t block_count_ = 0;
  uint16_t algorithm_version_ = 0;
  size_t last_block_size_ = 0;
  // The buffers' initializers use host_, so it must stay declared above them.
  Buffer<uint8_t> dictionaries_{host_};
  Buffer<uint8_t> addresses_{host_};
  Buffer<uint8_t> block_{host_};
  Buffer<Page> page_{host_};
};

}  // namespace

DecompressResult q6zip_decompress_segment(Source& compressed, Sink& output, Source& description,
                                          Mode mode, Host& host) {
  if (mode != Mode::kAtDescribedStart && mode != Mode::kAtZero) return Result::kUnknownMode;

  std::array<uint8_t, SegmentDescription::kSize> record;
  if (!Input(description, 0).read(record)) {
    host.print("failed to read segment description\n");
    return Result::kReadFailed;
  }
  SegmentDescription segment = SegmentDescription::parse(record);
  // Only the start is replaced; the described length still applies.
  if (mode == Mode::kAtZero) segment.start = 0;
  return Decompressor(segment, compressed, output, host).run();
}

}  // namespace q6zip
