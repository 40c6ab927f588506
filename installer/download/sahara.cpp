#include "installer/download/sahara.h"

#include <iterator>

#include "installer/diag/basic.h"
#include "installer/diag/efs.h"
#include "installer/module/state.h"

namespace wzk {
namespace {

enum Command : uint32_t {
  kHello = 0x01,
  kHelloResponse = 0x02,
  kReadData = 0x03,
  kEndImage = 0x04,
  kDone = 0x05,
  kDoneResponse = 0x06,
  kReset = 0x07,
  kResetResponse = 0x08,
  kCommandReady = 0x0B,
  kSwitchMode = 0x0C,
};

enum SaharaError {
  kNoToc = 0x200,
  kNotOffline = 0x300,
  kNoDeviceInfo = 0x400,
  kNoTableLimit = 0x500,
  kNoDownloadMode = 0x600,
  kNoHello = 0x700,
  kHelloNotAnswered = 0x800,
  kNoCommand = 0x900,
  kImageRefused = 0xA00,
  kNoProgrammer = 0xB00,
  kNoEmergencyProgrammer = 0xC00,
  kUnknownImage = 0xD00,
  kBadRequest = 0xE00,
  kDataNotSent = 0xF00,
  kUnhandledCommand = 0x1000,
  kNoResetResponse = 0x1100,
  kNoDoneResponse = 0x1200,
  kNotDoneResponse = 0x1300,
};

constexpr size_t kWord = 4;
constexpr size_t kHeaderSize = 2 * kWord;
constexpr size_t kHelloSize = 12 * kWord;
constexpr size_t kMaxPacket = 1 << 20;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kNewestVersion = 4;
constexpr uint32_t kImageTransferMode = 0;
constexpr uint32_t kHelloMs = 4000;
constexpr uint32_t kPacketMs = 2000;
constexpr char kCommandTimeout[] = "wait for command timeout! => send reset command";

constexpr struct {
  uint32_t id;
  ElementType type;
  int missing_code;
  const char* missing_text;
} kImages[] = {
    {7, ElementType::kProgrammer, kNoProgrammer, "cannot find RAM loader in WZK executable!"},
    {13, ElementType::kEmergencyProgrammer, kNoEmergencyProgrammer,
     "cannot find emergency RAM loader in WZK executable!"},
};

constexpr const char* kStatusTexts[] = {
    "SAHARA_STATUS_SUCCESS",
    "SAHARA_NAK_INVALID_CMD",
    "SAHARA_NAK_PROTOCOL_MISMATCH",
    "SAHARA_NAK_INVALID_TARGET_PROTOCOL",
    "SAHARA_NAK_INVALID_HOST_PROTOCOL",
    "SAHARA_NAK_INVALID_PACKET_SIZE",
    "SAHARA_NAK_UNEXPECTED_IMAGE_ID",
    "SAHARA_NAK_INVALID_HEADER_SIZE",
    "SAHARA_NAK_INVALID_DATA_SIZE",
    "SAHARA_NAK_INVALID_IMAGE_TYPE",
    "SAHARA_NAK_INVALID_TX_LENGTH",
    "SAHARA_NAK_INVALID_RX_LENGTH",
    "SAHARA_NAK_GENERAL_TX_RX_ERROR",
    "SAHARA_NAK_READ_DATA_ERROR",
    "SAHARA_NAK_UNSUPPORTED_NUM_PHDRS",
    "SAHARA_NAK_INVALID_PDHR_SIZE",
    "SAHARA_NAK_MULTIPLE_SHARED_SEG",
    "SAHARA_NAK_UNINIT_PHDR_LOC",
    "SAHARA_NAK_INVALID_DEST_ADDR",
    "SAHARA_NAK_INVALID_IMG_HDR_DATA_SIZE",
    "SAHARA_NAK_INVALID_ELF_HDR",
    "SAHARA_NAK_UNKNOWN_HOST_ERROR",
    "SAHARA_NAK_TIMEOUT_RX",
    "SAHARA_NAK_TIMEOUT_TX",
    "SAHARA_NAK_INVALID_HOST_MODE",
    "SAHARA_NAK_INVALID_MEMORY_READ",
    "SAHARA_NAK_INVALID_DATA_SIZE_REQUEST",
    "SAHARA_NAK_MEMORY_DEBUG_NOT_SUPPORTED",
    "SAHARA_NAK_INVALID_MODE_SWITCH",
    "SAHARA_NAK_CMD_EXEC_FAILURE",
    "SAHARA_NAK_EXEC_CMD_INVALID_PARAM",
    "SAHARA_NAK_EXEC_CMD_UNSUPPORTED",
    "SAHARA_NAK_EXEC_DATA_INVALID_CLIENT_CMD",
    "SAHARA_NAK_HASH_TABLE_AUTH_FAILURE",
    "SAHARA_NAK_HASH_VERIFICATION_FAILURE",
    "SAHARA_NAK_HASH_TABLE_NOT_FOUND",
    "SAHARA_NAK_LAST_CODE",
};

// Logs the status; true for success.
bool saharaStatusText(uint32_t status) {
  if (status == 0) {
    logInfo(kStatusTexts[0]);
  } else if (status < std::size(kStatusTexts)) {
    logError(kStatusTexts[status]);
  } else {
    logError(format("Invalid status field %d", static_cast<int>(status)));
  }
  return status == 0;
}

uint32_t word(ByteSpan packet, size_t index) { return le32_at(packet, index * kWord); }

int send_packet(Channel* channel, Command command, std::initializer_list<uint32_t> words,
                const char* failure) {
  if (!channel) return kNoChannel;
  Packet packet;
  packet.le32(command).le32(static_cast<uint32_t>(kHeaderSize + words.size() * kWord));
  for (const uint32_t value : words) packet.le32(value);
  return channel->send(packet.bytes()) == packet.bytes().size() ? 0 : fail(-2, failure);
}

// Makes the module repeat its HELLO.
void get_hello(Channel* channel) {
  send_packet(channel, kSwitchMode, {kImageTransferMode},
              "cannot trigger hello packet (sending cmd switch mode)");
}

int send_hello_resp(Channel* channel) {
  constexpr uint32_t kSuccess = 0;
  return send_packet(channel, kHelloResponse,
                     {kVersion, kVersion, kSuccess, kImageTransferMode, 1, 2, 3, 4, 5, 6},
                     "cannot send hello resp packet");
}

int send_done_packet(Channel* channel) {
  return send_packet(channel, kDone, {}, "cannot send done packet");
}

int send_reset_command(Channel* channel) {
  return send_packet(channel, kReset, {}, "cannot send reset command packet");
}

int wait_for_sahara_hello(Channel* channel, uint32_t limit_ms) {
  constexpr const char* kFields[] = {
      "command: 0x%08X",           "length: 0x%08X", "version: 0x%08X", "version_supported: 0x%08X",
      "cmd_packet_length: 0x%08X", "mode: 0x%08X",
  };
  if (!channel) return kNoChannel;
  const bool complete = channel->wait_for_bytes(kHelloSize, limit_ms);
  const Bytes hello = channel->take(kHelloSize);
  if (!complete) {
    if (!hello.empty()) logInfo("DEBUG - received: [" + hex_bytes(hello) + "]", 3);
    return -3;
  }
  if (word(hello, 0) != kHello) {
    channel->discard_input();  // Or the next HELLO would be read from the middle of this noise.
    return fail(-3, "expected SAHARA_HELLO_ID but got a different command!");
  }
  if (const uint32_t version = word(hello, 2); version != kVersion) {
    return fail(-4, format("Invalid packet version %d. Current Sahara version: %d, version "
                           "supported: %d",
                           version, kVersion, kNewestVersion));
  }
  for (size_t index = 0; index < std::size(kFields); ++index) {
    logInfo(format(kFields[index], word(hello, index)), 3);
  }
  return 0;
}

// 0; -3 not there in time, -4 a length that no packet has.
int readSaharaPacket(Channel* channel, uint32_t limit_ms, Bytes& packet) {
  if (!channel) return kNoChannel;
  if (!channel->wait_for_bytes(kHeaderSize, limit_ms)) return -3;
  const uint32_t length = word(channel->held(), 1);
  const bool possible = length >= kHeaderSize && length <= kMaxPacket;
  if (!possible || !channel->wait_for_bytes(length, limit_ms)) {
    channel->discard_input();
    return possible ? -3 : -4;
  }
  packet = channel->take(length);
  return 0;
}

int wait_for_reset_resp(Channel* channel, uint32_t limit_ms) {
  Bytes packet;
  if (const int code = readSaharaPacket(channel, limit_ms, packet)) return code;
  if (word(packet, 0) == kResetResponse) return 0;
  return fail(-3, "expected SAHARA_RESET_RESP_ID but got a different command!");
}

class Transfer {
 public:
  Transfer(Channel* channel, const Toc& toc) : channel_(channel), toc_(toc) {}

