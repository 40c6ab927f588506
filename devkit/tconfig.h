// The settings from which a channel and its log sink are built. They copy what they need, so the
// record may go as soon as the channel exists.
#pragma once

#include <cstdint>
#include <string>

namespace devkit {

enum class ChannelType : uint32_t {
  kSerial = 0,
  kDeviceServer = 1,
  kTcp = 2,
  kUdp = 3,
  kFramedTcp = 4,
  kCmux = 5,
  kVirtualSerial = 6,
  kUsb = 7,
  kDisk = 8,
  kSpi = 9,
  kFastBoot = 10,
  kNone = 11,
};

enum class DiskMode : uint32_t { kRead = 0, kWrite = 1, kNone = 2 };

enum class VirtualPortMode : uint32_t { kUnpaced = 0, kPaced = 1 };

struct TConfig {
  // Takes the two paths from the registry if they are there, and raises the reporter's verbose
  // level: from the first TConfig on, log lines carry the time.
  TConfig();

  std::string WorkingPath;
  std::string ServerPath;
  std::string DeviceName;
  std::string ExternalLogFileName;
  int32_t DebugLevel = 1;
  int32_t ReportVerboseLevel = 1;

  std::string MonitorServerAddress;
  std::string MonitorServerPort;
  bool MonitorClientBind = false;
  std::string MonitorClientName;
  std::string MonitorClientPort;
  std::string TestItem;

  // An empty terminator, speed, format or flow leaves the channel's or the device's own.
  std::string ATLNWriteTerminator;
  std::string ATLNReadTerminator;

  ChannelType ChnlType = ChannelType::kNone;
  int32_t ChnlRxQueLimit = 0;  // 0: no limit
  bool ChnlSocketServer = false;
  std::string ChnlPort;
  uint32_t ChnlQueueSize = 0x8000;
  std::string ChnlIPSerialDll;
  std::string ChnlHost;
  std::string ChnlSpeed;   // as "115200"
  std::string ChnlFormat;  // parity, data bits and stop bits, as "N81"
  std::string ChnlFlow;    // "H" RTS/CTS, "C" CTS only, "S" XON/XOFF, "N" none
  int32_t ChnlTimeoutModifier = 0;
  std::string ChnlFtdiDll;
  std::string ChnlFtdiBoard;
  bool ChnlSynchronous = false;
  VirtualPortMode ChnlVSerialMode = VirtualPortMode::kPaced;
  std::string ChnlDiskFile;
  DiskMode ChnlDiskMode = DiskMode::kNone;
};

}  // namespace devkit
