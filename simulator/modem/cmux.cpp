#include "simulator/modem/cmux.h"

#include <array>
#include <memory>

#include "platform/linux/bridge_task.h"
#include "simulator/modem/at_parser.h"
#include "simulator/modem/cmux_frame.h"

namespace modem::cmux {
namespace {

namespace host = platform::host;
using platform::bridge::CommandId;
using platform::bridge::kMuxPorts;

constexpr unsigned kControlChannel = 0;
constexpr unsigned kDefaultFrameSize = 31;
// A frame that stays incomplete for this long had a false start or a damaged length.
constexpr platform::Ticks kFrameTimeout = 200;

// Messages of the control channel, as responses.
enum class Message : uint8_t {
  kNotSupported = 0x11,
  kTest = 0x21,
  kPowerSaving = 0x41,
  kFlowOff = 0x61,
  kFlowOn = 0xA1,
  kCloseDown = 0xC1,
  kModemStatus = 0xE1,
};

constexpr uint8_t kCommandBit = 0x02;
constexpr uint8_t kNotReadyBit = 0x02;  // Of a modem status.

std::string control_message(Message type, std::string_view value) {
  return std::string{static_cast<char>(type), static_cast<char>(value.size() << 1 | 1)}.append(
      value);
}

class Multiplexer {
 public:
  at::Result run_command(at::Command& command) {
    if (command.form == at::Form::kTest) {
      command.reply("+CMUX: (0),(0),(1-7),(1-" + std::to_string(kMaxInformation) + ")");
      return at::kOk;
    }
    if (command.form == at::Form::kRead) {
      command.reply("+CMUX: 0,0,5," + std::to_string(frame_size_));
      return at::kOk;
    }
    const auto or_default = [&](size_t index, unsigned value) {
      const bool given = index < command.parameters.size() && !command.parameters[index].empty();
      return given ? command.number(index) : value;
    };
    const unsigned frame_size = or_default(3, kDefaultFrameSize).value_or(0);
    if (link_ || !command.port.slot() || command.number(0) != 0 || or_default(1, 0) != 0 ||
        frame_size == 0 || frame_size > kMaxInformation) {
      return at::kError;
    }
    frame_size_ = frame_size;
    serve(command.port);
    return at::kNoResult;
  }

  // The firmware's word that its side has left the mode.
  bool confirm_close() {
    if (link_) link_->report(at::State::kNoCmux);
    return link_ != nullptr;
  }

 private:
  struct Channel {
    std::unique_ptr<at::Port> parser;
    bool host_ready = true;
    std::string output;
  };

  static bool is_data_channel(unsigned number) { return number >= 1 && number <= kMuxPorts.size(); }
  static bool is_open(unsigned number) {
    return is_data_channel(number) && host::mux_port_carries_data(kMuxPorts[number - 1]);
  }
  Channel& channel(unsigned number) { return channels_[number - 1]; }

  void serve(at::Port& link) {
    link_ = &link;
    started_ = false;
    flow_on_ = true;
    link.report(at::State::kCmux);
    link.write(link.verbose ? "\r\nOK\r\n" : "0\r");

    std::string input;
    while (link_) {
      if (const auto frame = take_frame(input)) {
        handle(*frame);
        continue;
      }
      const std::string more = link.read(input.size() > 1 ? kFrameTimeout : platform::kWaitForever);
      more.empty() ? input.erase(0, 1) : input.append(more);
    }
  }

  void handle(const Frame& frame) {
    const unsigned number = frame.channel;
    const bool known = number == kControlChannel ? started_ : is_open(number);
    if (frame.type == FrameType::kOpen) return answer(number, open(number));
    if (!known && (number != kControlChannel || frame.type != FrameType::kClose)) {
      return answer(number, false);
    }
    if (frame.type == FrameType::kClose) return close(number);
    if (frame.type != FrameType::kData && frame.type != FrameType::kCheckedData) return;
    if (number == kControlChannel) return control(frame.information);
    channel(number).parser->receive(frame.information);
  }

  bool open(unsigned number) {
    if (number == kControlChannel) return started_ = true;
    if (!started_ || !is_data_channel(number)) return false;
    Channel& opened = channel(number);
    if (!opened.parser) {
      opened.parser = std::make_unique<at::Port>([this, number](std::string_view bytes) {
        channel(number).output += bytes;
        flush();
      });
    }
    opened.host_ready = true;
    opened.output.clear();
    host::run_bridge_command({CommandId::kOpen, kMuxPorts[number - 1]});
    return is_open(number);
  }

  void close(unsigned number) {
    if (number == kControlChannel) return close_down({number, FrameType::kAccepted});
    host::run_bridge_command({CommandId::kCloseMuxPort, kMuxPorts[number - 1]});
    answer(number, true);
  }

  // The last frame comes last: a host may send its next command as soon as it has seen it.
  void close_down(const Frame& last) {
    host::leave_mux_mode();
    send(last);
    link_ = nullptr;
  }

  void control(std::string_view message) {
    if (message.empty() || (message[0] & kCommandBit) == 0) return;
    const auto type = static_cast<Message>(message[0] & ~kCommandBit);
    const size_t length = message.size() > 1 ? static_cast<uint8_t>(message[1]) >> 1 : 0;
    const std::string_view value = message.substr(std::min<size_t>(2, message.size()), length);
    Frame response{kControlChannel, FrameType::kData, control_message(type, value)};
    switch (type) {
      case Message::kCloseDown:
        return close_down(response);
      case Message::kFlowOff:
      case Message::kFlowOn:
        flow_on_ = type == Message::kFlowOn;
        break;
      case Message::kModemStatus:
        note_status(value);
        break;
      case Message::kTest:
      case Message::kPowerSaving:
        break;
      default:
        response.information = control_message(Message::kNotSupported, message.substr(0, 1));
    }
    send(response);
    flush();
  }

  void note_status(std::string_view value) {
    const unsigned number = value.size() >= 2 ? static_cast<uint8_t>(value[0]) >> 2 : 0;
    if (is_open(number)) channel(number).host_ready = (value[1] & kNotReadyBit) == 0;
  }

  void answer(unsigned number, bool accepted) {
    send({number, accepted ? FrameType::kAccepted : FrameType::kRefused});
  }

  void flush() {
    for (unsigned number = 1; is_data_channel(number); ++number) {
      std::string& output = channel(number).output;
      if (!is_open(number)) output.clear();
      while (!output.empty() && flow_on_ && channel(number).host_ready) {
        const Frame frame{number, FrameType::kData, output.substr(0, frame_size_)};
        output.erase(0, frame_size_);
        send(frame);
      }
    }
  }

  // The channels' threads and the link's own all send.
  void send(const Frame& frame) {
    sending_.lock();
    if (link_) link_->write(encode(frame));
    sending_.unlock();
  }

  at::Port* link_ = nullptr;
  unsigned frame_size_ = kDefaultFrameSize;
  bool started_ = false;
  bool flow_on_ = true;
  std::array<Channel, kMuxPorts.size()> channels_;
  platform::Mutex sending_;
};

}  // namespace

void start() {
  static auto& multiplexer = *new Multiplexer;
  at::add_command("+CMUX", [](at::Command& command) { return multiplexer.run_command(command); });
  at::add_typed_command(at::TypedCode::kCmuxClosed, [](std::string_view) {
    return multiplexer.confirm_close() ? std::optional<std::string>("") : std::nullopt;
  });
}

}  // namespace modem::cmux
