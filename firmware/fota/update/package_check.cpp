/*
 * Decides whether the stored package may be applied, or was applied correctly, and stops at the
 * first failure. Control runs from the action through read_header, which checks the tag, the
 * header digest and the layout in that order, to check_phases, which compares partition contents
 * with each image header's digests. The partition backup comes last, so a package refused here
 * never gets that far. Both kinds of digest go through digest_partition_range, which reads flash
 * in chunks.
 */
#include "fota/update/package_check.h"

#include <mbedtls/sha256.h>

#include <algorithm>
#include <array>

#include "fota/factory/ico_layout.h"
#include "fota/flash/kvax_fota_base.h"
#include "fota/update/package_layout.h"
#include "fota/update/phase_check.h"
#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "kvax/trace/trace.h"
#include "util/scope_exit.h"

KVAX_TRACE_SOURCE("kvax_fota_check", KVAX_TRACE_MODULE_FOTA);

namespace fota::update {
namespace {

constexpr uint32_t kPackage = KVAX_FOTA_PARTITION_PACKAGE;
// A lower bound: a partition with larger blocks is read one block at a time.
constexpr uint32_t kMinChunkSize = 8192;
// Other tasks get a turn after this many chunks.
constexpr uint32_t kChunksPerPause = 16;
constexpr uint32_t kPauseMs = 10;

class FlashPackage final : public PackageSource {
 public:
  // Offsets have 64 bits but the flash call takes 32, so the bound is tested before the casts:
  // 0x100000010 is turned down, not cut to 0x10 and read from the wrong place.
  bool read(uint64_t offset, util::MutableBytes out) override {
    return offset + out.size() <= UINT32_MAX &&
           kvax_fota_base_partition_data_read(kPackage, static_cast<uint32_t>(offset), out.data(),
                                              static_cast<uint32_t>(out.size()));
  }
};

void trace_digest(const char* label, const Digest& digest) {
  std::array<char, 2 * kDigestSize + 1> text{};
  for (size_t i = 0; i < digest.size(); ++i) {
    // Each call writes two digits and a NUL that the next call overwrites; the last one lands on
    // index 64, the end of the array.
    snprintf(&text[2 * i], 3, "%02X", digest[i]);
  }
  KVAX_TRACE_LOG("FP %s:%s", label, text.data());
}

KvaxFotaResult check_header_digest(const UpdatePackageHeader& header) {
  Digest computed;
  // The size comes from the package itself. One that runs past the partition fails here, before
  // anything is compared, and so gives DIGEST_FAILED, not DIGEST_MISMATCH.
  if (!digest_partition_range(kPackage, kDigestedFrom, header.digested_size, computed)) {
    KVAX_TRACE_ERROR("Header SHA256 Error");
    return KVAX_FOTA_RESULT_DIGEST_FAILED;
  }
  trace_digest("Clc", computed);
  trace_digest("Exp", header.digest);
  if (computed != header.digest) {
    KVAX_TRACE_ERROR("UP Header CRC Error");
    return KVAX_FOTA_RESULT_DIGEST_MISMATCH;
  }
  KVAX_TRACE_LOG("OK");
  return KVAX_FOTA_RESULT_SUCCESS;
}

KvaxFotaResult check_package_layout(const UpdatePackageHeader& header) {
  ScratchGeometry geometry{};
  uint32_t ico_size = 0;
  if (!kvax_fota_base_partition_info_get(kPackage, &geometry.block_size,
                                         &geometry.partition_size) ||
      !kvax_fota_base_partition_info_get(KVAX_FOTA_PARTITION_ICO, &geometry.ico_block_size,
                                         &ico_size)) {
    return KVAX_FOTA_RESULT_NO_PARTITION_INFO;
  }
  FlashPackage package;
  // The cases have no default, so a new Layout value needs its own case here; without one it ends
  // in the general failure below.
  switch (fota::update::check_layout(package, header, geometry)) {
    case Layout::kSound:
      return KVAX_FOTA_RESULT_SUCCESS;
    case Layout::kUnreadable:
      return KVAX_FOTA_RESULT_READ_ERROR;
    case Layout::kOutsideDigest:
      KVAX_TRACE_ERROR("Package data outside its digest");
      return KVAX_FOTA_RESULT_DIGEST_MISMATCH;
    case Layout::kReachesScratch:
      // As for a package larger than its partition: the agents' blocks are not the package's.
      KVAX_TRACE_ERROR("Package reaches the scratch blocks");
      return KVAX_FOTA_RESULT_DIGEST_FAILED;
    case Layout::kBadRecord:
      KVAX_TRACE_ERROR("Package has a scratch record its agent refuses");
      return KVAX_FOTA_RESULT_BAD_PHASE;
    case Layout::kTooManyPhases:
      KVAX_TRACE_ERROR("Too many phases: %d", static_cast<int>(header.image_header_count));
      return KVAX_FOTA_RESULT_BAD_PHASE;
  }
  return KVAX_FOTA_RESULT_FAILURE;
}

struct DigestedRange {
  uint32_t partition;
  uint64_t offset;
  uint64_t size;
  // Refers into the ImageHeader that range_of was given, so a range must not outlive that header.
  const Digest& digest;
};

// What one side of a phase vouches for; customisation covers one slot of "0:ICO".
std::optional<DigestedRange> range_of(const ImageHeader& image, CheckAction action) {
  const bool source = action == CheckAction::kSource;
  const uint64_t size = source ? image.source_size : image.destination_size;
  const Digest& digest = source ? image.source_digest : image.destination_digest;
  if (image.agent != AgentType::kCustomisation) {
    return DigestedRange{image.partition, 0, size, digest};
  }
  // For this agent the partition field is a slot number. It is tested before an offset is made
  // from it, and check_phase reports an empty range as DIGEST_FAILED.
  if (image.partition >= ico::kSlotCount) return std::nullopt;
  return DigestedRange{KVAX_FOTA_PARTITION_ICO, ico::slot_data_offset(image.partition), size,
                       digest};
}

// Gathered over all phases of one check; only phases whose digest flag is set for the action are
// counted, and one of them with its cnv flag set is enough to ask for the comparison.
struct PhaseCount {
  uint32_t customisation_elements = 0;
  bool counts_elements = false;
};

std::optional<ImageHeader> read_image_header(uint32_t index) {
  std::array<uint8_t, kImageHeaderSize> bytes;
  // The header count has 16 bits, so the highest offset is 480 + 256 * 65534 = 16777184 and the
  // cast loses nothing.
  if (!kvax_fota_base_partition_data_read(kPackage,
                                          static_cast<uint32_t>(image_header_offset(index)),
                                          bytes.data(), kImageHeaderSize)) {
    return std::nullopt;
  }
  return parse_image_header(bytes);
}

// Once its digest is known to match: what the phase's agent would stop at must not start.
KvaxFotaResult check_applicable(uint32_t index, const ImageHeader& image,
                                const EarlierPhases& earlier) {
  const PhaseFault fault = phase_fault(image, earlier);
  if (fault == PhaseFault::kNone) return KVAX_FOTA_RESULT_SUCCESS;
  KVAX_TRACE_ERROR("Phase %d refused, AgentType %d: %s", static_cast<int>(index),
                   static_cast<int>(image.agent), phase_fault_text(fault));
  return KVAX_FOTA_RESULT_BAD_PHASE;
}

KvaxFotaResult check_phase(uint32_t index, const ImageHeader& image, CheckAction action,
                           PhaseCount& count) {
  const uint16_t flag =
      action == CheckAction::kSource ? image.source_check : image.destination_check;
  // Only the value 1 asks for the digest; 0 or 2 skips it. A skipped phase passes and is left out
  // of the customisation count, but on the source side check_applicable still looks at it.
  if (flag != kFlagSet) {
    KVAX_TRACE_LOG("Skipping FingerPrintCheck %d", static_cast<int>(index));
    return KVAX_FOTA_RESULT_SUCCESS;
  }
  KVAX_TRACE_LOG("Checking partition %d", image.partition);
  const auto agent = static_cast<int>(image.agent);
  if (image.agent == AgentType::kCustomisation) {
    ++count.customisation_elements;
    count.counts_elements = count.counts_elements || image.cnv == kFlagSet;
  }
  const auto range = range_of(image, action);
  Digest computed;
  // The range is tested first, since the other operands dereference it.
  if (!range || !digest_partition_range(range->partition, range->offset, range->size, computed)) {
    KVAX_TRACE_ERROR("SHA256 Partition Calc Error, Index: %d, AgentType %d",
                     static_cast<int>(index), agent);
    return KVAX_FOTA_RESULT_DIGEST_FAILED;
  }
  if (computed != range->digest) {
    KVAX_TRACE_ERROR("SHA256 Check Error, Index: %d, AgentType %d", static_cast<int>(index), agent);
    return KVAX_FOTA_RESULT_DIGEST_MISMATCH;
  }
  return KVAX_FOTA_RESULT_SUCCESS;
}

KvaxFotaResult check_customisation_count(const PhaseCount& count) {
  const auto present = ico::count_customisation_elements();
  if (!present) {
    KVAX_TRACE_ERROR("Get CNV elements Error");
    return KVAX_FOTA_RESULT_CNV_COUNT_FAILED;
  }
  // The number of elements present must equal the number of counted phases exactly; more is
  // refused as well as fewer.
  if (*present != count.customisation_elements) {
    KVAX_TRACE_ERROR("Check CNV elements Error: FW: %d, Delta: %d", static_cast<int>(*present),
                     static_cast<int>(count.customisation_elements));
    return KVAX_FOTA_RESULT_CNV_COUNT_DIFFERS;
  }
  return KVAX_FOTA_RESULT_SUCCESS;
}

KvaxFotaResult check_phases(const UpdatePackageHeader& header, CheckAction action) {
  PhaseCount count;
  EarlierPhases earlier;
  for (uint32_t index = 0; index < header.image_header_count; ++index) {
    const auto image = read_image_header(index);
    if (!image) return KVAX_FOTA_RESULT_READ_ERROR;
    auto result = check_phase(index, *image, action, count);
    if (result == KVAX_FOTA_RESULT_SUCCESS && action == CheckAction::kSource) {
      // Comes after the digest, so a phase failing both reports the digest's code. After the last
      // phase nothing is left to start, so the destination side leaves this out.
      result = check_applicable(index, *image, earlier);
    }
    if (result != KVAX_FOTA_RESULT_SUCCESS) return result;
    // Added only after its own check, so a phase is judged by those before it and not by itself.
    earlier.add(*image);
  }
  // After the loop, because the total is complete only when the last phase has been seen.
  if (action == CheckAction::kSource && count.counts_elements) {
    return check_customisation_count(count);
  }
  return KVAX_FOTA_RESULT_SUCCESS;
}

// Gives the header, or nothing with the reason in `result`; on success `result` holds SUCCESS too,
// which check_package_header relies on.
std::optional<UpdatePackageHeader> read_header(KvaxFotaResult& result) {
  std::array<uint8_t, kPackageHeaderSize> bytes;
  if (!kvax_fota_base_partition_data_read(kPackage, 0, bytes.data(), kPackageHeaderSize)) {
    result = KVAX_FOTA_RESULT_READ_ERROR;
    return std::nullopt;
  }
  KVAX_TRACE_LOG("Checking package integrity");
  // The buffer has exactly the size the parser asks for, so there is a value to dereference.
  const UpdatePackageHeader header = *parse_package_header(bytes);
  if (!header.has_tag) {
    KVAX_TRACE_ERROR("No tag");
    result = KVAX_FOTA_RESULT_NO_TAG;
    return std::nullopt;
  }
  // The order matters: the layout check acts on the header's size and count, which must first have
  // matched the digest.
  for (const auto step : {check_header_digest, check_package_layout}) {
    result = step(header);
    if (result != KVAX_FOTA_RESULT_SUCCESS) return std::nullopt;
  }
  return header;
}

KvaxFotaResult check(CheckAction action) {
  KvaxFotaResult result = KVAX_FOTA_RESULT_SUCCESS;
  const auto header = read_header(result);
  if (!header) return result;
  result = check_phases(*header, action);
  if (result != KVAX_FOTA_RESULT_SUCCESS) return result;
  // Reached only when all phases passed, so a refused package leaves the existing backups as they
  // were. A failed backup fails the whole check.
  return kvax_fota_partition_backup(static_cast<uint32_t>(action));
}

}  // namespace

// Also false for a range past the partition's end, for a failed allocation and for a hash error.
// The sum is taken in 64 bits: 446 + 0xFFFFFFFF is 4294967741 and too large, where 32 bits would
// wrap to 445. An empty range reads nothing and gives the digest of no bytes.
bool digest_partition_range(uint32_t partition, uint64_t offset, uint64_t size, Digest& digest) {
  uint32_t block_size = 0;
  uint32_t partition_size = 0;
  if (!kvax_fota_base_partition_info_get(partition, &block_size, &partition_size) ||
      offset + size > partition_size) {
    return false;
  }
  kvax::Buffer chunk;
  if (!chunk.allocate(std::max(block_size, kMinChunkSize))) return false;
  mbedtls_sha256_context context;
  mbedtls_sha256_init(&context);
  // Set up right after the init, so every return below releases the context.
  util::ScopeExit free_context([&] { mbedtls_sha256_free(&context); });
  // The 0 selects SHA-256; 1 would select SHA-224.
  if (mbedtls_sha256_starts_ret(&context, 0) != 0) return false;
  for (uint32_t done = 0, chunks = 0; done < size; ++chunks) {
    // With chunks of 8192 bytes, a range of 20000 is read as 8192, 8192 and 3616.
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), size - done));
    if (!kvax_fota_base_partition_data_read(partition, static_cast<uint32_t>(offset + done),
                                            chunk.data(), piece) ||
        mbedtls_sha256_update_ret(&context, chunk.data(), piece) != 0) {
      return false;
    }
    done += piece;
    // Sleeps after chunks 15, 31 and so on, counted from 0; a shorter range never sleeps.
    if (chunks % kChunksPerPause == kChunksPerPause - 1) kvax::sleep_ms(kPauseMs);
  }
  return mbedtls_sha256_finish_ret(&context, digest.data()) == 0;
}

