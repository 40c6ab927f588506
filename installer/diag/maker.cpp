#include "installer/diag/maker.h"

#include "installer/diag/exchange.h"

namespace wzk {
namespace {

constexpr uint8_t kSubsystemVersion2 = 0x80;
constexpr uint8_t kMakerSubsystem = 0x37;
constexpr size_t kStatusField = 4;
constexpr size_t kDelayedIdField = 8;
constexpr size_t kResponseCountField = 10;
constexpr size_t kHeadSize = 12;

constexpr uint32_t kFlashWorkMs = 60000;
constexpr int kForeignAnswer = -6;
constexpr char kNoCnvFrame[] = "ERROR: cannot get frame from Diag port!";

Packet request(MakerCommand command) {
  return Packet()
      .u8(kSubsystemVersion2)
      .u8(kMakerSubsystem)
      .le16(static_cast<uint16_t>(command))
      .padded({}, kHeadSize - kStatusField);
}

// Sends a CNV request and takes its first answer.
int start_cnv_request(Channel* channel, const Exchange& exchange, MakerCommand command,
                      const std::string& name, uint32_t limit_ms, int log_level,
                      MakerAnswer& answer) {
  if (!channel) return kNoChannel;
  if (name.empty()) return -2;
  if (send_maker_request(channel, command, Packet().terminated(name).bytes()) != 0) {
    return exchange.error(-3, "ERROR: cannot send frame to Diag port!");
  }
  if (receive_maker_status(channel, command, limit_ms, log_level, answer) != 0) {
    return exchange.error(-4, kNoCnvFrame);
  }
  return 0;
}

// For the commands whose one answer is a result byte. A bad answer and a refusal get the two codes
// after those of the plan.
int judge_result(const Exchange& exchange, const Exchange::Plan& plan, const char* refusal) {
  if (!exchange.answered(1, kHeadSize + 1)) return exchange.bad_answer(plan.send_code - 2);
  const uint8_t result = exchange.answer()[kHeadSize];
  return result == 0 ? 0 : exchange.error(plan.send_code - 3, format(refusal, result));
}

int copy_cust_backup(Exchange exchange, MakerCommand command, const std::string& name,
                     const char* refusal) {
  constexpr size_t kNameField = 32;
  constexpr Exchange::Plan kPlan{"Error sending CNV_write_cust_bck_req", -3, kFlashWorkMs};
  if (name.empty() || name.size() >= kNameField) {
    return exchange.error(-2, "*** ERROR: fileName is NULL or too long! ***");
  }
  if (const int code = exchange.run(request(command).padded(bytes_of(name), kNameField), kPlan)) {
    return code;
  }
  return judge_result(exchange, kPlan, refusal);
}

}  // namespace

bool MakerAnswer::answers(MakerCommand command, size_t body_size) const {
  return bytes.size() >= kHeadSize + body_size && bytes[0] == kSubsystemVersion2 &&
         bytes[1] == kMakerSubsystem && MakerCommand{bytes[2]} == command;
}

bool MakerAnswer::is_bad_command() const { return u8_at(bytes, 0) == kDiagBadCommand; }

uint32_t MakerAnswer::status() const { return le32_at(bytes, kStatusField); }

uint16_t MakerAnswer::response_count() const { return le16_at(bytes, kResponseCountField); }

ByteSpan MakerAnswer::body() const { return slice(bytes, kHeadSize); }

int send_maker_request(Channel* channel, MakerCommand command, ByteSpan body) {
  return std::min(sendDiagFrame(channel, request(command).raw(body).bytes()), 0);
}

int receive_maker_answer(Channel* channel, uint32_t limit_ms, MakerAnswer& answer) {
  return std::min(getDiagFrame(channel, answer.bytes, limit_ms), 0);
}

int receive_maker_status(Channel* channel, MakerCommand command, uint32_t limit_ms, int log_level,
                         MakerAnswer& answer) {
  if (const int code = receive_maker_answer(channel, limit_ms, answer)) return code;
  const Exchange exchange(channel, "");
  if (!answer.answers(command)) return exchange.bad_answer(kForeignAnswer);
  exchange.log(log_level, format("pRsp->status: %d", static_cast<int>(answer.status())));
  exchange.log(log_level,
               format("pRsp->delayed_rsp_id: %d", le16_at(answer.bytes, kDelayedIdField)));
  exchange.log(log_level, format("pRsp->rsp_cnt: %d", answer.response_count()));
  return 0;
}

int DiagCnvBackup(Channel* channel, const std::string& name) {
  constexpr auto kCommand = MakerCommand::kCnvBackup;
  constexpr uint32_t kImmediateMs = 500;
  const Exchange exchange(channel, "DiagCnvBackup");
  MakerAnswer answer;
  if (const int code =
          start_cnv_request(channel, exchange, kCommand, name, kImmediateMs, 1, answer)) {
    return code;
  }
  if (receive_maker_status(channel, kCommand, kSlowAnswerMs, 1, answer) != 0) {
    return exchange.error(-5, kNoCnvFrame);
  }
  return 0;
}

int DiagCnvRestore(Channel* channel, const std::string& name) {
  constexpr auto kCommand = MakerCommand::kCnvRestore;
  const Exchange exchange(channel, "DiagCnvRestore");
  MakerAnswer answer;
  if (const int code =
          start_cnv_request(channel, exchange, kCommand, name, kSlowAnswerMs, 2, answer)) {
    return code;
  }
  const bool more_to_come = answer.response_count() == 0;
  if (more_to_come && receive_maker_status(channel, kCommand, kSlowAnswerMs, 2, answer) != 0) {
    return exchange.error(-5, kNoCnvFrame);
  }
  if (answer.status() == 0) return 0;
  return exchange.error(-6, format("ERROR: cnv restore refused - status: %u", answer.status()));
}

int DiagEraseCust(Channel* channel, uint8_t id) {
  constexpr Exchange::Plan kPlan{"Error sending CNV_erase_cust_req", -2, kFlashWorkMs};
  Exchange exchange(channel, "DiagEraseCust");
  if (const int code = exchange.run(request(MakerCommand::kEraseCustBackup).u8(id), kPlan)) {
    return code;
  }
  return judge_result(exchange, kPlan, "*** ERROR: erasing cust backup! (%d) ***");
}

int DiagReadCustBackup(Channel* channel, const std::string& name) {
  if (!channel) return kNoChannel;
  return copy_cust_backup({channel, "DiagReadCustBackup"}, MakerCommand::kReadCustBackup, name,
                          "*** ERROR: reading from backup ICO partition to modem fs! (%d) ***");
}

int DiagWriteCustBackup(Channel* channel, const std::string& name) {
  if (!channel) return kNoChannel;
  return copy_cust_backup({channel, "DiagWriteCustBackup"}, MakerCommand::kWriteCustBackup, name,
                          "*** ERROR: wrinting cust backup into ICO partition! (%d) ***");
}

int DiagForceEfsRebuild(Channel* channel, uint8_t switch_index) {
  constexpr Exchange::Plan kPlan{"Error sending CNV_force_efs_rebuild_req", -2, 5000};
  Exchange exchange(channel, "DiagForceEfsRebuild");
  if (const int code =
          exchange.run(request(MakerCommand::kForceEfsRebuild).u8(switch_index), kPlan)) {
    return code;
  }
  if (exchange.answer_code() == kDiagBadCommand) {
    return exchange.warning(-4, "*** WARNING: bad command! ***");
  }
  return judge_result(exchange, kPlan, "*** ERROR: forcing EFS rebuild! (%d) ***");
}

}  // namespace wzk
