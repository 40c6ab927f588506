#include "installer/workers/operation.h"

#include "installer/diag/exchange.h"
#include "installer/module/state.h"

namespace wzk {

int step_code(Codes codes, int step, int cause) {
  constexpr int kStepUnit = 0x100;
  if (codes == Codes::kPlain) return -step;
  // A larger cause, which only the module can give, would pass for another step.
  const bool fits = cause > -kStepUnit && cause < kStepUnit;
  return with_cause(step * kStepUnit, fits ? cause : 0);
}

Operation::Operation(Session& session, Codes codes, int waiting_log_level)
    : session_(session), codes_(codes) {
  session.wait_for_port(waiting_log_level);
}

Operation& Operation::step(int number, const std::string& message, const Action& action) {
  if (!ok()) return *this;
  if (const int cause = action(session_.channel())) {
    if (!message.empty()) logError(message);
    result_ = step_code(codes_, number, cause);
  }
  return *this;
}

Operation& Operation::offline(int number) {
  return step(number, kModeChangeFailed, setOfflineMode);
}

Operation& Operation::unlock(int number) {
  return step(number, kUnlockFailed, [&](Channel* channel) {
    return DiagCheckSPC(channel, session_.settings.serviceProgrammingCode);
  });
}

Operation& Operation::pause(uint32_t milliseconds) {
  if (ok()) session_.host.pause(milliseconds);
  return *this;
}

Operation& Operation::reset(int number, Reset wanted) {
  if (wanted == Reset::kNo) return *this;
  return step(number, "", [&](Channel*) { return rebootModule(session_); });
}

Operation& Operation::unlink(int number, const char* message, Fs fs, const std::string& path) {
  return step(number, message, [&](Channel* channel) { return DiagUnlinkFile(channel, path, fs); });
}

Operation& Operation::with_file(int first, const TransferTexts& texts, Fs fs,
                                const std::string& path, int flags, const FileAction& transfer) {
  if (!ok()) return *this;
  int error = 0;
  const int handle = DiagOpenFile(session_.channel(), path, flags, fs, error);
  return with_open_file(first, texts, fs, handle, error, transfer);
}

Operation& Operation::with_open_file(int first, const TransferTexts& texts, Fs fs, int handle,
                                     int open_error, const FileAction& transfer) {
  if (handle < 0) {
    return step(first, texts.open, [&](Channel*) { return open_error != 0 ? open_error : handle; });
  }
  step(first + 1, texts.transfer, [&](Channel* channel) { return transfer(channel, handle); });
  // After a failed transfer too: the module has few handles, and keeps them until it reboots.
  const int closed = DiagCloseFile(session_.channel(), handle, fs);
  return step(first + 2, texts.close, [&](Channel*) { return closed; });
}

Operation& Operation::download(int first, const TransferTexts& texts, Fs fs,
                               const std::string& path, const std::string& pc_path) {
  return with_file(first, texts, fs, path, kOpenForReading, [&](Channel* channel, int handle) {
    return DiagReadFile(channel, handle, fs, pc_path);
  });
}

Operation& Operation::upload(int first, const TransferTexts& texts, Fs fs, const std::string& path,
                             ByteSpan data) {
  return with_file(first, texts, fs, path, kOpenForWriting, [&](Channel* channel, int handle) {
    return DiagWriteFile(channel, handle, fs, data);
  });
}

Operation& Operation::delayed_request(int first, const DelayedTexts& texts, MakerCommand command,
                                      const std::string& name, uint32_t& status) {
  MakerAnswer answer;
  const auto send = [&](Channel* channel) {
    return send_maker_request(channel, command, Packet().terminated(name).bytes());
  };
  const auto receive_within = [&](uint32_t limit_ms) {
    return [&answer, command, limit_ms](Channel* channel) {
      return receive_maker_status(channel, command, limit_ms, 2, answer);
    };
  };
  step(first, texts.send, send);
  step(first + 1, texts.first_answer, receive_within(kUsualAnswerMs));
  step(first + 2, texts.second_answer, receive_within(kSlowAnswerMs));
  status = answer.status();
  return *this;
}

int Operation::finish(int closed_log_level) {
  session_.close_port();
  logInfo("diag port closed", closed_log_level);
  return result_;
}

}  // namespace wzk
