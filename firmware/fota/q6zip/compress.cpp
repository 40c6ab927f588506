#include <algorithm>

#include "fota/q6zip/digest.h"
#include "fota/q6zip/host_support.h"
#include "fota/q6zip/page_encoder.h"
#include "fota/q6zip/q6zip.h"

namespace q6zip {
namespace {

using Result = CompressResult;

// An item of the segment's head, and what to say if it cannot be moved.
struct Item {
  std::span<uint8_t> bytes;
  const char* failure;
};

class Compressor {
 public:
  Compressor(Source& image, Sink& output, Host& host)
      : input_(image, 0), output_(output), host_(host) {}

  Result run() {
    for (const auto step :
         {&Compressor::read_metadata, &Compressor::allocate_buffers, &Compressor::read_tables,
          &Compressor::write_head, &Compressor::write_pages, &Compressor::write_padding}) {
      if (const Result result = (this->*step)(); result != Result::kOk) return result;
    }
    return verify_digest();
  }

 private:
  Result read_metadata() {
    std::array<uint8_t, Metadata::kSize> record;
    if (!input_.read(record)) return fail(Result::kReadFailed, "fail to read meta data");
    metadata_ = Metadata::parse(record);
    // Only version 6 has chunks; version 7 does not look at those fields.
    const bool version6 = metadata_.algorithm_version == kAlgorithmVersion6;
    if (!parameters().widths_valid() || (version6 && !parameters().chunking_valid())) {
      return fail(Result::kMalformed, "invalid meta data\n");
    }
    return Result::kOk;
  }

  Result allocate_buffers() {
    const size_t dictionary_words = parameters().dictionary_words();
    if (!workspace_.allocate() || !dictionaries_.allocate(dictionary_words * kWordSize) ||
        !order_.allocate(dictionary_words) ||
        !addresses_.allocate(metadata_.block_count * kWordSize)) {
      return fail(Result::kNoMemory, "Malloc failed: compressor\n");
    }
    if (!page_.allocate()) return fail(Result::kNoMemory, "Malloc failed: uncomp_blk\n");
    if (!block_.allocate()) return fail(Result::kNoMemory, "Malloc failed: comp_blk\n");
    if (!pair_bitmap_.allocate()) return fail(Result::kNoMemory, "Malloc failed: slb_tracker\n");
    return Result::kOk;
  }

  Result read_tables() {
    const Item items[] = {
        {dictionary1(), "fail to read dict1"},
        {dictionary2_half(0), "fail to read first half dict2"},
        {dictionary2_half(1), "fail to read second half dict2"},
        {addresses_.span(), "fail to read vaddr table\n"},
    };
    for (const Item& item : items) {
      if (!input_.read(item.bytes)) return fail(Result::kReadFailed, item.failure);
    }
    return Result::kOk;
  }

  // The address table is copied as given: the maker of the update knew the block sizes already.
  Result write_head() {
    uint8_t block_count[sizeof(uint16_t)];
    uint8_t version[sizeof(uint16_t)];
    uint8_t zero_word[kWordSize] = {};
    util::ByteWriter(block_count).le16(metadata_.block_count);
    util::ByteWriter(version).le16(metadata_.algorithm_version);
    const bool aligned = has_alignment_word(metadata_.algorithm_version, metadata_.block_count);

    const Item items[] = {
        {block_count, "fail to write n_blocks"},
        {version, "fail to write algo_version"},
        {dictionary1(), "fail to write dict1_size"},
        {dictionary2_half(0), "fail to write first half of dict2"},
        {dictionary2_half(1), "fail to write second half of dict2"},
        {addresses_.span(), "fail to write vaddr table"},
        {{zero_word, aligned ? kWordSize : 0}, "fail to write alignment word"},
    };
    for (const Item& item : items) {
      if (!output_.write(item.bytes)) return fail(Result::kWriteFailed, item.failure);
    }
    digest_.add(block_count);
    digest_.add(version);
    digest_.add(dictionaries_.span());
    return Result::kOk;
  }

