#include "fota/delta/flags_file.h"

namespace fota::delta {
namespace {

using flag::kLogFiles;

constexpr uint32_t kFixedSize = 28;
constexpr uint32_t kSignatureOffset = 4;

void set_signature(MutableBytes record, uint32_t signature) {
  util::ByteWriter(record.subspan(kSignatureOffset)).le32(signature);
}

uint32_t count_skipped(std::span<const FileEntry> list) {
  return static_cast<uint32_t>(std::ranges::count(list, true, &FileEntry::skipped));
}

void list_skipped(util::ByteWriter& out, std::span<const FileEntry> list) {
  for (size_t index = 0; index < list.size(); ++index) {
    if (list[index].skipped) out.le16(static_cast<uint16_t>(index));
  }
}

void mark_skipped(util::ByteReader& in, uint32_t count, std::span<FileEntry> list) {
  while (count-- > 0) {
    if (const uint16_t index = *in.le16(); index < list.size()) list[index].skipped = true;
  }
}

}  // namespace

Status FlagsFile::allocate_record(MutableBytes& record) const {
  return engine_.ram.allocate(record, kFixedSize + tables_.files().size() * sizeof(uint16_t));
}

Status FlagsFile::load(std::optional<State>& state) const {
  const Allocator::Scope scope(engine_.ram);
  MutableBytes record;
  QX_TRY(allocate_record(record));

  File file(engine_);
  uint64_t size = 0;
  if (!ok(file.open(path_, OpenMode::kRead))) {
    engine_.log(kLogFiles, "Tolvane: Backup file %s does not exist\n", path_.c_str());
    return Status::kOk;
  }
  QX_TRY(file.get_size(size));
  if (size < kFixedSize) {
    engine_.log(kLogFiles, "Tolvane: Backup file %s too small\n", path_.c_str());
    return Status::kOk;
  }
  record = record.first(static_cast<size_t>(std::min<uint64_t>(size, record.size())));
  QX_TRY(file.read(0, record));
  if (util::ByteReader(record).le32() != delta_sig_) {
    engine_.log(kLogFiles, "Tolvane: Found a backup file %s with an unexpected delta signature\n",
                path_.c_str());
    return Status::kOk;
  }
  if (size == record.size()) state = parse(record);
  if (!state) engine_.log(kLogFiles, "Tolvane: Error in reading backup file %s\n", path_.c_str());
  return Status::kOk;
}

std::optional<FlagsFile::State> FlagsFile::parse(MutableBytes record) const {
  util::ByteReader in(record.subspan(kSignatureOffset));
  const uint32_t signature = *in.le32();
  const State state{*in.le32(), *in.le32(), *in.le32()};
  const uint32_t num_optional_diff = *in.le32();
  const uint32_t num_optional_insert = *in.le32();
  set_signature(record, 0);
  if (in.remaining() != (uint64_t{num_optional_diff} + num_optional_insert) * sizeof(uint16_t) ||
      engine_.signature(record) != signature) {
    return std::nullopt;
  }
  mark_skipped(in, num_optional_diff, tables_.with_source());
  mark_skipped(in, num_optional_insert, tables_.inserts);

  const std::pair<const char*, uint32_t> fields[] = {
      {"delta_sig", delta_sig_},
      {"verify_source", state.verify_source},
      {"bgu_state", state.bgu_state},
      {"num_updated", state.num_updated},
      {"num_optional_diff", num_optional_diff},
      {"num_optional_insert", num_optional_insert},
  };
  engine_.log(kLogFiles, "Tolvane: flags file:\n");
  for (const auto& [label, value] : fields) engine_.log(kLogFiles, "  %s 0x%x\n", label, value);
  return state;
}

Status FlagsFile::store(const State& state) const {
  const Allocator::Scope scope(engine_.ram);
  MutableBytes record;
  QX_TRY(allocate_record(record));

  util::ByteWriter out(record);
  out.le32(delta_sig_).le32(0);
  out.le32(state.verify_source).le32(state.bgu_state).le32(state.num_updated);
  out.le32(count_skipped(tables_.with_source())).le32(count_skipped(tables_.inserts));
  list_skipped(out, tables_.with_source());
  list_skipped(out, tables_.inserts);
  set_signature(record, engine_.signature(out.written()));

  const Status status = Files(engine_).replace(path_, out.written());
  if (!ok(status)) engine_.trace("Tolvane: Error in writing backup file %s\n", path_.c_str());
  return status;
}

}  // namespace fota::delta
