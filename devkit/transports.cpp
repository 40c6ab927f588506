#include "devkit/transports.h"

#include "devkit/tserial.h"
#include "devkit/tusb.h"

namespace devkit {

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
    case ChannelType::kUsb:
      show("ChnlPort: ", config.ChnlPort);
      return std::make_unique<TUsb>(config.ChnlPort);
    default:
      log.Error(kLevelAlways, kChannelTag, "ChnlType not implemented...");
      return nullptr;
  }
}

}  // namespace devkit