  int run(bool assume_hello) {
    int result = greet(assume_hello);
    if (result == 0) result = serve_requests();
    if (result == 0) result = finish();
    return result == 0 ? 0 : reset(result);
  }

 private:
  int greet(bool assume_hello) {
    logInfo("sahara state: SAHARA_WAIT_HELLO", 1);
    if (wait_for_sahara_hello(channel_, kHelloMs) != 0) {
      logInfo("sahara hello timeout... -> retry", 1);
      if (!assume_hello) {
        get_hello(channel_);
        if (const int cause = wait_for_sahara_hello(channel_, kHelloMs)) {
          return fail(with_cause(kNoHello, cause), "cannot get sahara hello from modem");
        }
      }
    }
    if (const int cause = send_hello_resp(channel_)) {
      return fail(with_cause(kHelloNotAnswered, cause),
                  "error sending hello response => send reset command");
    }
    logInfo("sahara hello GOT move to state SAHARA_WAIT_COMMAND", 1);
    return 0;
  }

  int serve_requests() {
    for (;;) {
      Bytes packet;
      if (const int cause = readSaharaPacket(channel_, kPacketMs, packet)) {
        return fail(with_cause(kNoCommand, cause), kCommandTimeout);
      }
      logInfo(format("SAHARA CMD: 0x%02X", word(packet, 0)), 1);
      logInfo(format("SAHARA CMD_LEN: %d", word(packet, 1)), 1);
      switch (word(packet, 0)) {
        case kReadData:
          if (const int result = serve_piece(packet)) return result;
          break;
        case kEndImage:
          return judge_end(packet);
        case kCommandReady:
          break;
        default:
          return fail(kUnhandledCommand, "Command not yet handled  => send reset command");
      }
    }
  }

