#include "devkit/transports.h"

#include "devkit/tcmuxchnl.h"
#include "devkit/tdisk.h"
#include "devkit/tfastboot.h"
#include "devkit/timcspi.h"
#include "devkit/tmoxa.h"
#include "devkit/tserial.h"
#include "devkit/tsocket.h"
#include "devkit/tusb.h"
#include "devkit/tvserial.h"

namespace devkit {
namespace {

std::unique_ptr<TDevice> make_socket(const TConfig& config) {
  const bool plain = config.ChnlType == ChannelType::kTcp;
  const bool bind = plain && config.MonitorClientBind;
  const TSocket::Mode mode = plain                                  ? TSocket::Mode::kStream
                             : config.ChnlType == ChannelType::kUdp ? TSocket::Mode::kDatagram
                                                                    : TSocket::Mode::kFramed;
  return std::make_unique<TSocket>(config.ChnlSocketServer, mode, config.ChnlHost, config.ChnlPort,
                                   bind ? config.MonitorClientName : "",
                                   bind ? config.MonitorClientPort : "");
}

}  // namespace

std::unique_ptr<TDevice> make_device(const TConfig& config, const TReport& log) {
  if (config.ChnlPort == "unknown") {
    log.Error(kLevelAlways, kChannelTag,
              "ChnlPort unknown: not specified in ini file (automatic mode) or in Config class "
              "(manual mode)");
    return nullptr;
  }
  const auto show = [&log](const char* label, std::string_view value) {
    log.Debug(kLevelSettings, kChannelTag, label, value);
  };
  show("ChnlType: ", std::to_string(static_cast<uint32_t>(config.ChnlType)));
  show("ChnlTimeoutModifier: ", std::to_string(config.ChnlTimeoutModifier));
  show("ChnlRxQueLimit: ", std::to_string(config.ChnlRxQueLimit));

  switch (config.ChnlType) {
    case ChannelType::kSerial:
      show("ChnlPort: ", config.ChnlPort);
      return std::make_unique<TSerial>(config.ChnlPort, config.ChnlQueueSize,
                                       config.ChnlSynchronous);
    case ChannelType::kDeviceServer:
      show("ChnlIPSerialDll: ", config.ChnlIPSerialDll);
      show("ChnlHost: ", config.ChnlHost);
      show("ChnlPort: ", config.ChnlPort);
      return std::make_unique<TMoxa>(config.ChnlIPSerialDll, config.ChnlHost, config.ChnlPort);
    case ChannelType::kTcp:
    case ChannelType::kUdp:
    case ChannelType::kFramedTcp:
      show("ChnlHost: ", config.ChnlHost);
      show("ChnlPort: ", config.ChnlPort);
      return make_socket(config);
    case ChannelType::kCmux:
      return std::make_unique<TCmuxChnl>();
    case ChannelType::kVirtualSerial:
      return std::make_unique<TVSerial>("ftvspc.dll", config.ChnlPort, config.ChnlVSerialMode);
    case ChannelType::kUsb:
      show("ChnlPort: ", config.ChnlPort);
      return std::make_unique<TUsb>(config.ChnlPort);
    case ChannelType::kDisk:
      return std::make_unique<TDisk>(config.ChnlDiskFile, config.ChnlDiskMode);
    case ChannelType::kSpi:
      show("ChnlPort: ", config.ChnlPort);
      show("ChnlFtdiBoard: ", config.ChnlFtdiBoard);
      return std::make_unique<TIMCSpi>(config.ChnlFtdiDll, config.ChnlPort, config.ChnlFtdiBoard);
    case ChannelType::kFastBoot:
      return std::make_unique<TFastBoot>("AdbWinApi.dll");
    default:
      log.Error(kLevelAlways, kChannelTag, "ChnlType not implemented...");
      return nullptr;
  }
}

}  // namespace devkit
