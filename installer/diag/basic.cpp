#include "installer/diag/basic.h"

#include "installer/diag/exchange.h"

namespace wzk {
namespace {

constexpr uint8_t kVersionNumber = 0x00;
// A version answer carries at least the build's date (11 characters) and time (8) behind its code.
// A port that echoes, such as an AT port, sends back the bare request, which must not pass for one.
constexpr size_t kVersionAnswerMin = 1 + 11 + 8;
constexpr uint8_t kModeChange = 0x29;
constexpr uint8_t kUnlock = 0x41;
constexpr uint8_t kBuildId = 0x7C;
constexpr uint8_t kCallManager = 0x0F;
constexpr uint16_t kStateInfo = 0;
constexpr uint8_t kDataServices = 0x34;
constexpr uint16_t kReadPartition = 3;

constexpr char kNotReady[] = "Got DIAG_BAD_CMD_F, it means the module is not ready ";
constexpr char kCommandNotSent[] = "Error sending DIAG_CMD_msg";

int refused_nv_request(const Exchange& exchange, NvAnswer& answer) {
  const NvRefusal code{exchange.answer_code()};
  if (code != NvRefusal::kDiagBadParameter && code != NvRefusal::kDiagBadLength) {
    return exchange.bad_answer(-6);
  }
  answer.refusal = code;
  return exchange.error(-6, code == NvRefusal::kDiagBadLength
                                ? "*** ERROR: got bad length answer! ***"
                                : "*** ERROR: got bad param answer! ***");
}

}  // namespace

int DiagVersionNumber(Channel* channel, Reboot reboot) {
  if (!channel) return kNoChannel;
  const Exchange exchange(channel, "DiagVersionNumber");
  const auto lost = [&](int code, const char* expected_text, const char* error_text) {
    if (reboot == Reboot::kUnexpected) return exchange.error(code, error_text);
    exchange.log(0, expected_text);
    return code;
  };

  Bytes answer;
  if (sendDiagFrame(channel, Packet().u8(kVersionNumber).bytes()) < 0) {
    return lost(kVersionNotSent, "Port disappeared, modem is rebooting (sendDiag frame)",
                "Error sending DIAG_VERNO_req");
  }
  if (getDiagFrame(channel, answer, kUsualAnswerMs) < 0) {
    return lost(kVersionNotAnswered, "Port disappeared, modem is rebooting (getDiag frame timeout)",
                kNoFrameText);
  }
  if (answer[0] == kDiagBadCommand) return exchange.warning(-4, kNotReady);
  if (answer == Bytes{kVersionNumber}) {
    return exchange.error(kVersionEchoed,
                          "*** ERROR: the answer is the request itself: is this an AT port? ***");
  }
  if (answer[0] != kVersionNumber || answer.size() < kVersionAnswerMin) {
    return exchange.bad_answer(-5);
  }
  return 0;
}

int DiagModemVersion(Channel* channel, std::string& version) {
  constexpr size_t kTextField = 12;
  constexpr size_t kMaxLength = 255;
  Exchange exchange(channel, "DiagModemVersion");
  if (const int code = exchange.run(Packet().u8(kBuildId), {kCommandNotSent})) return code;
  if (!exchange.answered(1, kTextField)) return exchange.bad_answer(-4);

  const std::string text = text_at(exchange.answer(), kTextField);
  if (text.size() > kMaxLength) {
    return exchange.error(-5, "*** ERROR: buffet to small to store the version string! ***");
  }
  version = text;
  return 0;
}

int DiagCmd(Channel* channel, uint8_t command) {
  Exchange exchange(channel, "DiagCmd");
  if (const int code = exchange.run(Packet().u8(command), {kCommandNotSent})) return code;
  return exchange.answered(1, 1) ? 0 : exchange.bad_answer(-4);
}

int DiagModeChange(Channel* channel, ModeChange mode) {
  Exchange exchange(channel, "DiagModeChange");
  const Packet request = Packet().u8(kModeChange).le16(static_cast<uint16_t>(mode));
  if (const int code = exchange.run(request, {"Error sending DIAG_MODE_CHANGE_msg"})) return code;
  if (exchange.answer_code() == kDiagBadCommand) return exchange.warning(-4, kNotReady);
  const size_t size = request.bytes().size();
  return exchange.answered(size, size) ? 0 : exchange.bad_answer(-5);
}

int DiagCheckSPC(Channel* channel, const std::string& code) {
  constexpr size_t kCodeLength = 6;
  constexpr uint32_t kAnswerMs = 6000;
  if (!channel) return kNoChannel;
  if (code.size() != kCodeLength) return -3;

  Exchange exchange(channel, "DiagCheckSPC");
  exchange.log(2, "A****** (the code and its answer are not dumped)");
  // The answer too, since a module that refuses a request sends it back.
  const UnloggedTraffic secret(*channel);
  if (const int failure = exchange.run(Packet().u8(kUnlock).text(code),
                                       {"Error sending DIAG_SPC_req", -4, kAnswerMs})) {
    return failure;
  }
  if (!exchange.answered(1, 2)) return exchange.bad_answer(-6);
  const uint8_t unlocked = exchange.answer()[1];
  if (!unlocked) return exchange.error(-7, "*** ERROR: failed to unlock SPC! ***");
  exchange.log(2, format("rsp->spc_result: %d", unlocked));
  return 0;
}

int DiagNvItem(Channel* channel, NvCommand command, uint16_t item, ByteSpan data,
               NvAnswer& answer) {
  constexpr size_t kDataField = 3;
  constexpr size_t kStatusField = kDataField + kNvItemSize;
  answer = {};
  if (!channel) return kNoChannel;
  if (data.size() > kNvItemSize) return -3;

  Exchange exchange(channel, "DiagNvItem");
  const Packet request =
      Packet().u8(static_cast<uint8_t>(command)).le16(item).padded(data, kNvItemSize).le16(0);
  if (const int code = exchange.run(request, {"Error sending DIAG_NV_ITEM_msg", -4})) return code;
  if (!exchange.answered(1, request.bytes().size())) return refused_nv_request(exchange, answer);

  if (const uint16_t status = le16_at(exchange.answer(), kStatusField)) {
    answer.refusal = NvRefusal{status};
    return exchange.error(
        -7, format("*** ERROR: failed NV Item operation - rsp->status: %d ***", status));
  }
  std::copy_n(exchange.answer().begin() + kDataField, kNvItemSize, answer.data.begin());
  return 0;
}

int DiagStateInfo(Channel* channel, OperationalMode& mode) {
  constexpr size_t kModeField = 8;
  Exchange exchange(channel, "DiagStateInfo");
  if (const int code = exchange.run(subsystem_request(kCallManager, kStateInfo),
                                    {"Error sending CMLOG_STATE_INFO_F_req", -2, kSlowAnswerMs})) {
    return code;
  }
  if (!exchange.answered(1, kModeField + 4)) return exchange.bad_answer(-4);
  const uint32_t value = le32_at(exchange.answer(), kModeField);
  exchange.log(1, format("operational_mode: 0x%08X", value));
  mode = OperationalMode{value};
  return 0;
}

int DiagReadIcoPartition(Channel* channel, Bytes& record) {
  constexpr uint32_t kRecordSize = 992;
  constexpr size_t kNameSize = 8;
  constexpr size_t kCountField = 4;
  constexpr size_t kErrnoField = 8;
  constexpr size_t kDataField = 14;

  Exchange exchange(channel, "DiagReadIcoPartition");
  const Packet request = subsystem_request(kDataServices, kReadPartition)
                             .le32(kRecordSize)
                             .padded(bytes_of("ICO"), kNameSize);
  if (const int code = exchange.run(
          request, {"Error sending DS_DIAG_ICO_PARTITION_DATA_GET_req", -2, kSlowAnswerMs})) {
    return code;
  }
  if (!exchange.answered(kSubsystemHeadSize, kErrnoField + 4)) return exchange.bad_answer(-4);
  if (const uint32_t error = le32_at(exchange.answer(), kErrnoField)) {
    return exchange.error(-5, format("*** ERROR: errno -> x0%08X", error));
  }
  const uint32_t count = le32_at(exchange.answer(), kCountField);
  exchange.log(5, format("read bytes: 0x%08X", count));
  const ByteSpan data = slice(exchange.answer(), kDataField, count);
  if (data.size() != count) return exchange.bad_answer(-4);
  record.assign(data.begin(), data.end());
  return 0;
}

}  // namespace wzk
