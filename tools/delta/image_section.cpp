/*
 * Turns two images into one section that rewrites the source as the target sector by sector.
 * make_streams finds the copies, schedules the rewriting and fills four streams; encode compresses
 * them, and with_header puts the header in front, which needs the RAM and backup figures gathered
 * on the way. If the options hold splits, inner_deltas goes through these steps for each range in
 * turn, and an outer header wraps the results. image_section checks the limits first, and the
 * 32-bit arithmetic further down depends on them.
 */
#include <algorithm>
#include <utility>

#include "delta/moved_code.h"
#include "delta/packed.h"

namespace delta_maker {
namespace {

constexpr uint32_t kInnerDeltas = 0x40;
constexpr uint32_t kResumeMarker = 0x80;
constexpr uint32_t kVerifyUnchanged = 0x10000000;

constexpr uint32_t kMarkerSize = 6;             // at the end of the last backup sector
constexpr uint32_t kStepwiseBackupSectors = 2;  // one for the sector under way, one for the marker
constexpr uint32_t kPageSize = 2048;
constexpr uint32_t kMostSectors = 0xFFFE;
constexpr uint32_t kLargestImage = 1u << 30;
constexpr uint32_t kLeastRam = 0x20000;  // with much less, the engine leaves the delta unchecked

constexpr uint32_t kDictionarySize = 256 * 1024;
constexpr uint32_t kLargestHeldWhole = 1024 * 1024;
// Streams up to this length are stored as they are, and LZMA ones are padded to be longer, so the
// length tells the two apart.
constexpr uint32_t kLongestStored = 19;
constexpr uint32_t kShortestUnchangedRun = 3;  // a shorter one costs more than its zeros

// One delta's work. Both images begin at a sector; `lead` and `trail` are their first and last
// bytes that belong to neighbouring inner deltas.
struct Job {
  View source;
  View target;
  // Where both views begin within the whole images; it is added to the partition offset and the
  // load address.
  uint32_t offset = 0;
  uint32_t lead = 0;
  uint32_t trail = 0;
  // Inner deltas all use as many, so that each finds the marker where the one before left it.
  uint32_t least_backup_sectors = 0;

