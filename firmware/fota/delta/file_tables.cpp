#include "fota/delta/file_tables.h"

#include "util/text.h"

namespace fota::delta {
namespace {

constexpr std::string_view kSeparators = "/\\";

// Cuts the next component off a path; empty at its end.
std::string_view take_component(std::string_view& path) {
  path.remove_prefix(std::min(path.find_first_not_of(kSeparators), path.size()));
  const std::string_view component = path.substr(0, path.find_first_of(kSeparators));
  path.remove_prefix(component.size());
  return component;
}

bool stays_inside(std::string_view path) {
  std::string_view component = take_component(path);
  if (component.empty()) return false;
  for (; !component.empty(); component = take_component(path)) {
    if (component == ".." || component == ".") return false;
  }
  return true;
}

// The decoded block. Reading on after a fault is harmless: see sound() at the end.
class BlockReader {
 public:
  BlockReader(Bytes block, uint32_t names_size)
      : block_(block), names_(block.first(names_size)), numbers_(block.subspan(names_size)) {}

  bool sound() const { return sound_; }

  uint8_t flags() { return require(names_.u8()); }

  const char* text() {
    const char* const found = text_in(names_.rest());
    names_.skip(std::string_view(found).size() + 1);
    return found;
  }

  const char* path() {
    const char* const found = text();
    sound_ = sound_ && stays_inside(found);
    return found;
  }

  const char* attributes() {
    const uint32_t offset = require(numbers_.le32());
    if (offset == 0) return nullptr;
    return text_in(block_.subspan(std::min(offset, size32(block_))));
  }

  uint32_t size() {
    const uint32_t folded = require(numbers_.le32());
    const bool long_form = folded == UINT32_MAX;
    const uint64_t value = long_form ? require(numbers_.le64()) : folded / 2;
    const bool negative = !long_form && folded % 2 == 1 && value != 0;
    sound_ = sound_ && !negative && value <= kMaxObjectSize;
    return static_cast<uint32_t>(value);
  }

 private:
  template <typename T>
  T require(std::optional<T> field) {
    sound_ = sound_ && field;
    return field.value_or(0);
  }

  const char* text_in(Bytes bytes) {
    const std::string_view text = util::as_text(bytes);
    if (text.find('\0') != text.npos) return text.data();
    sound_ = false;
    return "";
  }

  Bytes block_;
  util::ByteReader names_;
  util::ByteReader numbers_;
  bool sound_ = true;
};

Status allocate_lists(Allocator& ram, const FileSystemHeader& header, FileTables& tables) {
  const std::pair<std::span<FileEntry>&, uint32_t> lists[] = {
      {tables.updates, header.num_diff},
      {tables.copies, header.num_copy},
      {tables.inserts, header.num_insert},
      {tables.deleted_links, header.num_del_link},
      {tables.links, header.num_link},
      {tables.deletes, header.num_delete},
      {tables.deleted_folders, header.num_del_dirs},
      {tables.folders, header.num_dirs},
  };
  uint64_t total = 0;
  for (const auto& [list, count] : lists) total += count;
  QX_TRY(ram.allocate(tables.all, total));

  std::span<FileEntry> rest = tables.all;
  for (const auto& [list, count] : lists) {
    list = rest.first(count);
    rest = rest.subspan(count);
  }
  // The flags file numbers the files in 16 bits.
  return tables.files().size() <= UINT16_MAX ? Status::kOk : Status::kCorruptDelta;
}

Status read_signatures(Port& port, uint64_t& offset, const FileTables& tables) {
  const auto next = [&](uint32_t& signature) {
    offset += sizeof signature;
    return read_record(port, offset - sizeof signature, signature);
  };
  for (FileEntry& entry : tables.updates) {
    QX_TRY(next(entry.source.signature));
    QX_TRY(next(entry.target.signature));
  }
  for (FileEntry& entry : tables.copies) QX_TRY(next(entry.target.signature));
  for (FileEntry& entry : tables.inserts) QX_TRY(next(entry.target.signature));
  return Status::kOk;
}

// Moves `data` past the entries' data.
void read_numbers(BlockReader& in, uint64_t& data, const FileTables& tables) {
  for (FileEntry& entry : tables.files()) entry.target.size = in.size();
  for (FileEntry& entry : tables.updates) entry.source.size = in.size();
  for (FileEntry& entry : tables.copies) entry.source = entry.target;
  for (const auto list : {tables.copies, tables.inserts, tables.deleted_links, tables.links}) {
    for (FileEntry& entry : list) entry.attributes = in.attributes();
  }
  for (const auto list : {tables.updates, tables.inserts}) {
    for (FileEntry& entry : list) {
      entry.data = {data, in.size()};
      data += entry.data.length;
    }
  }
}

void read_names(BlockReader& in, const FileTables& tables) {
  for (FileEntry& entry : tables.with_source()) {
    entry.flags = in.flags();
    entry.path = in.path();
    entry.source_path = entry.flags & FileEntry::kSamePath ? entry.path : in.path();
  }
  for (FileEntry& entry : tables.inserts) {
    entry.flags = in.flags();
    entry.path = in.path();
  }
  for (FileEntry& entry : tables.deleted_links) entry.path = in.path();
  for (FileEntry& entry : tables.links) {
    entry.path = in.path();
    entry.source_path = in.text();
  }
  for (const auto list : {tables.deletes, tables.deleted_folders, tables.folders}) {
    for (FileEntry& entry : list) entry.path = in.path();
  }
}

// A link may point anywhere, so nothing that is installed later may go through it.
bool writes_through_a_link(const FileTables& tables) {
  for (const FileEntry& link : tables.links) {
    for (const auto list : {tables.links, tables.inserts}) {
      for (const FileEntry& entry : list) {
        if (&entry != &link && same_name(entry.path, link.path, true)) return true;
      }
    }
  }
  return false;
}

}  // namespace

Status FileTables::read(Engine& engine, uint64_t section_offset, const FileSystemHeader& header) {
  const uint64_t end = section_offset + header.size();
  uint64_t offset = section_offset + FileSystemHeader::kSize;
  QX_TRY(allocate_lists(engine.ram, header, *this));
  QX_TRY(read_signatures(engine.port, offset, *this));
  if (offset + header.compress_sz > end) return Status::kCorruptDelta;

  Stream block(engine);
  QX_TRY(block.open_whole({offset, header.compress_sz}, Coding::kLzma));
  if (header.dic_sz > block.size()) return Status::kCorruptDelta;
  offset += header.compress_sz;

  BlockReader in(block.contents(), header.dic_sz);
  read_numbers(in, offset, *this);
  read_names(in, *this);
  return in.sound() && offset <= end && !writes_through_a_link(*this) ? Status::kOk
                                                                      : Status::kCorruptDelta;
}

bool same_name(std::string_view name, std::string_view other, bool or_below) {
  for (;;) {
    const std::string_view ours = take_component(name);
    const std::string_view theirs = take_component(other);
    if (theirs.empty()) return ours.empty() || or_below;
    if (!util::equal_ignoring_case(ours, theirs)) return false;
  }
}

}  // namespace fota::delta
