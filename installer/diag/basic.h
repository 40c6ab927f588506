// DIAG requests about the module as a whole: version, mode, unlocking, NV items, factory record.
// Each returns 0 or a small negative code, and none retries.
#pragma once

#include <array>
#include <string>

#include "installer/link/channel.h"

namespace wzk {

constexpr uint8_t kDiagEnterDownload = 0x3A;

enum class ModeChange : uint16_t { kOffline = 1, kReset = 2 };
enum class OperationalMode : uint32_t { kAfterFsErase = 1, kOffline = 4, kOnline = 5 };

constexpr size_t kNvItemSize = 128;
using NvData = std::array<uint8_t, kNvItemSize>;
enum class NvCommand : uint8_t { kRead = 0x26, kWrite = 0x27 };

// Why the module refused an NV request: a status of its NV service, or a DIAG answer code.
enum class NvRefusal : uint16_t {
  kNone = 0,
  kFailed = 4,
  kInactive = 5,
  kBadParameter = 6,
  kDiagBadParameter = 0x14,
  kDiagBadLength = 0x15,
};

struct NvAnswer {
  NvData data{};
  NvRefusal refusal = NvRefusal::kNone;
};

// kExpected keeps a port that has gone out of the log's errors.
enum class Reboot { kUnexpected, kExpected };
constexpr int kVersionNotSent = -2;
constexpr int kVersionNotAnswered = -3;
// The port sent the request back, as an AT port with its echo on does: no module will answer there.
constexpr int kVersionEchoed = -6;
constexpr char kEchoedText[] =
    "the port sends back what it gets, as an AT port does: it is not the module's diagnostic port";
int DiagVersionNumber(Channel* channel, Reboot reboot);

int DiagModemVersion(Channel* channel, std::string& version);
int DiagCmd(Channel* channel, uint8_t command);
int DiagModeChange(Channel* channel, ModeChange mode);

// The code never reaches the log.
int DiagCheckSPC(Channel* channel, const std::string& code);

// `data` is what to write, and empty for a read.
int DiagNvItem(Channel* channel, NvCommand command, uint16_t item, ByteSpan data, NvAnswer& answer);

int DiagStateInfo(Channel* channel, OperationalMode& mode);
int DiagReadIcoPartition(Channel* channel, Bytes& record);

}  // namespace wzk
