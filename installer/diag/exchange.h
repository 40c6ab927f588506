// What all DIAG requests do alike: send, wait, look at the answer's head, log under their own name.
#pragma once

#include <string>

#include "installer/diag/frame.h"

namespace wzk {

constexpr uint8_t kDiagBadCommand = 0x13;
constexpr uint8_t kDiagSubsystem = 0x4B;
constexpr uint32_t kUsualAnswerMs = 2000;
constexpr uint32_t kSlowAnswerMs = 10000;
constexpr char kNoFrameText[] = "*** ERROR: cannot get frame from Diag port! ***";

class Exchange {
 public:
  struct Plan {
    const char* send_failure;
    // The code for a request that was not sent. That for a missing answer is the next one down.
    int send_code = -2;
    uint32_t limit_ms = kUsualAnswerMs;
    const char* receive_failure = kNoFrameText;
  };

  Exchange(Channel* channel, const char* tag) : channel_(channel), tag_(tag) {}

  // 0 once there is an answer; otherwise kNoChannel or one of the plan's two codes.
  int run(const Packet& request, const Plan& plan);

  ByteSpan answer() const { return answer_; }
  uint8_t answer_code() const { return u8_at(answer_, 0); }

  // True when the answer repeats the request's first `head_size` bytes and has at least `size`.
  bool answered(size_t head_size, size_t size) const;

  void log(int level, const std::string& text) const;
  // These log and hand the code back.
  int error(int code, const std::string& text) const;
  int warning(int code, const std::string& text) const;
  int bad_answer(int code) const { return error(code, "*** ERROR: bad answer! ***"); }

 private:
  Channel* channel_;
  const char* tag_;
  Bytes request_;
  Bytes answer_;
};

constexpr size_t kSubsystemHeadSize = 4;

inline Packet subsystem_request(uint8_t subsystem, uint16_t command) {
  return Packet().u8(kDiagSubsystem).u8(subsystem).le16(command);
}

}  // namespace wzk
