#include "kvax/crypto/sender.h"

// The library's header leaves its C linkage to the includer.
extern "C" {
#include <mbedtls/constant_time.h>
}

#include <algorithm>

#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("crypto_utility", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::crypto {
namespace {

constexpr int32_t kSuccess = 1;

}  // namespace

void wipe(util::MutableBytes bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
  // The compiler must assume that the zeros are read, so it keeps the fill before a free.
  asm volatile("" : : "r"(bytes.data()) : "memory");
}

bool same_secret(util::Bytes a, util::Bytes b) {
  return a.size() == b.size() && mbedtls_ct_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sender::Sender(const char* name, TzCmd command, size_t request_size, size_t response_size)
    : name_(name) {
  KVAX_TRACE_LOG("[kvax_crypto] Function: %s : Start", name_);
  if (!request_.allocate(request_size) || !response_.allocate(response_size)) {
    KVAX_TRACE_ERROR("Function: %s. Result: [ FAIL ]  Error: Memory allocation error\n", name_);
    request_.reset();
    response_.reset();
    return;
  }
  writer_ = util::ByteWriter(request_.span());
  writer_.le32(static_cast<uint32_t>(command));
}

Sender::~Sender() {
  wipe(request_.span());
  wipe(response_.span());
  KVAX_TRACE_LOG("[kvax_crypto] Function: %s : End.  Result [%d] ", name_,
                 static_cast<int>(result_));
}

int32_t Sender::send() {
  result_ = transport_error_ = status_ = answer_ = 0;
  if (request_.empty() || !writer_.ok()) return result_;
  if (const int32_t error =
          send_cmd_to_tz(request_.data(), request_.size(), response_.data(), response_.size())) {
    transport_error_ = error;
    kvax_crypto_log_send_error(error, name_);
    return result_;
  }
  util::ByteReader header(response_.span().subspan(kStatusOffset));
  status_ = static_cast<int32_t>(header.le32().value_or(1));
  // Only the low byte of the result counts, as a signed byte whatever the processor's char.
  answer_ = static_cast<int8_t>(header.le32().value_or(0) & 0xFF);
  if (status_ != 0 || answer_ != kSuccess) kvax_crypto_log_tz_result(status_, answer_, name_);
  result_ = status_ != 0 ? 0 : answer_;
  return result_;
}

util::Bytes Sender::output(size_t offset, size_t size) const {
  if (result_ != kSuccess || offset > response_.size()) return {};
  return response_.span().subspan(offset, std::min(size, response_.size() - offset));
}

}  // namespace kvax::crypto
