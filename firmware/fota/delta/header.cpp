#include "fota/delta/header.h"

#include <array>

#include "fota/delta/tracer.h"

namespace fota::delta {
namespace {

enum class Shown { kHex, kDecimal, kNever };
using enum Shown;

template <typename Record>
struct Field {
  const char* label;
  uint32_t Record::*member;
  uint8_t offset;
  Shown shown = kNever;
  uint8_t width = 4;
};

using Image = QxDeltaHeader;
using Files = FileSystemHeader;

constexpr Field<SectionHeader> kSectionFields[] = {
    {"delta_sig", &SectionHeader::delta_sig, 0, kHex},
    {"delta_size", &SectionHeader::delta_size, 4, kDecimal},
    {"ver", &SectionHeader::ver, 8, kHex},
    {"scout_ver", &SectionHeader::scout_ver, 12, kHex},
    {"flags", &SectionHeader::flags, 16, kHex},
    {"runtype_flags", &SectionHeader::runtype_flags, 20, kHex},
    {nullptr, &SectionHeader::delta_sizeH, 24},
    {nullptr, &SectionHeader::dwNumOfBufferSectors, 36},
    {nullptr, &SectionHeader::sector_size, 40},
    {nullptr, &SectionHeader::ram_size, 44},
};

// In the order of the dump, as are the file system's.
constexpr Field<Image> kImageFields[] = {
    {"delta_sizeH", &Image::delta_sizeH, 24, kDecimal},
    {"dwNumOfBufferSectors", &Image::dwNumOfBufferSectors, 36, kDecimal},
    {"dwNumOfExcludes", &Image::dwNumOfExcludes, 48, kDecimal},
    {"dwNumOfFrags", &Image::dwNumOfFrags, 52, kDecimal},
    {"dwNumOfInnrBufferSectors", &Image::dwNumOfInnrBufferSectors, 56, kDecimal},
    {"oldOffset", &Image::oldOffset, 60, kDecimal},
    {"newOffset", &Image::newOffset, 64, kDecimal},
    {"oldSize", &Image::oldSize, 68, kDecimal},
    {"newSize", &Image::newSize, 72, kDecimal},
    {"sector_size", &Image::sector_size, 40, kHex},
    {"page_size", &Image::page_size, 76, kHex},
    {"ram_size", &Image::ram_size, 44, kHex},
    {"z_del_sz", &Image::z_del_sz, 80, kDecimal},
    {"to_z_sz", &Image::to_z_sz, 84, kDecimal},
    {"del_sig", &Image::del_sig, 88, kHex},
    {"bg_ram_use", &Image::bg_ram_use, 92, kHex},
    {"vm_only_ram_use", &Image::vm_only_ram_use, 96, kHex},
    {nullptr, &Image::source_size, 100},
    {nullptr, &Image::target_size, 104},
    {nullptr, &Image::source_signature, 108},
    {nullptr, &Image::target_signature, 112},
};

constexpr Field<Files> kFileSystemFields[] = {
    {"sector_size", &Files::sector_size, 40, kHex},
    {"ram_size", &Files::ram_size, 44, kHex},
    {"dic_sz", &Files::dic_sz, 48, kHex},
    {"compress_sz", &Files::compress_sz, 52, kHex},
    {"min_alloc_ram_use", &Files::min_alloc_ram_use, 56, kHex, 2},
    {"ext_info_sz", &Files::ext_info_sz, 58, kDecimal, 2},
    {"num_copy", &Files::num_copy, 60, kDecimal},
    {"num_diff", &Files::num_diff, 64, kDecimal},
    {"num_insert", &Files::num_insert, 68, kDecimal},
    {"num_delete", &Files::num_delete, 72, kDecimal},
    {"num_del_dirs", &Files::num_del_dirs, 76, kDecimal},
    {"num_dirs", &Files::num_dirs, 80, kDecimal},
    {"num_del_link", &Files::num_del_link, 84, kDecimal},
    {"num_link", &Files::num_link, 88, kDecimal},
    {"num_critical_update", &Files::num_critical_update, 92, kDecimal},
    {"num_critical_insert", &Files::num_critical_insert, 96, kDecimal},
};

constexpr Field<QxFragment> kFragmentFields[] = {
    {nullptr, &QxFragment::source_offset, 0},
    {nullptr, &QxFragment::target_offset, 4},
    {nullptr, &QxFragment::length, 8},
};

template <typename Record>
void parse(Bytes bytes, Record& record, const auto& fields) {
  for (const auto& field : fields) {
    record.*field.member = *util::ByteReader(bytes.subspan(field.offset)).le<uint32_t>(field.width);
  }
}

template <typename Record>
Status read_fields(Port& port, uint64_t offset, Record& record, const auto&... tables) {
  std::array<uint8_t, Record::kSize> bytes;
  QX_TRY(port.qx_port_read_delta(offset, bytes));
  (parse(bytes, record, tables), ...);
  return Status::kOk;
}

void dump_fields(const Tracer& tracer, const auto& record, const auto& fields) {
  for (const auto& field : fields) {
    const uint32_t value = record.*field.member;
    if (field.shown == kHex) tracer.trace("Tolvane: Delta Info: %s - 0x%x\n", field.label, value);
    if (field.shown == kDecimal) tracer.trace("Tolvane: Delta Info: %s - %d\n", field.label, value);
  }
}

}  // namespace

Status read_record(Port& port, uint64_t offset, SectionHeader& header) {
  return read_fields(port, offset, header, kSectionFields);
}

Status read_record(Port& port, uint64_t offset, QxDeltaHeader& header) {
  return read_fields(port, offset, header, kSectionFields, kImageFields);
}

Status read_record(Port& port, uint64_t offset, FileSystemHeader& header) {
  return read_fields(port, offset, header, kSectionFields, kFileSystemFields);
}

Status read_record(Port& port, uint64_t offset, QxFragment& fragment) {
  return read_fields(port, offset, fragment, kFragmentFields);
}

Status read_record(Port& port, uint64_t offset, uint32_t& word) {
  std::array<uint8_t, sizeof word> bytes;
  QX_TRY(port.qx_port_read_delta(offset, bytes));
  word = *util::ByteReader(bytes).le32();
  return Status::kOk;
}

void dump(const Tracer& tracer, const QxDeltaHeader& header) {
  tracer.trace("FOTA partition delta dump\n");
  dump_fields(tracer, header, kSectionFields);
  dump_fields(tracer, header, kImageFields);
}

void dump(const Tracer& tracer, const FileSystemHeader& header) {
  tracer.trace("FS partition delta dump\n");
  dump_fields(tracer, header, kSectionFields);
  dump_fields(tracer, header, kFileSystemFields);
}

}  // namespace fota::delta
