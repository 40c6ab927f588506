#include "fota/delta/sections.h"

namespace fota::delta {
namespace {

constexpr uint32_t kSignaturePiece = 0x10000;
constexpr uint32_t kLeastRamForChecks = 0x10100;
constexpr uint32_t kRamUnit = 0x10000;
constexpr uint32_t kLeastRamToVerify = 0x20000;
constexpr uint32_t kRamTestTickBytes = 128 * 1024;

Status check_versions(const Engine& engine, const SectionHeader& header, Operation operation) {
  if (operation != Operation::kVerifySource && header.ver != kEngineVersion) {
    return engine.fail(Status::kWrongEngineVersion,
                       "Tolvane: engine version %x does not match delta version %x\n",
                       kEngineVersion, header.ver);
  }
  if (header.scout_ver != kScoutVersion) {
    return engine.fail(Status::kWrongScoutVersion,
                       "Tolvane: Delta scout version %x and engine scout version %x do not match\n",
                       header.scout_ver, kScoutVersion);
  }
  if (engine.has_runtype(runtype::kReverse)) {
    return engine.fail(Status::kReverseNotSupported,
                       "Tolvane: The engine was not compiled to support reverse delta.\n");
  }
  return Status::kOk;
}

// The first word gets a value of its own, which is lost if later addresses reach the same cells.
Status check_memory(const Engine& engine) {
  constexpr uint32_t kFirstValue = 4321, kLaterValue = 1234;
  engine.log(flag::kLogRun, "Beginning of check_memory\n");
  const MutableBytes area = engine.ram.free_area();
  volatile uint32_t* const words = reinterpret_cast<uint32_t*>(area.data());
  for (size_t i = 0; i < area.size() / sizeof(uint32_t); ++i) {
    const uint32_t address = address_of(&area[i * sizeof(uint32_t)]);
    if (address % kRamTestTickBytes == 0) engine.tick_if(runtype::kTickOften);
    const uint32_t value = i == 0 ? kFirstValue : kLaterValue;
    words[i] = value;
    if (const uint32_t found = words[i]; found != value) {
      return engine.fail(Status::kRamTestFailed,
                         "Tolvane: RAM is corrupt (cant write to it) mem_addr 0x%08x mem 0x%08x\n",
                         address, found);
    }
  }
  if (const uint32_t first = words[0]; first != kFirstValue) {
    return engine.fail(
        Status::kRamTestFailed, "Tolvane: RAM seems to be %s start_mem_addr 0x%08x \n",
        first == kLaterValue ? "cyclic" : "totally corrupted", address_of(area.data()));
  }
  engine.log(flag::kLogRun, "End of check_memory with succsess\n");
  return Status::kOk;
}

Status check_signature(Engine& engine, const Section& section) {
  const Allocator::Scope scope(engine.ram);
  MutableBytes buffer;
  QX_TRY(engine.ram.allocate(buffer, kSignaturePiece));

  engine.log(flag::kLogRun, "Beginning of _dalta_calc_sig\n");
  const uint64_t size = section.header.size();
  uint32_t signature = 0;
  for (uint64_t at = sizeof section.header.delta_sig; at < size; at += kSignaturePiece) {
    const MutableBytes piece = buffer.first(std::min<uint64_t>(size - at, kSignaturePiece));
    QX_TRY(engine.read_delta(section.offset + at, piece));
    signature = engine.signature(piece, signature);
    engine.log(flag::kLogDeltaSignature, "Tolvane: Delta intermediate signature value 0x%x\n",
               signature);
  }
  engine.log(flag::kLogRun, "End of _dalta_calc_sig\n");
  if (signature == section.header.delta_sig) return Status::kOk;

  engine.trace("Tolvane: Error in delta signature - found 0x%08x expected 0x%08x\n", signature,
               section.header.delta_sig);
  return engine.fail(Status::kCorruptDelta,
                     "Tolvane: Delta is corrupt (signature failure) [0x%08x]\n",
                     code(Status::kCorruptDelta));
}

Status check_section(Engine& engine, const Section& section, Operation operation, bool thoroughly) {
  engine.adopt(section.header);
  QX_TRY(check_versions(engine, section.header, operation));
  if (!thoroughly) return Status::kOk;
  if (engine.has_flag(flag::kDiagnostic)) QX_TRY(check_memory(engine));
  return check_signature(engine, section);
}

Status ram_need(const Engine& engine, const Section& section, Operation operation, uint64_t& need) {
  const bool verifies =
      operation == Operation::kVerifySource || operation == Operation::kVerifyTarget;
  need = section.header.ram_size;
  if (section.header.is_file_system()) {
    FileSystemHeader header;
    QX_TRY(read_record(engine.port, section.offset, header));
    if (operation == Operation::kPrint) dump(engine, header);
    if (!verifies) need += uint64_t{kRamUnit} * (header.min_alloc_ram_use + 1);
  } else {
    QxDeltaHeader header;
    QX_TRY(read_record(engine.port, section.offset, header));
    if (operation == Operation::kPrint) dump(engine, header);
    if (verifies)
      need = std::max<uint64_t>(uint64_t{header.sector_size} + kRamUnit, kLeastRamToVerify);
  }
  return Status::kOk;
}

}  // namespace

Status Section::next(const Tracer& tracer) {
  if (header.size() == 0) {
    return tracer.fail(Status::kCorruptDelta, "Tolvane: One of the delta sizes is 0\n");
  }
  // A port may use only the low half of an offset, which must not lead back to an earlier section.
  if (header.size() < SectionHeader::kSize || header.size() > UINT32_MAX - offset) {
    return Status::kCorruptDelta;
  }
  offset += header.size();
  return read_record(tracer.port, offset, header);
}

Status NameTable::open(const Tracer& tracer, Section end) {
  while (!end.header.is_end()) QX_TRY(end.next(tracer));
  const uint64_t table = end.offset + SectionHeader::kSize;
  QX_TRY(read_record(tracer.port, table, count_));
  next_length_ = table + sizeof count_;
  next_name_ = next_length_ + uint64_t{count_} * sizeof(uint32_t);
  end_ = end.offset + end.header.size();
  return next_name_ <= end_ ? Status::kOk : Status::kCorruptDelta;
}

Status NameTable::next(const Tracer& tracer, std::span<char> buffer) {
  uint32_t length = 0;
  QX_TRY(read_record(tracer.port, next_length_, length));
  if (next_name_ + length > end_) return Status::kCorruptDelta;
  if (length >= buffer.size()) return tracer.fail(Status::kFailed, "Partition name is too large\n");
  QX_TRY(tracer.port.qx_port_read_delta(next_name_,
                                        {reinterpret_cast<uint8_t*>(buffer.data()), length}));
  buffer[length] = '\0';
  next_length_ += sizeof length;
  next_name_ += length;
  return Status::kOk;
}

Status scan_sections(Engine& engine, Operation operation, MutableBytes ram, uint32_t& requirement) {
  std::ranges::fill(ram, 0);
  engine.ram.mal_create(ram);
  requirement = 0;

  Section section;
  QX_TRY(section.first(engine.port));
  for (;;) {
    const SectionHeader& header = section.header;
    if (header.is_image() && (header.runtype_flags & runtype::kFileSystemImage)) {
      return engine.fail(Status::kUnsupportedPartitionType,
                         "Tolvane: Error - Partition type %s not supported\n", "PT_FSIMAGE");
    }
    const Status status =
        check_section(engine, section, operation, ram.size() >= kLeastRamForChecks);
    if (!ok(status)) return engine.fail(status, "Tolvane: Delta is corrupted!\n");
    if (header.size() == 0) return engine.fail(Status::kCorruptDelta, "Tolvane: Delta size is 0\n");
    if (header.is_end()) return Status::kOk;

    uint64_t need = 0;
    QX_TRY(ram_need(engine, section, operation, need));
    requirement = static_cast<uint32_t>(std::clamp<uint64_t>(need, requirement, UINT32_MAX));
    QX_TRY(section.next(engine));
  }
}

}  // namespace fota::delta
