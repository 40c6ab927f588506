#include "installer/diag/exchange.h"

namespace wzk {

int Exchange::run(const Packet& request, const Plan& plan) {
  if (!channel_) return kNoChannel;
  request_ = request.bytes();
  answer_.clear();
  if (sendDiagFrame(channel_, request_) < 0) return error(plan.send_code, plan.send_failure);
  if (getDiagFrame(channel_, answer_, plan.limit_ms) < 0) {
    return error(plan.send_code - 1, plan.receive_failure);
  }
  return 0;
}

bool Exchange::answered(size_t head_size, size_t size) const {
  return answer_.size() >= size &&
         text_of(answer_).starts_with(text_of(slice(request_, 0, head_size)));
}

void Exchange::log(int level, const std::string& text) const {
  if (channel_) channel_->port().log(level, tag_, text);
}

int Exchange::error(int code, const std::string& text) const {
  if (channel_) channel_->port().error(tag_, text);
  return code;
}

int Exchange::warning(int code, const std::string& text) const {
  if (channel_) channel_->port().warning(tag_, text);
  return code;
}

}  // namespace wzk