// Reads the headers as they lie, with no look at tag, digest or layout. One unreadable image
// header gives nothing at all, not a partial set of bits.
std::optional<uint32_t> partitions_rewritten_by_package() {
  std::array<uint8_t, kPackageHeaderSize> bytes;
  if (!kvax_fota_base_partition_data_read(kPackage, 0, bytes.data(), kPackageHeaderSize)) {
    return std::nullopt;
  }
  const UpdatePackageHeader header = *parse_package_header(bytes);
  EarlierPhases phases;
  for (uint32_t index = 0; index < header.image_header_count; ++index) {
    const auto image = read_image_header(index);
    if (!image) return std::nullopt;
    phases.add(*image);
  }
  return phases.rewritten();
}

KvaxFotaResult check_package_header() {
  KvaxFotaResult result = KVAX_FOTA_RESULT_SUCCESS;
  read_header(result);
  return result;
}

KvaxFotaResult kvax_fota_package_check(uint32_t action) {
  // Tested before the cast, so that check() sees only the two enumerators.
  if (action != static_cast<uint32_t>(CheckAction::kSource) &&
      action != static_cast<uint32_t>(CheckAction::kDestination)) {
    KVAX_TRACE_ERROR("Bad action %d", static_cast<int>(action));
    return KVAX_FOTA_RESULT_BAD_ACTION;
  }
  const KvaxFotaResult result = check(CheckAction{action});
  if (result == KVAX_FOTA_RESULT_SUCCESS) KVAX_TRACE_LOG("Check OK");
  return result;
}

}  // namespace fota::update
