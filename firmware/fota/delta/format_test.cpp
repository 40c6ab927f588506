// Deltas worked out by hand from the format, so that the engine does not rest on the maker alone.
#include <zlib.h>

#include <utility>

#include "fota/delta/power_cut_test.h"
#include "fota/delta/queries.h"
#include "fota/delta/relocation.h"
#include "support/delta_samples.h"

namespace fota::delta {
namespace {

using support::Buffer;
using support::concatenated;

Buffer text(std::string_view characters) { return {characters.begin(), characters.end()}; }

Buffer words(std::initializer_list<size_t> values) {
  Buffer bytes(values.size() * 4);
  util::ByteWriter out(bytes);
  for (const size_t value : values) out.le32(static_cast<uint32_t>(value));
  return bytes;
}

uint32_t crc(Bytes bytes) { return static_cast<uint32_t>(crc32(0, bytes.data(), size32(bytes))); }

// Takes the words of a section from the third on.
Buffer section(Bytes rest) {
  const Buffer signed_part = concatenated({words({8 + rest.size()}), rest});
  return concatenated({words({crc(signed_part)}), signed_part});
}

struct Handmade {
  Buffer source;
  Buffer target;
  uint32_t sector_size = 16;
  uint32_t buffer_sectors = 2;
  uint32_t flags = 0x90000080;
  uint32_t runtype = 0;
  Buffer fragments;
  Buffer internal_sectors;
  uint8_t stream_flags = 0;
  Buffer literals;
  Buffer diffs = {0};
  Buffer runs;
  Buffer order;
  Buffer backup_plan;
  Buffer blocks;
  uint32_t ram_size = 0x20000;
  size_t unsigned_lead = 0;  // the bytes that `fragments` exclude

  Buffer signatures() const {
    Buffer all;
    for (const Bytes image : {Bytes(source), Bytes(target)}) {
      for (size_t at = 0; buffer_sectors != 0 && image.size() > sector_size && at < image.size();
           at += sector_size) {
        const size_t end = std::min<size_t>(at + sector_size, image.size());
        const size_t begin = std::clamp(unsigned_lead, at, end);
        all = concatenated({all, words({crc(image.first(end).subspan(begin))})});
      }
    }
    return all;
  }

