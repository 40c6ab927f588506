// Pages coded by hand pin the bit layout and the compressor's choices; a round trip alone would
// accept any mistake made in both directions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fota/q6zip/page_decoder.h"
#include "fota/q6zip/page_encoder.h"

namespace q6zip {
namespace {

using Status = EncodedPage::Status;
using WordList = std::vector<uint32_t>;
using Bits = std::string;  // First bit first. Spaces are for the reader.

// The encoder compares its version with kAlgorithmVersion6 alone, so any other value would select
// version 7 as well.
constexpr uint16_t kAlgorithmVersion7 = 0x0700;
// Dictionaries of 4 and 8 words and a window of 16, so operands take 2, 3 and 4 bits.
constexpr Parameters kPlain{.dictionary1_bits = 2, .dictionary2_bits = 3, .lookback_bits = 4};
constexpr Parameters kChunked{2, 3, 4, /*chunked_blocks=*/1, /*splits=*/2};
// Unsorted, so that an operand is seen to be a word's place here and not its rank: 0xD1000100 is
// the smallest of the first four but has index 2.
const WordList kDictionaries = {0xD1000900, 0xD1000700, 0xD1000100, 0xD1000400,  //
                                0xD2000500, 0xD2000300, 0xD2000800, 0xD2000100,
                                0xD2000700, 0xD2000200, 0xD2000600, 0xD2000400};

// Lowest bit first, so field(2, 2) is "01".
Bits field(uint32_t value, unsigned width) {
  Bits bits;
  for (unsigned bit = 0; bit < width; ++bit) bits += (value >> bit & 1) ? '1' : '0';
  return bits;
}

// Distances count from the far end of the window of 16: back(1) is 15, or "1111", and back(15) is
// 1, or "1000".
Bits back(unsigned distance) { return field(16 - distance, 4); }
Bits literal(uint32_t word) { return "110" + field(word, 32); }
// The end code is the byte 2 patch at the distance in force, marked by a patch of all ones. Blocks
// made with kPlain stop short of that patch; the chunks below include it.
const Bits kEnd = "0101 100";
const Bits kEndWithPatch = "0101 100 11111111";

Bits repeats(size_t count) { return Bits(3 * count, '1'); }

// Bit n of the text becomes bit n % 32 of word n / 32, and zeros fill up the last word.
WordList pack(Bits bits) {
  std::erase(bits, ' ');
  WordList words((bits.size() + 31) / 32);
  for (size_t bit = 0; bit < bits.size(); ++bit) {
    words[bit / 32] |= uint32_t{bits[bit] == '1'} << bit % 32;
  }
  return words;
}

WordList operator+(WordList left, const WordList& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Completes a page the way that the code 111 does.
WordList continued(WordList words, size_t distance) {
  while (words.size() < kPageWords) words.push_back(words[words.size() - distance]);
  return words;
}

std::vector<uint8_t> to_bytes(const WordList& words) {
  std::vector<uint8_t> bytes(words.size() * kWordSize);
  for (size_t index = 0; index < words.size(); ++index) set_word(bytes, index, words[index]);
  return bytes;
}

WordList to_list(Words words) {
  WordList list;
  for (size_t index = 0; index < words.size(); ++index) list.push_back(words[index]);
  return list;
}

// When the encoder refuses a page, the size stays 0 and the block is empty.
struct Encoded {
  EncodedPage outcome;
  WordList block;
};

Encoded encode(const WordList& words, uint16_t version, const Parameters& parameters = kPlain) {
  const auto dictionaries = to_bytes(kDictionaries);
  std::vector<uint16_t> order(kDictionaries.size());
  const auto workspace = std::make_unique<PageEncoder::Workspace>();
  PairBitmap bitmap;
  PageEncoder encoder(parameters, version, Words(dictionaries), order, *workspace, bitmap);

  Page page;
  // Tests must pass a full page, as at() throws on a shorter one.
  for (size_t index = 0; index < kPageWords; ++index) set_word(page, index, words.at(index));
  Block block;
  // Index 0 makes this a chunked page whenever version 6 parameters ask for at least one.
  const EncodedPage outcome = encoder.encode(0, page, block);
  return {outcome, to_list(Words(std::span(block).first(outcome.size)))};
}

constexpr auto kVersion6 = &PageDecoder::decode_version6;
constexpr auto kVersion7 = &PageDecoder::decode_version7;
constexpr auto kChunks = &PageDecoder::decode_chunked;

std::optional<WordList> decode(const WordList& block, decltype(kVersion6) method) {
  const auto dictionaries = to_bytes(kDictionaries);
  const auto bytes = to_bytes(block);
  Page page;
  // Whatever the decoder leaves unwritten shows up as 0xEE in the comparison.
  page.fill(0xEE);
  // kChunked differs from kPlain just in its chunk settings, so this decoder also reads the blocks
  // made with kPlain.
  const PageDecoder decoder(kChunked, Words(dictionaries));
  if (!(decoder.*method)(Words(bytes), page)) return std::nullopt;
  return to_list(page);
}

// One word of a page, and its instruction cut where version 7 cuts it.
struct Row {
  uint32_t word;
  Bits head;
  // Empty for a literal, whose 32 bits follow the code in version 6 but stand ahead of the whole
  // stream in version 7.
  Bits rest;
};

// Every instruction once. The last leaves a distance of 1 in force.
const std::vector<Row> kEveryInstruction = {
    {0x11223344, "110", ""},
    {0x11223344, "110", ""},  // Position 0 is never matched.
    {0x11223344, "100", back(1)},
    {0x11223344, "111", ""},
    {0x11223355, "011", field(0x55, 8)},
    {0x11226655, "0101", "101" + field(0x66, 8)},
    {0x11776655, "0101", "100" + field(0x77, 8)},
    {0x11776ABC, "1011", "1" + field(0xABC, 12)},
    {0xD1000100, "001", field(2, 2)},
    {0xD2000200, "1010", field(5, 3)},
    {0x11226699, "000", back(5) + field(0x99, 8)},
    {0x1122EE44, "0101", "11" + back(8) + field(0xEE, 8)},
    {0x11FF6ABC, "0101", "01" + back(5) + field(0xFF, 8)},
    {0x11776123, "0100", back(6) + field(0x123, 12)},
    {0x1177F00D, "1011", "0" + back(1) + field(0xF00D, 16)},
};

WordList words_of(const std::vector<Row>& rows) {
  WordList words;
  for (const Row& row : rows) words.push_back(row.word);
  return words;
}

Bits version6_bits(const std::vector<Row>& rows) {
  Bits bits;
  for (const Row& row : rows) bits += row.head == "110" ? literal(row.word) : row.head + row.rest;
  return bits;
}

TEST(Version6, EveryInstruction) {
  auto rows = kEveryInstruction;
  // Distance 1 is still in force, so version 6 can patch the low half of 0x1177F00D without
  // sending a distance.
  rows.push_back({0x11771234, "0101", "00" + field(0x1234, 16)});
  const WordList page = continued(words_of(rows), 1);
  const WordList block = pack(version6_bits(rows) + repeats(kPageWords - rows.size()) + kEnd);
  EXPECT_EQ(encode(page, kAlgorithmVersion6).block, block);
  EXPECT_EQ(decode(block, kVersion6), page);
}

TEST(Version7, EveryInstruction) {
  auto rows = kEveryInstruction;
  // Where version 6 keeps the distance to patch 16 bits, and may not patch byte 2 with all ones.
  rows.push_back({0x11771234, "1011", "0" + back(1) + field(0x1234, 16)});
  rows.push_back({0x11FF1234, "0101", "100" + field(0xFF, 8)});
  // The page must end in a word with an empty rest, because the loop below never writes the rest
  // of the last row.
  rows.resize(kPageWords, {0x11FF1234, "111", ""});

  Bits bits = rows[0].head;
  for (size_t index = 1; index < kPageWords; ++index) {
    // Each head goes ahead of the previous word's rest: the reference at position 2 has its
    // distance after the 111 of position 3.
    bits += rows[index].head + rows[index - 1].rest;
  }
  WordList stream = pack(bits + kEnd);
  stream.resize((stream.size() + 1) / 2 * 2);
  // The count of 3 includes a zero after the two literals. It brings the count and the literals to
  // four words, so the stream starts on a multiple of 8 bytes.
  const WordList block = WordList{3, 0x11223344, 0x11223344, 0} + stream;

  EXPECT_EQ(encode(words_of(rows), kAlgorithmVersion7).block, block);
  EXPECT_EQ(decode(block, kVersion7), words_of(rows));
}

// Two literals, a reference to the second, 1021 repeats and the end code, worked out to the word.
const WordList kUniformPage(kPageWords, 0x12345678);
// Literals take 70 bits, the reference 7, the repeats 3063 and the end code 7: 3147 bits, or 99
// words. The last word holds 11 of them, four ones and then 0101100, which from the lowest bit up
// make 0x1AF.
const WordList kUniformVersion6 =
    WordList{0x91A2B3C3, 0x8D159E18, 0xFFFFFE44} + WordList(95, 0xFFFFFFFF) + WordList{0x000001AF};
// With the literals moved out, the stream has 3 + 3 + 3 + 4 + 3063 + 7 = 3083 bits. That is 97
// words, and a zero word makes the number even.
const WordList kUniformVersion7 = WordList{3, 0x12345678, 0x12345678, 0, 0xFFFFFE5B} +
                                  WordList(95, 0xFFFFFFFF) + WordList{0x000001AF, 0};

TEST(Anchor, UniformPageInBothVersions) {
  EXPECT_EQ(encode(kUniformPage, kAlgorithmVersion6).block, kUniformVersion6);
  EXPECT_EQ(decode(kUniformVersion6, kVersion6), kUniformPage);
  EXPECT_EQ(encode(kUniformPage, kAlgorithmVersion7).block, kUniformVersion7);
  EXPECT_EQ(decode(kUniformVersion7, kVersion7), kUniformPage);
}

// Chunks of 1, 511 and 512 words. The first takes 50 bits: the second starts 1 word on, owning 14
// bits of it. The second ends at bit 1634: the third starts 50 words on, owning 30 bits.
const WordList kChunkedPage(kPageWords, 0xAAAA0000);
// The two header words place the second and third chunks. The first has 1 in its top 6 bits, for a
// first chunk 1 word over a nominal 0, then 1 word to skip from bit 16 and 14 owned bits from bit
// 10. The second has -1, for 511 words against 512, then 50 and 30. Each chunk opens with a
// literal, although the word before it is the same.
const WordList kChunkedBlock =
    WordList{0x04013BFF, 0xFC327BFF} +
    pack(literal(0xAAAA0000) + kEndWithPatch +                                   //
         literal(0xAAAA0000) + "100" + back(1) + repeats(509) + kEndWithPatch +  //
         literal(0xAAAA0000) + "100" + back(1) + repeats(510) + kEndWithPatch);

TEST(Anchor, ChunkedPage) {
  EXPECT_EQ(encode(kChunkedPage, kAlgorithmVersion6, kChunked).block, kChunkedBlock);
  EXPECT_EQ(decode(kChunkedBlock, kChunks), kChunkedPage);
}

// Words that share no byte with one another or with the ones below.
uint32_t filler(uint32_t number) { return 0x01010101 * (0x20 + number); }

TEST(Choice, WhereSeveralInstructionsCouldServe) {
  constexpr uint32_t kA = 0xA1A2A3A4, kB = 0xB1B2B3B4, kC = 0xC1C2C3C4;
  const auto spaced = [](size_t gap) {
    // kA stands at position 1, as position 0 is never matched. The gap - 1 fillers after it put
    // the next word exactly `gap` words further on.
    WordList words = {filler(0), kA};
    for (uint32_t number = 1; number < gap; ++number) words.push_back(filler(number));
    return words;
  };
  // Each case gives words that must become literals and then the rows under test. In the last two,
  // kA has two earlier copies. The nearer, 3 back, wins when the next word matches neither
  // successor. The older, 5 back, wins when its successor kB differs from the next word in the low
  // 12 bits alone, so that this word can use the distance in force.
  const struct {
    const char* name;
    WordList literals;
    std::vector<Row> rows;
  } cases[] = {
      {"the window's far edge", spaced(15), {{kA, "100", back(15)}}},
      {"beyond the window", spaced(16), {{kA, "110", ""}}},
      {"each dictionary entry",
       {},
       {{0xD1000900, "001", field(0, 2)},
        {0xD1000700, "001", field(1, 2)},
        {0xD1000400, "001", field(3, 2)},
        {0xD2000500, "1010", field(0, 3)},
        {0xD2000800, "1010", field(2, 3)},
        {0xD2000100, "1010", field(3, 3)}}},
      {"a repeat beats the dictionary",
       {filler(0)},
       {{0xD1000700, "001", field(1, 2)}, {0xD1000700, "100", back(1)}, {0xD1000700, "111", ""}}},
      {"byte 2 of all ones would read as the end",
       {filler(0), kA},
       {{kA, "100", back(1)}, {0xA1FFA3A4, "0101", "01" + back(1) + field(0xFF, 8)}}},
      {"the latest single word",
       {filler(0), kA, kB},
       {{kA, "100", back(2)}, {kC, "110", ""}, {filler(1), "110", ""}, {kA, "100", back(3)}}},
      {"an older word whose successor matches too",
       {filler(0), kA, kB},
       {{kA, "100", back(2)},
        {kC, "110", ""},
        {filler(1), "110", ""},
        {kA, "100", back(5)},
        {kB ^ 0x101, "1011", "1" + field(0x2B5, 12)}}},
  };
  for (const auto& test : cases) {
    std::vector<Row> rows;
    for (const uint32_t word : test.literals) rows.push_back({word, "110", ""});
    rows.insert(rows.end(), test.rows.begin(), test.rows.end());
    WordList page = words_of(rows);
    // Zeros fill the page, but the comparison stops at the last bit of the rows.
    page.resize(kPageWords);

    Bits expected = version6_bits(rows);
    Bits actual;
    for (const uint32_t word : encode(page, kAlgorithmVersion6).block) actual += field(word, 32);
    EXPECT_EQ(actual.substr(0, expected.size()), expected) << test.name;
  }
}

TEST(Encoder, RefusesPagesThatCannotBeChunked) {
  // The boundary bits are mixed in this word, but alike in 0x0000C000 and in 0.
  constexpr uint32_t kNoBoundary = 0x00004000;
  WordList page(kPageWords, kNoBoundary);
  // Captures the page by reference, so each call codes it as changed so far.
  const auto outcome = [&] { return encode(page, kAlgorithmVersion6, kChunked).outcome; };

  page[0] = page[1023] = 0x0000C000;  // The page's last word does not count.
  EXPECT_EQ(outcome().status, Status::kTooFewSplits);
  // Position 0 is the one found; nothing from 511 to 1022 qualifies.
  EXPECT_EQ(outcome().splits_found, 1u);

  // The second chunk would run from 1 to 544, which is 544 words against a nominal 512.
  page[544] = 0;  // 32 words more than nominal.
  EXPECT_EQ(outcome().status, Status::kUnevenChunk);
  // Found before 544, it makes a chunk of 543 words. That is 31 over nominal and still fits.
  page[543] = 0;
  EXPECT_EQ(decode(encode(page, kAlgorithmVersion6, kChunked).block, kChunks), page);
}

TEST(Encoder, RefusesAVersion7StreamOfMoreThan1024Words) {
  // Nearly every word needs a 16-bit distance and a 16-bit patch.
  WordList page;
  for (uint32_t index = 0; index < kPageWords; ++index) {
    // Each group of 16 shares its upper half, while bits 0 to 3 and 12 to 15 both change from word
    // to word. No patch narrower than 16 bits will do: index 16 gives 0x01010010 and index 17
    // gives 0x01011011.
    page.push_back(index / 16 * 0x01010000 + index % 16 * 0x1001 + index / 16 * 0x10);
  }
  // A reference with its patch costs 5 + 16 + 16 = 37 bits. The 15 later words of each of the 64
  // groups, 960 in all, already need 1110 words of stream.
  EXPECT_EQ(encode(page, kAlgorithmVersion7, {2, 3, 16}).outcome.status, Status::kOverflow);
  // Distances of 10 bits bring the cost down to 31 bits, and the same 960 words take 930.
  EXPECT_EQ(encode(page, kAlgorithmVersion7, {2, 3, 10}).outcome.status, Status::kOk);
}

TEST(Decoder, AnEarlyEndLeavesZerosAndNotTheLastPage) {
  WordList page = {7, 7};
  page.resize(kPageWords);
  // No reference comes before the 111, so it repeats at the decoder's initial distance of 1.
  EXPECT_EQ(decode(pack(literal(7) + "111" + kEndWithPatch), kVersion6), page);
}

TEST(Decoder, RefusesMalformedBlocks) {
  const auto with = [](WordList block, size_t index, uint32_t word) {
    block[index] = word;
    return block;
  };
  // Version 7 must lose two words to be damaged, since its last one is padding and the code would
  // be whole without it.
  const auto cut = [](WordList block, size_t words) {
    block.resize(block.size() - words);
    return block;
  };
  // Its 35 + 15 = 50 bits agree with the header word 0x04013BFF, which starts the next chunk at
  // bit 50.
  const Bits first_chunk = literal(7) + kEndWithPatch;
  // Most cases change one thing in a good block. The one with 46 bits still names the true start,
  // as 3 * 32 - 46 = 50 is the same bit as 2 * 32 - 14, so that the bit count alone is wrong.
  const struct {
    const char* name;
    WordList block;
    decltype(kVersion6) method;
  } cases[] = {
      {"6: empty", {}, kVersion6},
      {"6: cut short", cut(kUniformVersion6, 1), kVersion6},
      {"6: a repeat of nothing", pack(repeats(kPageWords)), kVersion6},
      {"6: before the page", pack(literal(7) + "100" + back(2) + repeats(1022)), kVersion6},
      {"7: empty", {}, kVersion7},
      {"7: cut short", cut(kUniformVersion7, 2), kVersion7},
      {"7: more literals than words", with(kUniformVersion7, 0, 0xFFFFFFFF), kVersion7},
      {"7: a literal missing", WordList{1, 7} + pack("110 110" + repeats(1022) + kEnd), kVersion7},
      {"7: too long", WordList{1, 7} + pack("110" + repeats(1024) + kEnd), kVersion7},
      {"chunks: no header", {0x04013BFF}, kChunks},
      {"chunks: cut short", cut(kChunkedBlock, 1), kChunks},
      {"chunks: longer than told", with(kChunkedBlock, 1, 0xF8327BFF), kChunks},
      {"chunks: shorter than told", with(kChunkedBlock, 0, 0x08013BFF), kChunks},
      {"chunks: a negative length", with(kChunkedBlock, 0, 0x80013BFF), kChunks},
      {"chunks: a start beyond the block", with(kChunkedBlock, 0, 0x07FF3BFF), kChunks},
      {"chunks: 46 bits in a word", with(kChunkedBlock, 0, 0x0402BBFF), kChunks},
      {"chunks: a forward reference",
       WordList{0x04013801, 0} + pack(first_chunk + repeats(512) + kEndWithPatch), kChunks},
      {"chunks: beyond the page",
       WordList{0x04013BFF, 0} + pack(first_chunk + repeats(2000) + kEndWithPatch), kChunks},
  };
  for (const auto& test : cases) EXPECT_FALSE(decode(test.block, test.method)) << test.name;
}

}  // namespace
}  // namespace q6zip
