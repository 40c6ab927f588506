#include "installer/workers/factory.h"

#include "installer/module/state.h"

namespace wzk {
namespace {

constexpr uint16_t kIcoMagic = 0xFEDC;
constexpr size_t kSerialField = 7;
constexpr size_t kCodeField = 19;
constexpr size_t kCodeSize = 11;
constexpr uint8_t kPlaceholderSerial[] = {0x78, 0xD3, 0xBE, 0xC3, 0x93, 0x47, 0x85, 0x86};

constexpr uint32_t kAnswerMs = 6000;
constexpr char kForeignAnswer[] =
    "error bad answer! (cmd_core or subsys_id or subsys_cmd_code are not aligned with request";

bool differs_from_placeholder(ByteSpan serial) {
  for (size_t index = 0; index < serial.size(); ++index) {
    logInfo(format("[%zu] 0x%02X - 0x%02X", index, serial[index], kPlaceholderSerial[index]), 2);
    if (serial[index] != kPlaceholderSerial[index]) return true;
  }
  return false;
}

void warn_of_blank_record(const std::string& code) {
  logError("\n********************************************************************************");
  logError("*  WARNING: ICO partition is not well filled!                                  *");
  logError(
      format("*  Invalid CS Code: [%s]                                                         *",
             code.c_str()));
  logError("********************************************************************************\n");
}

// Two steps: the request and its only answer.
Operation& ask(Operation& operation, int first, const char* not_sent, const char* no_answer,
               MakerCommand command, ByteSpan body, MakerAnswer& answer) {
  return operation
      .step(first, not_sent,
            [&](Channel* channel) { return send_maker_request(channel, command, body); })
      .step(first + 1, no_answer,
            [&](Channel* channel) { return receive_maker_answer(channel, kAnswerMs, answer); });
}

// The body is an error byte, the index and the configuration.
constexpr size_t kSwitchAnswerSize = 3;

int take_switch_position(ByteSpan body, FwSwitch& position) {
  const std::string error_line = format("pRsp->err: %d", body[0]);
  logInfo(error_line, 2);
  logInfo(format("pRsp->index: %d", body[1]), 2);
  logInfo(format("pRsp->config: %d", body[2]), 2);
  if (body[0] != 0) {
    logError("error changing fw switch");
    return fail(-1, error_line);
  }
  position = {body[1], body[2]};
  return 0;
}

}  // namespace

bool IcoRecord::has_magic() const {
  return bytes.size() >= kCodeField + kCodeSize && le16_at(bytes, 0) == kIcoMagic;
}

ByteSpan IcoRecord::serial() const { return slice(bytes, kSerialField, sizeof kPlaceholderSerial); }

std::string IcoRecord::code() const { return text_at(bytes, kCodeField, kCodeSize); }

int readIcoPartition(Session& session, IcoRecord& record) {
  enum Step : int { kOffline = 1, kRead, kCheck };
  return Operation(session, Codes::kPlain)
      .offline(kOffline)
      .step(kRead, "error getting ICO partition!",
            [&](Channel* channel) {
              return retry_while_booting(
                  session.host, [&] { return DiagReadIcoPartition(channel, record.bytes); });
            })
      .step(kCheck, "error getting ICO partition (buffer allocation or buffersize)!",
            [&](Channel*) { return record.bytes.empty(); })
      .finish(0);
}

bool checkIcoPartition(Session& session) {
  IcoRecord record;
  if (readIcoPartition(session, record) != 0) return false;
  if (!record.has_magic()) {
    logError(kInvalidMagic);
    return false;
  }
  const ByteSpan serial = record.serial();
  const bool no_serial = std::all_of(serial.begin(), serial.end(), std::logical_not{});
  if (no_serial && record.code().empty()) {
    warn_of_blank_record(record.code());
    return false;
  }
  return differs_from_placeholder(serial);
}

int checkCefsBackup(Session& session, Reset reset, bool& valid) {
  constexpr auto kCommand = MakerCommand::kCefsState;
  // Asking takes steps 3 and 4.
  enum Step : int { kOffline = 1, kUnlock, kAsk, kAnswer = 5, kReset };
  MakerAnswer answer;
  Operation operation(session, Codes::kPlain);
  ask(operation.offline(kOffline).unlock(kUnlock), kAsk,
      "error sending diag get cefs state command",
      "error getting response for diag get cefs state command (0)", kCommand, {}, answer)
      .step(kAnswer, kForeignAnswer, [&](Channel*) { return !answer.answers(kCommand, 1); });
  valid = operation.ok() && answer.body()[0] != 0;
  return operation.reset(kReset, reset).finish() == 0 ? 0 : 1;
}

std::optional<bool> ask_for_cefs_backup(Session& session) {
  bool valid = false;
  if (checkCefsBackup(session, Reset::kNo, valid) == 0 || valid) return valid;
  logInfo(
      "checkCefsBackup function failed -> CEFS backup seems invalid => proceed supposing it is not "
      "present in ICO partition",
      2);
  return std::nullopt;
}

int fwSwitchCommand(Session& session, SwitchAccess access, FwSwitch& position, Reset reset) {
  constexpr uint32_t kSettleMs = 2000;
  const bool set = access == SwitchAccess::kSet;
  const auto command = set ? MakerCommand::kSetFwSwitch : MakerCommand::kGetFwSwitch;
  const uint8_t body[] = {position.index, position.config};

  MakerAnswer answer;
  Operation operation(session, Codes::kPlain);
  operation.offline(1).unlock(2);
  if (set) operation.pause(kSettleMs);
  return ask(operation, 3, "error sending diag set fw switch command",
             "error getting response for diag set fw switch command (0)", command, body, answer)
      .step(-kSwitchNotSupported, "",
            [&](Channel*) {
              if (!answer.is_bad_command()) return 0;
              logInfo("*** WARNING command not supported by this firware version", 1);
              return -1;
            })
      .step(5, kForeignAnswer,
            [&](Channel*) { return !answer.answers(command, kSwitchAnswerSize); })
      .step(6, "", [&](Channel*) { return take_switch_position(answer.body(), position); })
      .reset(7, reset)
      .finish();
}

int forceEfsRebuild(Session& session, uint8_t switch_index) {
  const auto code = [](int step) { return step_code(Codes::kComposite, step); };
  const PortCloser closer(session);
  Channel* const channel = session.wait_for_port();
  if (setOfflineMode(channel) != 0) return fail(code(1), kModeChangeFailed);
  if (const int cause = DiagForceEfsRebuild(channel, switch_index)) return code(-cause);
  return rebootModule(session) == 0 ? 0 : code(2);
}

int eraseCustBackup(Session& session, uint8_t id) {
  if (!session.channel()) return kNoChannel;
  if (DiagEraseCust(session.channel(), id) != 0) {
    return fail(-2, "error erasing customization backup");
  }
  return rebootModule(session) == 0 ? 0 : -3;
}

}  // namespace wzk