  DeltaDevice device() const {
    const Buffer plan = concatenated({order, backup_plan, signatures(), blocks});
    const Buffer image = section(concatenated(
        {words({0x00106101, 0x00104000, flags, runtype, 0, 0, 0, buffer_sectors, sector_size,
                ram_size}),
         words({fragments.size() / 12, 1, internal_sectors.size() / 2, 0, 0}),
         words({source.size(), target.size(), 2048, 0, 0, 0, 0, 0}),
         words({source.size(), target.size(), crc(Bytes(source).subspan(unsigned_lead)),
                crc(Bytes(target).subspan(unsigned_lead))}),
         fragments, internal_sectors, Buffer{stream_flags},
         words({literals.size(), diffs.size(), runs.size(), plan.size()}), literals, diffs, runs,
         plan}));
    const Buffer end =
        section(words({0x00106101, 0x00104000, 0x80000000, 0x100, 0, 0, 0, 0, 0, 0, 0}));
    return {{concatenated({image, end}), ram_size, buffer_sectors * sector_size}, source, 80, 8};
  }
};

// Two bytes go in front, so the sectors are rewritten from the last to the first.
Handmade insertion() {
  return {
      .source = text("ABCDEFGHIJKLMNOP"),
      .target = text("xyABCDEFGHIJKlMNOP!"),
      .sector_size = 8,
      .literals = text("xy!"),
      .diffs = {0, 'l' - 'L'},
      .runs = {0, /**/ 11, 1, 4},
      .order = {6, 1, 1, 0},                         // -1 +3 -1 -1
      .backup_plan = {0, 1, 1, 1, 4, /**/ 0, 3, 2},  // at every step; the marker at the first
      .blocks = {1, 4, 0, /**/ 2, 2, 0},             // empty, target +2; 16 bytes, target +1
  };
}

// Every sector moves one down and the first goes to the end, so it is needed for three more steps.
Handmade rotation(Buffer backup_plan) {
  return {
      .source = text("first sector....second sector...third sector....fourth sector..."),
      .target = text("second sector...third sector....fourth sector...first sector...."),
      .runs = {0, 48, 16},
      .order = {2, 2, 2, 2, 0},
      .backup_plan = std::move(backup_plan),
      .blocks = {1, 31, 0, /**/ 1, 0, 127, 0, /**/ 1, 0, 0, 0},  // source +16; source -64
  };
}

TEST(Format, AnInsertionGivesTheseBytesInFlash) {
  DeltaDevice device = insertion().device();
  ASSERT_EQ(device.run(), Status::kOk) << device.log;
  EXPECT_TRUE(device.holds(text("xyABCDEFGHIJKlMNOP!\xFF\xFF\xFF\xFF\xFF")));
  EXPECT_EQ(device.backup.bytes, concatenated({text("ABCDEF\xFF\xFF\xFF\xFFQXLT"), Buffer{0, 0}}));
  expect_survives_every_cut(insertion().device(), insertion().target);
}

TEST(Format, MinusOneMayTakeTheLongForm) {
  Handmade delta = insertion();
  delta.order = concatenated({Buffer{0xFF, 6, 0}, Buffer(11, 0xFF), Buffer{1, 0}});
  DeltaDevice device = delta.device();
  ASSERT_EQ(device.run(), Status::kOk);
  EXPECT_TRUE(device.holds(delta.target));
}

TEST(Format, BackupPlansKeepBytesForLaterSteps) {
  const std::pair<const char*, Buffer> plans[] = {
      {"16 bytes at lag 3", {0, 4, 17, 3, 0, 2, /**/ 0, 4, 2}},
      {"everything older than lag 2", {0, 4, 1, 2, 0, 2, /**/ 0, 4, 2}},
      {"10 bytes, and the rest beside the marker", {0, 4, 11, 3, 0, 2, /**/ 0, 4, 2}},
      {"deferred", {0, 4, 0, 0, 0, 0, 2, /**/ 0, 4, 2}},
  };
  for (const auto& [name, plan] : plans) {
    SCOPED_TRACE(name);
    expect_survives_every_cut(rotation(plan).device(), rotation(plan).target);
  }
}

TEST(Format, AnInternalBufferSectorServesAsBackupAndEndsErased) {
  Handmade delta = rotation({0, 4, 11, 3, 0, 2, /**/ 0, 4, 2});
  delta.buffer_sectors = 1;
  delta.internal_sectors = {4, 0};
  expect_survives_every_cut(delta.device(), concatenated({delta.target, Buffer(16, 0xFF)}));
}

TEST(Format, BackupsAreSavedEvenIfTheirStepHasNothingToWrite) {
  const Handmade delta{
      .source = text("stays the same..moves one down..is overwritten.."),
      .target = text("stays the same..is overwritten..moves one down.."),
      .buffer_sectors = 3,
      .runs = {16, 16, 16},
      .order = {2, 2, 2, 0},
      .backup_plan = {0, 1, 1, 1, 4, /**/ 0, 3, 17, 1, 1, 2, /**/ 0, 3, 2},
      .blocks = {1, 31, 0, /**/ 1, 0, 63, 0, /**/ 1, 0, 0, 0},
  };
  expect_survives_every_cut(delta.device(), delta.target);
}

TEST(Format, ADeltaWithoutBackupSectorsHasNoPlanAndMayHaveLiteralRuns) {
  const Handmade delta{
      .source = text("0123456789abcdefghij"),
      .target = text("01XYZ56789abcdefghij"),
      .buffer_sectors = 0,
      .flags = 0x80000000,
      .literals = text("XYZ"),
      .runs = {2, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0x80, 0, /**/ 15},
      .blocks = {2, 0, 0, 0, /**/ 1, 0, 0, 0},
  };
  DeltaDevice device = delta.device();
  ASSERT_EQ(device.run(), Status::kOk);
  EXPECT_TRUE(device.holds(delta.target));
  EXPECT_EQ(device.run(), Status::kOk);
  EXPECT_EQ(device.changes, 0u);
  device.image.bytes[0] = '?';
  EXPECT_EQ(device.run(), Status::kSectorMismatch);
}

TEST(Format, WithoutReadAheadTheBytesAroundTheRangeStayAsTheDeviceHasThem) {
  Handmade delta{
      .source = text("....................old"),
      .target = text("....................new"),
      .sector_size = 8,
      .runtype = 0x20000,
      .fragments = words({0, 0, 20}),
      .literals = text("....................new"),
      .runs = {0},
      .order = {2, 2, 2, 0},
      .backup_plan = {3, 1, /**/ 3, 1},
      .blocks = {1, 46, 0},
      .unsigned_lead = 20,
  };
  DeltaDevice device = delta.device();
  std::ranges::copy(text("serial number 123456old and more"), device.image.bytes.begin());
  ASSERT_EQ(device.run(), Status::kOk) << device.log;
  EXPECT_TRUE(device.holds(text("serial number 123456new and more")));
  EXPECT_EQ(device.changes, 1u);
}

TEST(Format, HostileInstructionsFailBeforeAnyWrite) {
  struct Case {
    const char* name;
    void (*spoil)(Handmade&);
    Status expected = Status::kCorruptDelta;
  };
  const Case cases[] = {
      {"sector beyond the target", [](Handmade& d) { d.order[0] = 8; }},
      {"negative sector", [](Handmade& d) { d.order[0] = 1; }},
      {"sector named twice", [](Handmade& d) { d.order[2] = 2; }},
      {"run beyond the target", [](Handmade& d) { d.runs[3] = 200; }},
      {"run beyond the source",
       [](Handmade& d) { d.runs[3] = 5, d.blocks = {1, 4, 0, 2, 0, 0, 0}; }},
      {"copy before the source", [](Handmade& d) { d.blocks = {1, 0, 1, 2, 2, 2, 0}; }},
      {"too few runs", [](Handmade& d) { d.runs.pop_back(); }},
      {"too few literals", [](Handmade& d) { d.literals.pop_back(); }},
      {"too few diffs", [](Handmade& d) { d.diffs.pop_back(); }},
      {"plan ends early", [](Handmade& d) { d.blocks.pop_back(); }},
      {"no room in the backup",
       [](Handmade& d) {
         d.backup_plan = {3, 1, 0, 3, 2};
       }},
      {"backup in a rewritten sector",
       [](Handmade& d) {
         d.internal_sectors = {1, 0};
       }},
      {"wrong bytes", [](Handmade& d) { d.literals[2] = '?', d.flags |= 0x400; },
       Status::kNotTarget},
      {"LZMA properties",
       [](Handmade& d) { d.stream_flags = 1, d.literals = Buffer(20, 0), d.literals[0] = 225; },
       Status::kBadLzmaHeader},
      {"LZMA size", [](Handmade& d) { d.stream_flags = 1, d.literals = Buffer(20, 1); },
       Status::kBadLzmaHeader},
  };
  for (const auto& [name, spoil, expected] : cases) {
    Handmade delta = insertion();
    spoil(delta);
    DeltaDevice device = delta.device();
    EXPECT_EQ(device.run(), expected) << name;
    EXPECT_EQ(device.changes, 0u) << name;
  }
}

TEST(Format, TheQueriesAnswerFromTheHeaders) {
  Handmade delta = insertion();
  delta.fragments = words({12, 15, 4});
  DeltaDevice device = delta.device();
  EXPECT_EQ(qx_delta_summary(device)->new_size, 19u);

  SectionSummary storage[2];
  std::span<SectionSummary> sections = storage;
  ASSERT_EQ(qx_list_sections(device.data(), sections), Status::kOk);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].old_size, 12u);
  EXPECT_EQ(sections[0].new_size, 15u);
  sections = {};
  EXPECT_EQ(qx_list_sections(device.data(), sections), Status::kBadParameter);
}