  // Checksums the range without the neighbours' bytes, and is 0 if nothing is left. With a lead of
  // 100 and sectors of 4096, the first sector's signature covers bytes 100 to 4095.
  uint32_t signature(View image, uint32_t begin = 0, uint32_t length = kLargestImage) const {
    const uint32_t end = std::min(begin + length, size_of(image) - trail);
    begin = std::max(begin, lead);
    return begin < end ? crc32_of(image.subspan(begin, end - begin)) : 0;
  }
};

// The four streams grow side by side and are compressed separately. The figures after them go into
// the choice of compression and the header.
struct Streams {
  Output literals;
  Output diffs;
  Output runs;
  Output plan;
  uint32_t table_ram = 0;  // what the engine builds from them
  // Whether sectors are rewritten in rising order, so that the streams are read front to back.
  bool ascending = true;
  uint32_t backup_sectors = 0;
};

// As for a compressed image: the first backup sector has an entry at every step, and none of them
// is deferred.
void write_stepwise_backups(Output& plan, uint32_t steps) {
  // Entries are given as gaps between their steps, closed by the distance to the end. Three steps
  // have entries at 0, 1 and 2, hence 0, 1, 1, 1; the whole output is 0, 1, 1, 1, 4, 0, 3, 2.
  plan.uvar(0);
  for (uint32_t step = 0; step < steps; ++step) plan.uvar(1);
  plan.uvar(steps + 1);
  // The marker is written once, at the first step.
  if (steps != 0) plan.uvar(0);
  plan.uvar(steps).uvar(2);
}

// Each entry of a holding sector is deferred: it keeps the sector rewritten at its step.
void write_holder(Output& plan, const std::vector<uint32_t>& starts, uint32_t steps) {
  // Starts must ascend, or the unsigned gaps wrap. Starts 0, 2, 3 of 5 steps give gaps 0, 2, 1 and
  // a closing 2.
  uint32_t previous = 0;
  for (const uint32_t start : starts) plan.uvar(start - std::exchange(previous, start));
  plan.uvar(steps - previous);

  // An entry lasts until the next one starts, or until the last step. With starts 0, 2, 3 of 5
  // steps, the first and third last two steps and need the extra numbers, while the second lasts
  // one and does not.
  const auto lasts_longer = [&](size_t i) {
    return (i + 1 < starts.size() ? starts[i + 1] : steps) - starts[i] > 1;
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    if (lasts_longer(i)) plan.uvar(0);  // no piece of its own
  }
  plan.uvar(0);
  for (size_t i = 0; i < starts.size(); ++i) {
    if (lasts_longer(i)) plan.uvar(0).uvar(starts[i]);  // no lag, from the sector of that step
    plan.uvar(1);
  }
}

void write_held_backups(Output& plan, const std::vector<std::vector<uint32_t>>& holders,
                        uint32_t steps) {
  for (const std::vector<uint32_t>& starts : holders) write_holder(plan, starts, steps);
  // The last one has a single entry, at the first step, which takes all that is left.
  if (steps != 0) plan.uvar(0);
  plan.uvar(steps).uvar(steps != 0);
}

void write_plan(Output& plan, const Schedule& schedule) {
  // Beginning at -1 makes sector 0 a step of 1, which leaves 0 free to end the list. The order
  // must therefore not name a sector twice in a row. Order 0, 1, 3, 2 is written as 1, 1, 2, -1,
  // 0.
  int64_t previous = -1;
  for (const uint32_t sector : schedule.order) {
    plan.svar(sector - previous);
    previous = sector;
  }
  plan.svar(0);
  if (schedule.holders.empty()) {
    write_stepwise_backups(plan, size_of(schedule.order));
  } else {
    write_held_backups(plan, schedule.holders, size_of(schedule.order));
  }
}

uint32_t backup_sectors(const Schedule& schedule) {
  // Held backups need one more sector than there are holders, for the marker.
  return schedule.holders.empty() ? kStepwiseBackupSectors : size_of(schedule.holders) + 1;
}

void write_signatures(Output& plan, const Job& job, View image, uint32_t sector_size) {
  // An image of at most one sector gets no list, as the signature in the header already covers the
  // same bytes.
  if (image.size() <= sector_size) return;
  for (uint32_t at = 0; at < image.size(); at += sector_size) {
    plan.u32(job.signature(image, at, sector_size));
  }
}

// The runs of one block: unchanged, changed, ..., unchanged.
void write_runs(Streams& streams, View predicted, View actual) {
  const auto equal_from = [&](size_t at) -> uint32_t {
    return std::ranges::mismatch(actual.subspan(at), predicted.subspan(at)).in1 - actual.begin() -
           at;
  };
  uint32_t unchanged_runs = 0;
  for (uint32_t at = 0;;) {
    const uint32_t unchanged = equal_from(at);
    streams.runs.uvar(unchanged);
    ++unchanged_runs;
    at += unchanged;
    // Leaving only here, after an unchanged run, closes the list with one, of length 0 if the last
    // byte changed. The count of unchanged runs thus fixes the number of changed ones too.
    if (at == actual.size()) break;

    const uint32_t begin = at;
    do {
      streams.diffs.u8(actual[at] - predicted[at]);
    } while (++at < actual.size() && equal_from(at) < kShortestUnchangedRun);
    streams.runs.uvar(at - begin);
  }
  streams.plan.uvar(unchanged_runs);
}

// Usually writes the signed difference and the smaller gap: 10 in the source and 4 in the target
// give -6, 4. A difference of 0 is the escape for both gaps in full, so equal gaps must use it as
// well, and 5 and 5 become 0, 5, 5.
void write_gap(Output& plan, int64_t in_source, uint32_t in_target) {
  if (in_source < 0 || in_source == in_target) {
    plan.svar(0).svar(in_source).uvar(in_target);
  } else {
    plan.svar(in_target - in_source)
        .uvar(static_cast<uint32_t>(std::min<int64_t>(in_source, in_target)));
  }
}

// Cuts the block where target sectors end, so that each call adjusts bytes of one sector only. A
// block of 6000 bytes at target 3000 with sectors of 4096 goes in pieces of 1096, 4096 and 808.
Buffer predict(View source, const Copy& block, const MovedCode& code, uint32_t sector_size) {
  Buffer bytes(source.begin() + block.source, source.begin() + block.source_end());
  for (uint32_t done = 0; done < block.length;) {
    const uint32_t length =
        std::min(block.length - done, sector_size - (block.target + done) % sector_size);
    code.predict({block.source + done, block.target + done, length},
                 std::span(bytes).subspan(done, length));
    done += length;
  }
  return bytes;
}

void write_instructions(Streams& streams, View source, View target, std::vector<Copy> blocks,
                        const MovedCode& code, uint32_t sector_size) {
  // The first block always begins at 0 in both images.
  if (blocks.empty() || blocks[0].source != 0 || blocks[0].target != 0) {
    // An empty block copies nothing and only carries the gaps to the first real one.
    blocks.insert(blocks.begin(), Copy{});
  }
  // The table has to enter the diffs before the differences of any block.
  code.write_table(streams.diffs, size_of(target));
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Copy& block = blocks[i];
    // After the last block, an empty one at the end of the target turns the remaining bytes into
    // literals, with a source gap of 0. Blocks must ascend in the target without overlapping,
    // since target gaps are unsigned.
    const Copy next =
        i + 1 < blocks.size() ? blocks[i + 1] : Copy{block.source_end(), size_of(target)};
    write_runs(streams, predict(source, block, code, sector_size),
               target.subspan(block.target, block.length));
    write_gap(streams.plan, int64_t{next.source} - block.source_end(),
              next.target - block.target_end());
    streams.literals.raw(target.first(next.target).subspan(block.target_end()));
  }
  constexpr uint32_t kRamPerBlock = 32;  // its row, and a piece in the backup
  streams.table_ram += size_of(blocks) * kRamPerBlock + code.engine_ram();
}

Streams make_streams(const Job& job, const ImageOptions& options) {
  const uint32_t sector_size = options.sector_size;
  Streams streams;
  View source = job.source;
  View target = job.target;
  std::vector<Unit> source_units = sectors_as_units(size_of(source), sector_size);
  std::vector<Unit> target_units = sectors_as_units(size_of(target), sector_size);
  constexpr uint32_t kRamPerSector = 112;
  streams.table_ram = std::max(size_of(source_units), size_of(target_units)) * kRamPerSector;

  // Declared outside the branch because the views taken from them are used until the function
  // returns.
  std::optional<Packed> packed_source;
  std::optional<Packed> packed_target;
  if (options.compression_type != 0) {
    source = packed_source.emplace(job.source, options.source_packing).contents();
    target = packed_target.emplace(job.target, options.target_packing).contents();
    source_units = packed_source->units(sector_size);
    target_units = packed_target->units(sector_size);
    Packed::describe(streams.literals, *packed_source, *packed_target);
    streams.table_ram += packed_source->table_ram() + packed_source->reading_ram(1) +
                         packed_target->table_ram() + packed_target->writing_ram();
  }

  // A compressed image's plan drops every copy that reads a sector already rewritten, and keeps the
  // short exact copies that it was made for.
  const std::vector<Copy> copies = options.compression_type != 0
                                       ? find_copies(source, target)
                                       : find_similar_copies(source, target);
  // Sectors and signatures concern the images as they lie in flash, so they use the job's views;
  // copies and literals refer to the expanded contents.
  const std::vector<bool> changed = changed_sectors(job.source, job.target, sector_size);
  // One backup sector is set aside for the marker: a minimum of 4 asks for 3 holders, and no
  // minimum asks for 1.
  const uint32_t least_holders = std::max(job.least_backup_sectors, kStepwiseBackupSectors) - 1;
  const Schedule schedule =
      options.compression_type != 0
          ? make_schedule(copies, source_units, target_units, changed, options.shuffle_seed)
          : make_held_schedule(copies, sector_size, changed, sector_size - kMarkerSize,
                               least_holders, options.shuffle_seed);
  streams.ascending = std::ranges::is_sorted(schedule.order);
  streams.backup_sectors = backup_sectors(schedule);
  constexpr uint32_t kRamPerPiece = 16;  // and per entry of the backup plan
  uint32_t entries = 0;
  // Each holder counts one more than its starts, for the gap that closes its list.
  for (const std::vector<uint32_t>& starts : schedule.holders) entries += size_of(starts) + 1;
  streams.table_ram += (schedule.held_parts + entries) * kRamPerPiece;
  // These calls append to one stream, so their order is its layout: rewriting order and backups,
  // source signatures, target signatures, then blocks.
  write_plan(streams.plan, schedule);
  write_signatures(streams.plan, job, job.source, sector_size);
  write_signatures(streams.plan, job, job.target, sector_size);
  write_instructions(streams, source, target, joined(schedule.copies),
                     MovedCode(options.code, options.load_address + job.offset, copies),
                     sector_size);
  return streams;
}

// An LZMA stream that is read out of order must be held whole, or be decoded over and over.
StreamKind best_kind(const Streams& streams) {
  if (streams.ascending) return StreamKind::kLzma;
  const size_t size = streams.literals.bytes.size() + streams.diffs.bytes.size();
  // Above 1 MiB for literals and diffs together, holding them costs too much RAM, and blocks that
  // unpack independently take over.
  return size <= kLargestHeldWhole ? StreamKind::kLzmaWhole : StreamKind::kBlockedDeflate;
}

struct Encoded {
  Buffer bytes;
  uint32_t ram;
  uint32_t backup_sectors = 0;
};

Encoded encode(View plain, StreamKind kind, bool held_whole) {
  constexpr uint32_t kChunk = 8192;
  const uint32_t size = size_of(plain);
  if (kind == StreamKind::kBlockedDeflate) {
    // The last term allows four bytes for each block of 4096: 1 MiB of data needs 1024.
    return {blocked_deflate(plain), kInflaterRam + kChunk + size / 1024};
  }
  // Short streams are stored whatever LZMA kind was asked for.
  if (kind == StreamKind::kStored || size <= kLongestStored) {
    return {{plain.begin(), plain.end()}, held_whole ? size : kChunk};
  }
  const uint32_t held =
      held_whole || kind == StreamKind::kLzmaWhole ? size : std::min(size, kDictionarySize);
  Buffer packed = lzma_with_header(plain, held);
  // Padding with zeros keeps a very small result above the stored length; the plain size in its
  // header tells where decoding ends.
  packed.resize(std::max<size_t>(packed.size(), kLongestStored + 1));
  // The encoder may round its dictionary up.
  return {packed, std::min(size, std::max(held, word_at(packed, 1))) + kLzmaDecoderRam};
}

// The stream table and the streams.
Encoded encode(const Streams& streams, StreamKind kind) {
  if (kind == StreamKind::kAutomatic) kind = best_kind(streams);
  // Only literals and diffs go into blocks; runs and plan are then LZMA held whole.
  const StreamKind of_others = kind == StreamKind::kBlockedDeflate ? StreamKind::kLzmaWhole : kind;
  const Encoded parts[] = {
      encode(streams.literals.bytes, kind, false),
      encode(streams.diffs.bytes, kind, false),
      encode(streams.runs.bytes, of_others, true),
      encode(streams.plan.bytes, of_others, false),
  };
  const std::map<StreamKind, uint32_t> stream_flags = {{StreamKind::kStored, 0},
                                                       {StreamKind::kLzma, 1},
                                                       {StreamKind::kLzmaWhole, 0x81},
                                                       {StreamKind::kBlockedDeflate, 0xFF}};
  Output out;
  uint32_t ram = streams.table_ram;
  // The flag names the kind of the literals and diffs alone.
  out.u8(stream_flags.at(kind));
  for (const Encoded& part : parts) out.u32(size_of(part.bytes));
  for (const Encoded& part : parts) {
    out.raw(part.bytes);
    ram += part.ram;
  }
  return {out.bytes, ram, streams.backup_sectors};
}

// The header's RAM figure includes one sector buffer, which inner_deltas takes off again before
// the outer header adds its own.
Section with_header(const Job& job, const ImageOptions& options, uint32_t inner_deltas,
                    const Encoded& body) {
  constexpr uint32_t kRamForRounding = 1024;
  constexpr uint32_t kRamPerInnerDelta = 24;
  const uint32_t ram = std::max(kLeastRam, body.ram + kRamForRounding + options.sector_size +
                                               inner_deltas * kRamPerInnerDelta);
  const uint32_t offset = options.offset + job.offset;
  Output out = begin_section({
      .flags = options.compression_type | kResumeMarker | kVerifyUnchanged | options.extra_flags |
               (inner_deltas > 1 ? kInnerDeltas : 0),
      .runtype = options.extra_runtype,
      .backup_sectors = body.backup_sectors,
      .sector_size = options.sector_size,
      .ram_size = ram,
  });
  // The first number counts the ranges left out of the signatures and must match the entries of
  // three words that follow the signatures.
  out.u32((job.lead != 0) + (job.trail != 0)).u32(inner_deltas).u32(0);
  out.u32(offset).u32(offset).u32(size_of(job.source)).u32(size_of(job.target));
  out.u32(kPageSize).u32(size_of(body.bytes)).u32(0).u32(0).u32(0).u32(0);
  out.u32(size_of(job.source)).u32(size_of(job.target));
  out.u32(job.signature(job.source)).u32(job.signature(job.target));
  if (job.lead != 0) out.u32(0).u32(0).u32(job.lead);
  if (job.trail != 0) {
    // Source and target position, then length; the positions differ if the images differ in size.
    out.u32(size_of(job.source) - job.trail).u32(size_of(job.target) - job.trail).u32(job.trail);
  }
  // raw returns the same object, so out itself is sealed, after the body is in.
  seal(out.raw(body.bytes).bytes);
  return {out.bytes, ram, body.backup_sectors * options.sector_size};
}

Section single_delta(const Job& job, const ImageOptions& options) {
  return with_header(job, options, 1, encode(make_streams(job, options), options.streams));
}

// Each inner delta starts from what the ones before it have left.
Encoded inner_deltas(View source, View target, const ImageOptions& options,
                     uint32_t backup_sectors = 0) {
  // With sectors of 4096, images of 12288 bytes and a split at 5000, the first job covers bytes 0
  // to 8191 with a trail of 3192, and the second starts at 4096 with a lead of 904. The sector
  // they share is rewritten twice, the second time from the result of the first.
  Encoded all{};
  Buffer before(source.begin(), source.end());
  uint32_t begin = 0;
  for (size_t i = 0; i <= options.splits.size(); ++i) {
    Job job{.offset = begin - begin % options.sector_size,
            .lead = begin % options.sector_size,
            .least_backup_sectors = backup_sectors};
    Buffer after = before;
    if (i < options.splits.size()) {
      const uint32_t end = options.splits[i];
      // Also rejects splits that do not ascend or that sit at 0.
      require(begin < end && end < std::min(source.size(), target.size()),
              "a split is out of place");
      // Bytes past the split keep their old contents, so the trail is identical in both views of
      // the job.
      std::copy_n(target.begin(), end, after.begin());
      job.trail =
          std::min(units_in(end, options.sector_size) * options.sector_size, size_of(source)) - end;
      job.source = View(before).first(end + job.trail).subspan(job.offset);
      job.target = View(after).first(end + job.trail).subspan(job.offset);
      begin = end;
    } else {
      job.source = View(before).subspan(job.offset);
      job.target = target.subspan(job.offset);
    }
    const Section inner = single_delta(job, options);
    all.bytes.insert(all.bytes.end(), inner.bytes.begin(), inner.bytes.end());
    // Zeros fill up to a multiple of 4, so every inner delta begins on a word.
    all.bytes.resize(units_in(size_of(all.bytes), 4) * 4);
    all.ram = std::max(all.ram, inner.ram_size - options.sector_size);
    all.backup_sectors = std::max(all.backup_sectors, inner.backup_size / options.sector_size);
    before = after;
  }
  // A delta that needed more backup than the minimum moves the marker for the others, so all are
  // made again with the largest count. As each needs at least two sectors, the first pass, begun
  // at 0, is always repeated.
  if (all.backup_sectors > backup_sectors) {
    return inner_deltas(source, target, options, all.backup_sectors);
  }
  return all;
}

}  // namespace

Section image_section(View source, View target, const ImageOptions& options) {
  const size_t larger = std::max(source.size(), target.size());
  require(!target.empty(), "the target is empty");
  // The zero test must come first, as the remainder here and the division below use the sector
  // size.
  require(options.sector_size != 0 && options.offset % options.sector_size == 0,
          "the offset is not a whole number of sectors");
  // Staying under 1 GiB also keeps sums of a position and a length within 32 bits. An empty source
  // is allowed.
  require(larger < kLargestImage && larger / options.sector_size < kMostSectors,
          "the image is too large for the sector size");
  require(options.compression_type == 0 || (options.splits.empty() && options.code == Code::kNone),
          "a compressed image can neither be split nor have its code adjusted");

  const Job whole{source, target};
  if (options.splits.empty()) return single_delta(whole, options);
  return with_header(whole, options, size_of(options.splits) + 1,
                     inner_deltas(source, target, options));
}

}  // namespace delta_maker
