#include "kvax/crypto/tee_cmd.h"

#include <algorithm>

#include "kvax/crypto/channel.h"
#include "kvax/crypto/context.h"
#include "kvax/os/heap.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("tee_cmd", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::crypto {
namespace {

constexpr size_t kAlignment = 32;
constexpr size_t kAlignmentRoom = 63;
constexpr size_t kPayloadOffset = 8;
constexpr size_t kResponseHeader72 = 16;
constexpr size_t kStatusAt = 4;
constexpr size_t kErrorAt = 8;
constexpr size_t kCapacityAt = 12;
constexpr size_t kElementHeader = 4;
constexpr int32_t kTransportFailed = -1;

// The response lies at the first multiple of 32 at or above the request's end.
size_t response_offset(size_t payload_length) {
  return (payload_length + kPayloadOffset + kAlignment - 1) / kAlignment * kAlignment;
}

size_t element_size(size_t value_size) {
  return (kElementHeader + value_size + sizeof(uint32_t) - 1) / sizeof(uint32_t) * sizeof(uint32_t);
}

uint32_t load_le32(const uint8_t* bytes) {
  return util::ByteReader({bytes, sizeof(uint32_t)}).le32().value_or(0);
}

}  // namespace

void* kvax_tee_aligned_alloc(size_t size) {
  auto* base = static_cast<uint8_t*>(kvax_os_malloc(size + kAlignmentRoom));
  if (!base) return nullptr;
  const size_t shift = kAlignment - reinterpret_cast<uintptr_t>(base) % kAlignment;
  base[shift - 1] = static_cast<uint8_t>(shift);
  return base + shift;
}

void kvax_tee_aligned_free(void* block) {
  if (!block) return;
  auto* aligned = static_cast<uint8_t*>(block);
  kvax_os_free(aligned - aligned[-1]);
}

uint8_t* kvax_tee_cmd_alloc(uint32_t command, uint32_t payload_length, uint32_t capacity) {
  const size_t response = response_offset(payload_length);
  auto* block =
      static_cast<uint8_t*>(kvax_tee_aligned_alloc(response + kResponseHeader72 + capacity));
  if (!block) return nullptr;
  util::ByteWriter({block, kPayloadOffset}).le32(command).le32(payload_length);
  util::ByteWriter({block + response, kResponseHeader72})
      .le32(command)
      .le32(0)
      .le32(0)
      .le32(capacity);
  return block + kPayloadOffset;
}

int8_t tee_send(uint8_t* payload, uint8_t* copy, int32_t* error) {
  if (!payload) {
    if (error) *error = kTransportFailed;
    return 0;
  }
  uint8_t* block = payload - kPayloadOffset;
  const size_t length = load_le32(block + sizeof(uint32_t));
  const size_t response = response_offset(length);
  const size_t capacity = load_le32(block + response + kCapacityAt);
  util::ByteWriter({block, sizeof(uint32_t)}).le32(static_cast<uint32_t>(TzCmd::kSecureMs));
  const int32_t transport = send_cmd_to_tz(block, length + kPayloadOffset, block + response,
                                           capacity + kResponseHeader72);
  int8_t status = 0;
  int32_t word = kTransportFailed;
  if (transport != 0) {
    kvax_crypto_log_send_error(transport, "tee_send");
  } else {
    status = static_cast<int8_t>(block[response + kStatusAt]);
    word = static_cast<int32_t>(load_le32(block + response + kErrorAt));
    const size_t answered = std::min<size_t>(load_le32(block + response + kCapacityAt), capacity);
    // A failed program leaves the caller's output as it was.
    if (copy && status == 1) std::copy_n(block + response + kResponseHeader72, answered, copy);
  }
  if (error) *error = word;
  if (status != 1 || word != 0) {
    KVAX_TRACE_ERROR("Function: %s  [ FAIL ] Error kvax [ %d ] tee_err %d \n", "tee_send",
                     static_cast<int>(status), static_cast<int>(word));
  }
  wipe({block, response + kResponseHeader72 + capacity});
  kvax_tee_aligned_free(block);
  return status;
}

SecureMsProgram::SecureMsProgram(const KVAX_CRYPTO_CTX* main, const KVAX_CRYPTO_CTX* secondary,
                                 size_t capacity)
    : capacity_(capacity) {
  if (main) number(SecureMsTag::kRetrieveMainCtx, main->id);
  if (secondary) number(SecureMsTag::kRetrieveSecondaryCtx, secondary->id);
}

SecureMsProgram& SecureMsProgram::add(SecureMsTag tag, util::Bytes value) {
  if (count_ == kMostElements || value.empty() || value.size() > UINT16_MAX) {
    overflowed_ = true;
    return *this;
  }
  elements_[count_++] = {tag, value, {}, false};
  return *this;
}

SecureMsProgram& SecureMsProgram::number(SecureMsTag tag, uint32_t value, size_t width) {
  if (count_ == kMostElements) {
    overflowed_ = true;
    return *this;
  }
  Element& element = elements_[count_++];
  element = {tag, {}, {}, true};
  util::ByteWriter(element.number).le(value, width);
  element.value = util::Bytes(element.number).first(width);
  return *this;
}

int8_t SecureMsProgram::send(util::MutableBytes answer, int32_t* error) {
  if (overflowed_) {
    if (error) *error = kTransportFailed;
    return 0;
  }
  size_t length = 0;
  for (size_t i = 0; i < count_; ++i) length += element_size(elements_[i].value.size());
  uint8_t* payload =
      kvax_tee_cmd_alloc(static_cast<uint32_t>(TzCmd::kSecureMs), static_cast<uint32_t>(length),
                         static_cast<uint32_t>(capacity_));
  if (!payload) {
    if (error) *error = kTransportFailed;
    return 0;
  }
  util::ByteWriter out({payload, length});
  for (size_t i = 0; i < count_; ++i) {
    const Element& element = elements_[i];
    const size_t size = element_size(element.value.size());
    out.le16(static_cast<uint16_t>(element.tag))
        .le16(static_cast<uint16_t>(element.value.size()))
        .bytes(element.value)
        .fill(0, size - kElementHeader - element.value.size());
  }
  // An answer shorter than the capacity takes only what fits.
  if (answer.size() >= capacity_) return tee_send(payload, answer.data(), error);
  Buffer whole;
  if (!whole.allocate(capacity_)) {
    tee_send(nullptr, nullptr, error);
    kvax_tee_aligned_free(payload - kPayloadOffset);
    return 0;
  }
  const int8_t status = tee_send(payload, answer.empty() ? nullptr : whole.data(), error);
  if (status == 1) std::copy_n(whole.data(), answer.size(), answer.data());
  wipe(whole.span());
  return status;
}

}  // namespace kvax::crypto
