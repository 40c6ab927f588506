// The headers of a delta's sections, and the meaning of their flags.
#pragma once

#include <cstdint>

#include "fota/delta/port.h"

namespace fota::delta {

namespace flag {
constexpr uint32_t kCompressionType = 0x1F;
constexpr uint32_t kInnerDeltas = 0x40;
constexpr uint32_t kResumeMarker = 0x80;
constexpr uint32_t kNoTargetWrites = 0x200;
constexpr uint32_t kNoBackupWrites = 0x400;
constexpr uint32_t kSkipScout = 0x1000;
constexpr uint32_t kLogRun = 0x2000;
constexpr uint32_t kLogDeltaSignature = 0x4000;
constexpr uint32_t kLogSectorSignatures = 0x8000;
constexpr uint32_t kLogDeltaReads = 0x10000;
constexpr uint32_t kLogImageReads = 0x20000;
constexpr uint32_t kLogBackupReads = 0x40000;
constexpr uint32_t kLogTargetWrites = 0x80000;
constexpr uint32_t kLogBackupWrites = 0x100000;
constexpr uint32_t kLogFiles = 0x200000;
constexpr uint32_t kLogAllocator = 0x800000;
constexpr uint32_t kCheckWrites = 0x2000000;
constexpr uint32_t kVerifyUnchanged = 0x10000000;
constexpr uint32_t kInstantFailSafe = 0x20000000;
constexpr uint32_t kLittleEndian = 0x80000000;
constexpr uint32_t kDiagnostic = 0x07FFFF00;  // these stay set from one header to the next
}  // namespace flag

namespace runtype {
constexpr uint32_t kReverse = 0x1;
constexpr uint32_t kFileSystem = 0x80;
constexpr uint32_t kEnd = 0x100;
constexpr uint32_t kMultiPartition = 0x200;
constexpr uint32_t kTickOften = 0x400;
constexpr uint32_t kNoProgress = 0x800;
constexpr uint32_t kTickPerRun = 0x1000;
constexpr uint32_t kStoredFileDeltas = 0x4000;
constexpr uint32_t kCastagnoli = 0x8000;
constexpr uint32_t kNoReadAhead = 0x20000;
constexpr uint32_t kOffsetsInSectors = 0x40000;
constexpr uint32_t kFileSystemImage = 0x80000;
constexpr uint32_t kLasting = 0x06001F00;  // these stay set from one header to the next
}  // namespace runtype

// How every section begins, the end section included.
struct SectionHeader {
  static constexpr uint32_t kSize = 48;

  uint32_t delta_sig;
  uint32_t delta_size;
  uint32_t ver;
  uint32_t scout_ver;
  uint32_t flags;
  uint32_t runtype_flags;
  uint32_t delta_sizeH;
  uint32_t dwNumOfBufferSectors;
  uint32_t sector_size;
  uint32_t ram_size;

  uint64_t size() const { return uint64_t{delta_sizeH} << 32 | delta_size; }
  bool is_end() const { return runtype_flags & runtype::kEnd; }
  bool is_file_system() const { return !is_end() && (runtype_flags & runtype::kFileSystem); }
  bool is_image() const { return !is_end() && !is_file_system(); }
};

// An image section or an inner delta: 100 bytes of header and 16 about the two images.
struct QxDeltaHeader : SectionHeader {
  static constexpr uint32_t kSize = 116;

  uint32_t dwNumOfExcludes;
  uint32_t dwNumOfFrags;  // the number of inner deltas
  uint32_t dwNumOfInnrBufferSectors;
  uint32_t oldOffset;
  uint32_t newOffset;
  uint32_t oldSize;
  uint32_t newSize;
  uint32_t page_size;
  uint32_t z_del_sz;
  uint32_t to_z_sz;
  uint32_t del_sig;
  uint32_t bg_ram_use;
  uint32_t vm_only_ram_use;

  uint32_t source_size;
  uint32_t target_size;
  uint32_t source_signature;
  uint32_t target_signature;
};

struct FileSystemHeader : SectionHeader {
  static constexpr uint32_t kSize = 100;

  uint32_t dic_sz;
  uint32_t compress_sz;
  uint32_t min_alloc_ram_use;
  uint32_t ext_info_sz;
  uint32_t num_copy;
  uint32_t num_diff;
  uint32_t num_insert;
  uint32_t num_delete;
  uint32_t num_del_dirs;
  uint32_t num_dirs;
  uint32_t num_del_link;
  uint32_t num_link;
  uint32_t num_critical_update;
  uint32_t num_critical_insert;
};

// A range of the image that the signatures leave out.
struct QxFragment {
  static constexpr uint32_t kSize = 12;

  uint32_t source_offset;
  uint32_t target_offset;
  uint32_t length;
};

Status read_record(Port& port, uint64_t offset, SectionHeader& header);
Status read_record(Port& port, uint64_t offset, QxDeltaHeader& header);
Status read_record(Port& port, uint64_t offset, FileSystemHeader& header);
Status read_record(Port& port, uint64_t offset, QxFragment& fragment);
Status read_record(Port& port, uint64_t offset, uint32_t& word);

class Tracer;
void dump(const Tracer& tracer, const QxDeltaHeader& header);
void dump(const Tracer& tracer, const FileSystemHeader& header);

}  // namespace fota::delta
