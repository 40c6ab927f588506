#include <algorithm>
#include <numeric>

#include "delta/packed.h"

namespace delta_maker {
namespace {

constexpr uint32_t kFileSystem = 0x80;
constexpr uint32_t kStoredFileDeltas = 0x4000;
constexpr uint32_t kCrc32c = 0x8000;

constexpr uint32_t kSamePath = 0x1;
constexpr uint32_t kOptional = 0x2;
constexpr uint32_t kCompressed = 0x4;

constexpr uint32_t kDictionarySize = 64 * 1024;
constexpr uint32_t kRamAddedByEngine = 0x10000;  // to what the header declares

struct Entry {
  std::string path;
  const Tree::File* file = nullptr;
  std::string source_path;
  const Tree::File* source = nullptr;
  Buffer delta;

  bool compressed() const { return source && source->packing && file->packing; }
};

struct Changes {
  std::vector<Entry> updates;
  std::vector<Entry> copies;
  std::vector<Entry> inserts;
  std::vector<std::string> deleted_links;
  std::map<std::string, std::string> links;
  std::vector<std::string> deletes;
  std::vector<std::string> deleted_folders;
  std::vector<std::string> folders;
};

// Files are deleted before any is copied, so a copy's source must be one that stays.
void classify(Changes& changes, const std::string& path, const Tree::File& file, const Tree& source,
              const Tree& target) {
  if (const auto old = source.files.find(path); old != source.files.end()) {
    if (old->second.contents != file.contents) {
      changes.updates.push_back({path, &file, path, &old->second});
    } else if (old->second.attributes != file.attributes) {
      changes.copies.push_back({path, &file, path});
    }
    return;
  }
  for (const auto& [other, candidate] : source.files) {
    if (candidate.contents == file.contents && !candidate.optional &&
        target.files.contains(other)) {
      changes.copies.push_back({path, &file, other});
      return;
    }
  }
  changes.inserts.push_back({path, &file});
}

Changes compare(const Tree& source, const Tree& target) {
  Changes changes;
  for (const auto& [path, file] : target.files) classify(changes, path, file, source, target);
  for (const auto& [path, file] : source.files) {
    if (!target.files.contains(path)) changes.deletes.push_back(path);
  }
  for (const auto& [path, reference] : source.links) {
    if (!target.links.contains(path)) changes.deleted_links.push_back(path);
  }
  std::ranges::set_difference(target.links, source.links,
                              std::inserter(changes.links, changes.links.end()));
  std::ranges::set_difference(target.folders, source.folders, std::back_inserter(changes.folders));
  std::ranges::set_difference(source.folders, target.folders,
                              std::back_inserter(changes.deleted_folders));
  std::ranges::reverse(changes.deleted_folders);  // children first
  return changes;
}

void write_copy(Output& out, View from, View to, uint32_t source_offset) {
  const bool changed = !std::ranges::equal(from, to);
  out.uvar(2 * size_of(to) + changed).uvar(source_offset);
  for (size_t i = 0; changed && i < to.size(); ++i) out.u8(to[i] - from[i]);
}

void write_steps(Output& out, View source, View target, const Schedule& schedule,
                 uint32_t block_size) {
  out.uvar(size_of(schedule.order));
  for (const uint32_t block : schedule.order) {
    out.u16x(block);
    uint32_t at = block * block_size;
    const uint32_t end = std::min(at + block_size, size_of(target));
    auto copy = std::ranges::lower_bound(schedule.copies, at, {}, &Copy::target);
    for (; copy != schedule.copies.end() && copy->target < end; at = copy++->target_end()) {
      out.uvar(copy->target - at).raw(target.first(copy->target).subspan(at));
      write_copy(out, source.subspan(copy->source, copy->length),
                 target.subspan(copy->target, copy->length), copy->source);
    }
    if (at < end) out.uvar(end - at).raw(target.first(end).subspan(at));
  }
}

// The steps work both in place and on a copy.
void write_plain_delta(Output& out, View source, View target, uint32_t block_size) {
  const Schedule schedule = make_schedule(
      find_copies(source, target), sectors_as_units(size_of(source), block_size),
      sectors_as_units(size_of(target), block_size), changed_sectors(source, target, block_size));
  write_steps(out, source, target, schedule, block_size);
}

// A compressed file is always built anew, from front to back. Gives the RAM that this takes.
uint32_t write_compressed_delta(Output& out, const Entry& entry, uint32_t block_size) {
  const Packed source(entry.source->contents, *entry.source->packing);
  const Packed target(entry.file->contents, *entry.file->packing);
  Packed::describe(out, source, target);

  const std::vector<Unit> blocks = sectors_as_units(size_of(target.contents()), block_size);
  Schedule schedule{std::vector<uint32_t>(blocks.size()),
                    divided(find_copies(source.contents(), target.contents()),
                            {{size_of(source.contents())}}, blocks)};
  std::iota(schedule.order.begin(), schedule.order.end(), 0);
  write_steps(out, source.contents(), target.contents(), schedule, block_size);

  constexpr uint32_t kCachedChunks = 50;
  constexpr uint32_t kLargestSmallStream = 0x280000;
  constexpr uint32_t kRamForLargeStream = 10 * 0x40000 + 51 * kInflaterRam;
  const bool large =
      entry.source->packing->chunk_size == 0 && source.contents().size() > kLargestSmallStream;
  return source.table_ram() + target.table_ram() + target.writing_ram() +
         (large ? kRamForLargeStream : source.reading_ram(kCachedChunks));
}

// Gives the RAM that the file needs beyond what all do.
uint32_t make_file_delta(Entry& entry, const TreeOptions& options) {
  Output out;
  uint32_t ram = 0;
  if (entry.compressed()) {
    ram = write_compressed_delta(out, entry, options.block_size);
  } else {
    write_plain_delta(out, entry.source ? View(entry.source->contents) : View(),
                      entry.file->contents, options.block_size);
  }
  entry.delta = options.stored ? out.bytes : lzma_with_end_mark(out.bytes, kDictionarySize);
  return ram;
}

Output name_area(const Changes& changes) {
  Output out;
  for (const auto* list : {&changes.updates, &changes.copies, &changes.inserts}) {
    for (const Entry& entry : *list) {
      const bool same_path = entry.source_path == entry.path;
      out.u8((same_path ? kSamePath : 0) | (entry.file->optional ? kOptional : 0) |
             (entry.compressed() ? kCompressed : 0));
      out.text(entry.path);
      if (!same_path && list != &changes.inserts) out.text(entry.source_path);
    }
  }
  for (const std::string& path : changes.deleted_links) out.text(path);
  for (const auto& [path, reference] : changes.links) out.text(path).text(reference);
  for (const auto* list : {&changes.deletes, &changes.deleted_folders, &changes.folders}) {
    for (const std::string& path : *list) out.text(path);
  }
  return out;
}

// The attributes' texts go behind the names.
Output numeric_part(const Changes& changes, Output& names) {
  Output out;
  const auto number = [&out](const Buffer& sized) { out.u32(2 * size_of(sized)); };
  for (const auto* list : {&changes.updates, &changes.copies, &changes.inserts}) {
    for (const Entry& entry : *list) number(entry.file->contents);
  }
  for (const Entry& entry : changes.updates) number(entry.source->contents);
  for (const auto* list : {&changes.copies, &changes.inserts}) {
    for (const Entry& entry : *list) {
      const std::string& attributes = entry.file->attributes;
      out.u32(attributes.empty() ? 0 : size_of(names.bytes));
      if (!attributes.empty()) names.text(attributes);
    }
  }
  for (size_t i = 0; i < changes.deleted_links.size() + changes.links.size(); ++i) out.u32(0);
  for (const auto* list : {&changes.updates, &changes.inserts}) {
    for (const Entry& entry : *list) number(entry.delta);
  }
  return out;
}

void write_signatures(Output& out, const Changes& changes, bool crc32c) {
  for (const auto* list : {&changes.updates, &changes.copies, &changes.inserts}) {
    for (const Entry& entry : *list) {
      for (const Tree::File* file : {entry.source, entry.file}) {
        if (file) out.u32(crc32c ? crc32c_of(file->contents) : crc32_of(file->contents));
      }
    }
  }
}

}  // namespace

Section tree_section(const Tree& source, const Tree& target, const TreeOptions& options) {
  Changes changes = compare(source, target);
  Output data;
  uint32_t ram_for_a_file = 0;
  for (auto* list : {&changes.updates, &changes.inserts}) {
    for (Entry& entry : *list) {
      ram_for_a_file = std::max(ram_for_a_file, make_file_delta(entry, options));
      data.raw(entry.delta);
    }
  }
  Output tables = name_area(changes);
  const Output numbers = numeric_part(changes, tables);
  const uint32_t names_size = size_of(tables.bytes);
  const Buffer block = lzma_with_header(tables.raw(numbers.bytes).bytes, kDictionarySize);

  const size_t counts[] = {
      changes.copies.size(),        changes.updates.size(),         changes.inserts.size(),
      changes.deletes.size(),       changes.deleted_folders.size(), changes.folders.size(),
      changes.deleted_links.size(), changes.links.size(),
  };
  constexpr uint32_t kRamPerEntry = 72;
  const uint32_t ram = std::reduce(std::begin(counts), std::end(counts)) * kRamPerEntry +
                       size_of(tables.bytes) + options.block_size + kDictionarySize +
                       kLzmaDecoderRam + ram_for_a_file;
  Output out = begin_section({
      .flags = options.extra_flags,
      .runtype =
          kFileSystem | (options.stored ? kStoredFileDeltas : 0) | (options.crc32c ? kCrc32c : 0),
      .sector_size = options.block_size,
      .ram_size = ram,
  });
  out.u32(names_size).u32(size_of(block)).u16(0).u16(0);
  for (const size_t count : counts) out.u32(static_cast<uint32_t>(count));
  out.u32(0).u32(0);  // no entry is critical
  write_signatures(out, changes, options.crc32c);
  seal(out.raw(block).raw(data.bytes).bytes);
  return {out.bytes, ram + kRamAddedByEngine};
}

}  // namespace delta_maker
