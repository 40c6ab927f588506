// The delta engine's result codes.
#pragma once

#include <cstdint>

namespace fota::delta {

enum class [[nodiscard]] Status : uint32_t{
    kOk = 0,
    kFailed = 0x80000000,  // a porting call failed or is not supported
    kBadParameter = 0x80000002,
    kBadLzmaHeader = 0x8000000D,
    kSectorMismatch = 0x8000000E,
    kWrongByteOrder = 0x80000010,
    kNotEnoughRam = 0x8000001E,
    kRamTestFailed = 0x8000001F,
    kNoReadFunction = 0x80000023,
    kBackupNotAligned = 0x8000002C,
    kStartNotAligned = 0x8000002D,
    kSectorUnreadable = 0x800000D2,  // a port's answer for a block that a power cut tore
    kInvalidOperation = 0x8000012D,
    kUnsupportedCompression = 0x8000012E,
    kTooFewBackupSectors = 0x80000130,
    kBlockSizeMismatch = 0x80000131,
    kReverseNotSupported = 0x80000132,
    kIfsNotSupported = 0x80000133,
    kNoRamForDryRun = 0x80000137,
    kBadFragmentCount = 0x8000013A,
    kTooManyBufferSectors = 0x8000013B,
    kCorruptDelta = 0x8000013C,
    kNotSource = 0x8000013E,
    kNotTarget = 0x8000013F,
    kNoResumeMarker = 0x80000140,
    kWrongEngineVersion = 0x80000141,
    kWrongScoutVersion = 0x80000142,
    kPartitionNotFound = 0x80000143,
    kNotEnoughSpace = 0x80000144,
    kNotEnoughBackup = 0x80010014,
    kFileNotInDelta = 0x80010098,
    kUnsupportedPartitionType = 0x800100F6,
    kCodecFailed = 0xFFFFFFFF,
};

constexpr bool ok(Status status) { return status == Status::kOk; }
constexpr uint32_t code(Status status) { return static_cast<uint32_t>(status); }

}  // namespace fota::delta

// The first failure ends a run, so nearly every call is passed on this way.
#define QX_TRY(...) QX_TRY_NUMBERED(__COUNTER__, __VA_ARGS__)
#define QX_TRY_NUMBERED(number, ...) QX_TRY_AS(number, __VA_ARGS__)
#define QX_TRY_AS(number, ...)                                       \
  do {                                                               \
    const ::fota::delta::Status status_##number = (__VA_ARGS__);     \
    if (!::fota::delta::ok(status_##number)) return status_##number; \
  } while (false)
