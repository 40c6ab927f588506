#include "fota/delta/queries.h"

#include "fota/delta/inner_delta.h"
#include "fota/delta/sections.h"

namespace fota::delta {
namespace {

uint32_t trailing_excluded(const Image& image) {
  uint32_t begin = image.size;
  for (auto range = image.excluded.rbegin(); range != image.excluded.rend(); ++range) {
    if (range->end >= begin) begin = std::min(begin, range->begin);
  }
  return image.size - begin;
}

Status summarise(Engine& engine, const Section& section, SectionSummary& summary) {
  QxDeltaHeader header;
  QX_TRY(read_record(engine.port, section.offset, header));
  summary = {header.oldOffset, header.oldSize, header.newOffset, header.newSize, header.ram_size};
  if (header.newSize == 0 || (header.flags & flag::kInnerDeltas)) return Status::kOk;

  const Allocator::Scope scope(engine.ram);
  InnerDelta delta;
  QX_TRY(delta.read(engine, section.offset, section.offset + header.size(), 0));
  summary.old_size -= std::min(summary.old_size, trailing_excluded(delta.source));
  summary.new_size -= std::min(summary.new_size, trailing_excluded(delta.target));
  return Status::kOk;
}

}  // namespace

std::optional<DeltaSummary> qx_delta_summary(Port& port) {
  QxDeltaHeader header;
  if (!ok(read_record(port, 0, header))) {
    Tracer(port).trace("Tolvane: QX_GetDelta failed\n");
    return std::nullopt;
  }
  return DeltaSummary{
      .delta_version = header.ver,
      .scout_version = header.scout_ver,
      .buffer_sectors = header.dwNumOfBufferSectors,
      .sector_size = header.sector_size,
      .read_ahead_off = (header.runtype_flags & runtype::kNoReadAhead) != 0,
      .old_size = header.oldSize,
      .new_size = header.newSize,
  };
}

Status qx_list_sections(const UpdateDeviceData& device, std::span<SectionSummary>& sections) {
  Engine engine(device.port);
  if (device.ram.empty())
    return engine.fail(Status::kBadParameter, "Tolvane: pRAM must be provided\n");
  engine.ram.mal_create(device.ram);

  uint32_t count = 0;
  Section section;
  QX_TRY(section.first(device.port));
  for (; !section.header.is_end(); ++count) {
    if (section.header.is_file_system()) {
      return engine.fail(Status::kFailed, "\nTolvane: Cannot report sections on a PT_FS delta\n");
    }
    if (count < sections.size()) QX_TRY(summarise(engine, section, sections[count]));
    QX_TRY(section.next(engine));
  }
  if (count > sections.size()) {
    return engine.fail(Status::kBadParameter, "Tolvane: Array too small to store %d sections\n",
                       count);
  }
  sections = sections.first(count);
  return Status::kOk;
}

Status qx_partition_name(Port& port, std::span<char> name) {
  const Tracer tracer(port);
  Section section;
  NameTable names;
  QX_TRY(section.first(port));
  if (section.header.is_file_system()) QX_TRY(names.open(tracer, section));
  if (names.count() != 1) {
    return tracer.fail(Status::kFailed, "Tolvane: Delta is not one-partition PT_FS\n");
  }
  return names.next(tracer, name);
}

}  // namespace fota::delta