  int choose_image(uint32_t id) {
    for (const auto& known : kImages) {
      if (known.id != id) continue;
      image_ = findElement(toc_, known.type);
      constexpr int kNoSuchElement = -3;
      return image_ ? 0 : fail(with_cause(known.missing_code, kNoSuchElement), known.missing_text);
    }
    return fail(kUnknownImage, format("Matching input image for ID %d not found", id));
  }

  int serve_piece(ByteSpan request) {
    logInfo("SAHARA GOT  READ_DATA", 1);
    if (!image_) {
      if (const int result = choose_image(word(request, 2))) return result;
    }
    const uint32_t offset = word(request, 3);
    const uint32_t length = word(request, 4);
    logInfo(format("sahara_read_data->data_offset 0x%08X - DataLength0x%08X", offset, length), 3);
    const ByteSpan piece = slice(image_->data, offset, length);
    if (length == 0 || piece.size() != length) {
      logError(format("Invalid length %ld bytes request to be transmitted\n",
                      static_cast<long>(length)));
      return fail(kBadRequest, format("File offset %ld, file size %d\n", static_cast<long>(offset),
                                      image_->size));
    }
    const size_t sent = channel_->send(piece);
    if (sent == length) return 0;
    print(format("retVal: %d - bytes_to_read_next: %d\n", static_cast<int>(sent), length));
    return fail(kDataNotSent, "cannot send data to modem!");
  }

