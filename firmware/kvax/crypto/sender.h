// How every sender builds its command and judges the answer: the request and the response are
// cleared allocations of the kvax pool, words are little-endian, and outputs are read only from a
// command that was dispatched and succeeded.
//
//   Sender sender("crypto_md_update", TzCmd::kMdUpdate, 12 + length, kResponseHeader);
//   sender.request().le32(ctx->id).le32(length).bytes(data);
//   return sender.send();
#pragma once

#include "kvax/crypto/channel.h"
#include "kvax/os/heap.h"

namespace kvax::crypto {

class Sender {
 public:
  // The sizes include the command word and the response header.
  Sender(const char* name, TzCmd command, size_t request_size, size_t response_size);
  // Both buffers are wiped, since requests carry keys and responses secrets.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // The fields after the command word.
  util::ByteWriter& request() { return writer_; }
  // For outputs that must be preset before sending.
  util::MutableBytes response() { return response_.span(); }

  // False when the buffers could not be allocated; send() then gives 0.
  bool allocated() const { return !request_.empty(); }
  // 1 success, 0 failure, -1 a bad argument as the secure application saw it.
  int32_t send();
  // Why the last send() failed: the transport's error, or the status and result of the answer.
  int32_t transport_error() const { return transport_error_; }
  int32_t status() const { return status_; }
  int32_t answer() const { return answer_; }

  // What the command gave from `offset` on; empty unless send() gave 1.
  util::Bytes output(size_t offset = kResponseHeader, size_t size = SIZE_MAX) const;
  util::ByteReader reader(size_t offset = kResponseHeader) const {
    return util::ByteReader(output(offset));
  }

 private:
  const char* name_;
  Buffer request_;
  Buffer response_;
  util::ByteWriter writer_{{}};
  int32_t result_ = 0;
  int32_t transport_error_ = 0;
  int32_t status_ = 0;
  int32_t answer_ = 0;
};

// Overwrites memory that held a key or a secret, in a way that the compiler keeps.
void wipe(util::MutableBytes bytes);

// Whether two secrets are equal, in a time that tells nothing of where they differ.
bool same_secret(util::Bytes a, util::Bytes b);

inline util::Bytes bytes_of(const void* data, size_t size) {
  return {static_cast<const uint8_t*>(data), data ? size : 0};
}

}  // namespace kvax::crypto