  Result write_pages() {
    PageEncoder encoder(parameters(), metadata_.algorithm_version, Words(dictionaries_.span()),
                        order_.span(), *workspace_, *pair_bitmap_);
    print(host_, "Compressing: 0%%");
    for (int index = 0; index < metadata_.block_count; ++index) {
      show_progress(index);
      if (const Result result = write_page(index, encoder); result != Result::kOk) return result;
    }
    print(host_, ", 100%%. Verifying Checksum...\n");
    return Result::kOk;
  }

  Result write_page(int index, PageEncoder& encoder) {
    Page& page = *page_;
    std::fill(page.begin() + input_.read_some(page), page.end(), 0);

    const EncodedPage encoded = encoder.encode(index, page, *block_);
    if (encoded.status != EncodedPage::Status::kOk) {
      explain(index, encoded);
      return Result::kMalformed;
    }
    if (!write_and_digest(std::span(*block_).first(encoded.size))) {
      print(host_, "fail to write compressed page %d\n", index);
      return Result::kWriteFailed;
    }
    return Result::kOk;
  }

  Result write_padding() {
    Page& zeros = *page_;
    zeros.fill(0);
    const size_t missing = padding_after(output_.size());
    if (write_and_digest(std::span(zeros).first(missing))) return Result::kOk;
    return fail(Result::kWriteFailed, "fail to write final padding\n");
  }

  // The address table is digested last, although it stands ahead of the blocks.
  Result verify_digest() {
    digest_.add(addresses_.span());
    const DigestText actual = digest_.finish();
    if (actual != metadata_.expected_digest) {
      print(host_, "Checksum failed.\nExpected hash: %s\nActual hash:   %s\n",
            metadata_.expected_digest.data(), actual.data());
      return Result::kDigestMismatch;
    }
    host_.print("Checksum passed! Compression Success!\n");
    return Result::kOk;
  }

  void show_progress(unsigned index) {
    const auto tenth = [this](unsigned page) { return 10 * page / metadata_.block_count; };
    if (index > 0 && tenth(index) != tenth(index - 1)) print(host_, ", %u0%%", tenth(index));
  }

  void explain(int index, const EncodedPage& encoded) {
    switch (encoded.status) {
      case EncodedPage::Status::kTooFewSplits:
        print(host_, "Block %d: chunk mismatch: Got %d, expected %d\n", index,
              static_cast<int>(encoded.splits_found), parameters().splits);
        break;
      case EncodedPage::Status::kUnevenChunk:
        print(host_, "Block %d: chunk length does not fit its header\n", index);
        break;
      case EncodedPage::Status::kOverflow:
        host_.print("Insertion of word in the stream is not possible , Stream OverFlow\n");
        break;
      case EncodedPage::Status::kOk:
        break;
    }
  }

  bool write_and_digest(std::span<const uint8_t> bytes) {
    digest_.add(bytes);
    return output_.write(bytes);
  }

  const Parameters& parameters() const { return metadata_.parameters; }

  std::span<uint8_t> dictionary1() const {
    return dictionaries_.span().first(parameters().dictionary1_words() * kWordSize);
  }

  std::span<uint8_t> dictionary2_half(size_t half) const {
    const size_t size = parameters().dictionary2_words() * kWordSize / 2;
    return dictionaries_.span().subspan(dictionary1().size() + half * size, size);
  }

  Result fail(Result result, std::string_view message) {
    host_.print(message);
    return result;
  }

  Input input_;
  Output output_;
  Host& host_;
  Metadata metadata_{};
  Digest digest_;
  Buffer<PageEncoder::Workspace> workspace_{host_};
  Buffer<uint8_t> dictionaries_{host_};
  Buffer<uint16_t> order_{host_};
  Buffer<uint8_t> addresses_{host_};
  Buffer<Page> page_{host_};
  Buffer<Block> block_{host_};
  Buffer<PairBitmap> pair_bitmap_{host_};
};

}  // namespace

CompressResult q6zip_compress_segment(Source& image, Sink& output, Host& host) {
  return Compressor(image, output, host).run();
}

}  // namespace q6zip