// The first 0x100 bytes stay, and the next 0x100 move up by 0x10.
TEST(Format, CodeAddressesFollowTheMovedBlocks) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint32_t source;
    Buffer before;
    Buffer after;
  };
  const Case cases[] = {
      {"ARM BL", 5, 0, words({0xEB000040}), words({0xEB000044})},
      {"ARM B, backwards", 5, 0x100, words({0xEAFFFFBE}), words({0xEAFFFFBA})},
      {"ARM B within its block", 5, 0x100, words({0xEA000004}), words({0xEA000004})},
      {"ARM LDR", 5, 0, words({0xE59F0100}), words({0xE59F0110})},
      {"ARM LDR, backwards", 5, 0x100, words({0xE51F0010}), words({0xE51F0020})},
      {"Thumb BL", 4, 0, {0x00, 0xF0, 0x80, 0xF8}, {0x00, 0xF0, 0x88, 0xF8}},
      {"Thumb BL, backwards", 4, 0x100, {0xFF, 0xF7, 0x7E, 0xFF}, {0xFF, 0xF7, 0x76, 0xFF}},
      {"Thumb BLX", 4, 2, {0x00, 0xF0, 0x80, 0xE8}, {0x00, 0xF0, 0x88, 0xE8}},
      {"x86 CALL", 6, 1, {0xE8, 0x00, 1, 0, 0}, {0xE8, 0x10, 1, 0, 0}},
      {"x86 JE", 6, 0, {0x0F, 0x84, 0x00, 1, 0, 0}, {0x0F, 0x84, 0x10, 1, 0, 0}},
      {"x86 CALL to no block", 6, 0, {0xE8, 0x00, 2, 0, 0}, {0xE8, 0x00, 2, 0, 0}},
      {"addresses", 1, 0, words({0x8104, 0x0104}), words({0x8114, 0x0104})},
      {"no adjustment", 0, 0, words({0x8104}), words({0x8104})},
  };
  for (Case example : cases) {
    const Buffer table = concatenated(
        {Buffer{static_cast<uint8_t>(example.mode << 4 | 1), 0}, words({0x7000}),
         Buffer{2, 0, 0, 0, 0, 0, 1, 0}, words({0, 0, 0}),  // two blocks, and hints to pass over
         words({0, 0x110, /**/ 0, 0x100, /**/ 0x100, 0x100}), words({0x1000, 0, 0x210})});
    DeltaDevice device({table, 1024}, {}, 0, 8);
    Engine engine(device);
    engine.ram.mal_create(device.ram);
    Stream in(engine);
    Relocation relocation;
    ASSERT_EQ(in.open({0, size32(table)}, Coding::kStored), Status::kOk);
    ASSERT_EQ(relocation.read(engine.ram, in), Status::kOk);
    relocation.adjust(example.before, example.source, example.source + example.source / 0x10);
    EXPECT_EQ(example.before, example.after) << example.name;
  }
}

