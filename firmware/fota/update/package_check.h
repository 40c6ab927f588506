// The checks that a package in the package partition must pass: before an update starts (the
// source side, which also backs up the partitions that the update may replace) and after its
// last phase (the destination side).
#pragma once

#include <cstdint>
#include <optional>

#include "fota/update/package.h"
#include "fota/update/result.h"

namespace fota::update {

enum class CheckAction : uint32_t { kSource = 0, kDestination = 1 };

// KVAX_FOTA_RESULT_SUCCESS when the package passed.
KvaxFotaResult kvax_fota_package_check(uint32_t action);

// The tag, the header digest and the layout alone: what the phases are about to apply is what
// passed the source check.
KvaxFotaResult check_package_header();

// The partitions that the package's phases rewrite, one bit per partition id; nothing when the
// package cannot be read.
std::optional<uint32_t> partitions_rewritten_by_package();

// SHA-256 of [offset, offset + size) of a partition; false when a read fails.
bool digest_partition_range(uint32_t partition, uint64_t offset, uint64_t size, Digest& digest);

}  // namespace fota::update

// Copies the partitions that an update may replace into their backups (action 0); action 1
// copies nothing. Gives a KvaxFotaResult.
KvaxFotaResult kvax_fota_partition_backup(uint32_t action);
// Copies back the backups of the partitions in `rewritten` (one bit per partition id), after an
// update that could not be applied; the others stay as they are, whatever their backups hold.
// Gives a KvaxFotaResult.
KvaxFotaResult kvax_fota_partition_restore(uint32_t rewritten);
// 0, or the negative step that failed.
int kvax_fota_partition_copy(uint32_t source, uint32_t target);