  static int judge_end(ByteSpan packet) {
    constexpr size_t kStatusWord = 3;
    logInfo("RECEIVED <-- SAHARA_END_IMAGE_TX", 1);
    if (packet.size() >= (kStatusWord + 1) * kWord && saharaStatusText(word(packet, kStatusWord))) {
      return 0;
    }
    logInfo("SENDING --> SAHARA_RESET", 1);
    return fail(kImageRefused, "SAHARA_END_IMAGE_TX_ID acknowledged with error!");
  }

  int finish() {
    send_done_packet(channel_);
    Bytes packet;
    if (const int cause = readSaharaPacket(channel_, kPacketMs, packet)) {
      return fail(with_cause(kNoDoneResponse, cause), kCommandTimeout);
    }
    if (word(packet, 0) != kDoneResponse) {
      return fail(kNotDoneResponse, "unexpected response received! => send reset command");
    }
    logInfo("RECEIVED <-- SAHARA_DONE_RESP", 1);
    return 0;
  }

  int reset(int failure) {
    send_reset_command(channel_);
    if (wait_for_reset_resp(channel_, kPacketMs) != 0) {
      return fail(kNoResetResponse, "cannot get sahara reset resp from modem");
    }
    logInfo("RECEIVED <-- SAHARA_RESET_RESP", 1);
    return failure;
  }

  Channel* channel_;
  const Toc& toc_;
  const WzkElement* image_ = nullptr;  // The first request decides.
};

int enter_download_mode(Session& session, DownloadLimits& limits) {
  constexpr uint32_t kSettleMs = 100;
  Channel* const channel = session.wait_for_port();
  if (const int cause = setOfflineMode(channel)) {
    return fail(with_cause(kNotOffline, cause), kModeChangeFailed);
  }
  FlashInfo flash;
  if (const int cause = DiagDevInfo(channel, flash)) {
    return fail(with_cause(kNoDeviceInfo, cause), kNoFlashInfo);
  }
  if (const int cause = DiagSetMaxPartitionTableSize(channel, flash.page_size, limits)) {
    return fail(with_cause(kNoTableLimit, cause), "error setting max partition table size!");
  }
  if (const int cause = DiagCmd(channel, kDiagEnterDownload)) {
    return fail(with_cause(kNoDownloadMode, cause),
                "error sending reset command to go in download mode!");
  }
  logInfo("switch modem do download mode (sahara)");
  waitForReboot(session);
  session.host.pause(kSettleMs);
  return 0;
}

// An emergency installation meets a module that runs when an earlier cut left it whole. The
// protocol's complaint would not tell the user that; the module's answer on the same port does.
void tell_whether_it_runs(Channel* channel) {
  constexpr uint8_t kFlag = 0x7E;
  if (!channel) return;
  // The protocol's packets hold no flag: one ends the frame that they began, which a running
  // module would take the request for part of.
  channel->send(Bytes{kFlag});
  if (DiagVersionNumber(channel, Reboot::kExpected) != 0) return;
  logError(
      "the module is not in download mode: it runs and answers on its diagnostic port, so "
      "install it without emergency=");
}

int upload(Session& session, const Toc& toc, DownloadLimits& limits) {
  if (toc.elements.empty()) return fail(kNoToc, "missing table of contents!");
  const Emergency emergency = session.settings.emergencyMode;
  if (emergency == Emergency::kOff) {
    if (const int result = enter_download_mode(session, limits)) return result;
  }
  Channel* const channel = session.open_port(Probe::kNo);
  const int result = serve_programmer(channel, toc, emergency == Emergency::kForcedBoot);
  if (result != 0 && emergency != Emergency::kOff) tell_whether_it_runs(channel);
  return result;
}

}  // namespace

int serve_programmer(Channel* channel, const Toc& toc, bool assume_hello) {
  return Transfer(channel, toc).run(assume_hello);
}

int saharaUpload(Session& session, const Toc& toc, DownloadLimits& limits) {
  if (const int result = upload(session, toc, limits)) {
    return fail(result, "sahara ended with error!\n");
  }
  logInfo("sahara completed!\n", 1);
  return 0;
}

}  // namespace wzk