TEST(Format, SignaturesAreTheUsualCrcs) {
  DeltaDevice device({}, {}, 0, 8);
  const Engine engine(device);
  EXPECT_EQ(engine.signature(text("6789"), engine.signature(text("12345"))), 0xCBF43926);
  EXPECT_EQ(engine.signature(text("123456789"), 0, Polynomial::kCrc32c), 0xE3069283);
}

TEST(Allocator, BothEndsMeetWithoutOverlapping) {
  DeltaDevice device({.ram_size = 80}, {}, 0, 8);
  Engine engine(device);
  Allocator& ram = engine.ram;
  uint8_t* const memory = device.ram.data();
  ram.mal_create({memory + 1, 70});

  EXPECT_EQ(ram.mal_allocate(9), memory + 8);
  EXPECT_EQ(ram.mal_allocate_from_end(1), memory + 56);
  EXPECT_EQ(ram.mal_allocate(33), nullptr);
  EXPECT_TRUE(device.logged("mal_allocate, Not enough memory, missing 8 [Error 0x8000001e]"));
  {
    const Allocator::Scope scope(ram);
    EXPECT_EQ(ram.mal_allocate_from_end(32), memory + 24);
    EXPECT_FALSE(ram.mal_set_free_start(memory + 32));
  }
  EXPECT_EQ(ram.mal_allocate(32), memory + 24);
  ram.mal_free_start(memory + 17);
  EXPECT_EQ(ram.free_area().size(), 32u);
  ram.mal_free_to_start();
  ram.mal_free_to_finish();
  EXPECT_EQ(ram.free_area().size(), 56u);
}

}  // namespace
}  // namespace fota::delta
