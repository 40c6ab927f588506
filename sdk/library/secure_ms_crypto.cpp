// The secure_ms crypto family.
#include "kvax/secure_ms_crypto.h"

#include "library/arguments.h"
#include "library/call.h"
#include "records/secure_ms.h"

using namespace kvax::rm;
using namespace kvax::rm::secure_ms_crypto;

namespace {

using Buffer = KVAX_SECURE_MS_CRYPTO_BUFFER;

}  // namespace

int32_t kvax_secure_ms_crypto_alloc(uint16_t size, Buffer* buffer) {
  if (!buffer) return 0;
  const HandleValue value = new_handle_value();
  const int32_t result = call(kAlloc, {.buffer_size = size, .handle = value});
  *buffer = result == 1 ? from_word<Buffer>(value) : nullptr;
  return result;
}

int32_t kvax_secure_ms_crypto_free(Buffer buffer) { return send(kFree, buffer); }

int32_t kvax_secure_ms_crypto_add_data(const void* data, uint32_t length, Buffer buffer,
                                       uint32_t offset) {
  return send(kAddData, data, length, buffer, offset);
}

int32_t kvax_secure_ms_crypto_add_key(const void* blob, uint32_t length, Buffer buffer,
                                      uint32_t offset) {
  return send(kAddKey, blob, length, buffer, offset);
}

int32_t kvax_secure_ms_crypto_add_item(KVAX_SECURE_MS_HANDLE item, Buffer buffer, uint32_t offset) {
  return send(kAddItem, item, buffer, offset);
}

int32_t kvax_secure_ms_crypto_md(uint32_t type, Buffer in, uint32_t in_offset, uint32_t length,
                                 Buffer out, uint32_t out_offset) {
  return send(kMd, type, in, in_offset, length, out, out_offset);
}

int32_t kvax_secure_ms_crypto_final(KVAX_CRYPTO_HANDLE ctx, Buffer out, uint32_t out_offset) {
  return send(kFinal, ctx, out, out_offset);
}

int32_t kvax_secure_ms_crypto_encrypt(Buffer in, uint32_t in_offset, uint32_t length,
                                      KVAX_CRYPTO_HANDLE ctx, const void* iv, Buffer out,
                                      uint32_t out_offset) {
  return send(kEncrypt, in, in_offset, length, ctx, iv, out, out_offset);
}

int32_t kvax_secure_ms_crypto_decrypt(Buffer in, uint32_t in_offset, uint32_t length,
                                      KVAX_CRYPTO_HANDLE ctx, const void* iv, Buffer out,
                                      uint32_t out_offset) {
  return send(kDecrypt, in, in_offset, length, ctx, iv, out, out_offset);
}

int32_t kvax_secure_ms_crypto_xor(Buffer in, uint32_t in_offset, uint32_t length, Buffer out,
                                  uint32_t out_offset) {
  return send(kXor, in, in_offset, length, out, out_offset);
}

int32_t kvax_secure_ms_crypto_rotate(Buffer buffer, uint32_t count) {
  return send(kRotate, buffer, count);
}

int32_t kvax_secure_ms_crypto_write(Buffer buffer, uint32_t offset, uint32_t length,
                                    KVAX_SECURE_MS_HANDLE item) {
  return send(kWrite, buffer, offset, length, item);
}

int32_t kvax_secure_ms_crypto_read(Buffer buffer, uint32_t offset, uint32_t length, void* output,
                                   uint32_t* output_length) {
  return send(kRead, buffer, offset, length, output, output_length);
}

int32_t kvax_secure_ms_crypto_find(Buffer buffer, const char* text, uint32_t* offset) {
  return send(kFind, buffer, offset, text);
}

int32_t kvax_secure_ms_crypto_import(KVAX_SECURE_MS_HANDLE item, KVAX_CRYPTO_HANDLE ctx,
                                     uint8_t kind) {
  return send(kImport, item, ctx, kind);
}

int32_t kvax_secure_ms_crypto_errno(Buffer buffer) { return send(kErrno, buffer); }
