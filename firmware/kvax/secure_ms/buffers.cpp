// Buffer slots inside the secure application, each held by a handle here. Every operation is one
// program of command 72; nothing of a slot's content passes through here unless it is read.
#include <algorithm>
#include <cstring>

#include "kvax/crypto/context.h"
#include "kvax/crypto/tee_cmd.h"
#include "kvax/secure_ms/item.h"
#include "kvax/secure_ms/storage.h"
#include "kvax/secure_ms_crypto.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_secure_ms_extend", KVAX_TRACE_MODULE_GENERAL);

struct KVAX_SECURE_MS_CRYPTO_BUFFER_S {
  uint16_t capacity;
  uint8_t slot;
  int32_t error;
  bool program;  // counted among the programs' buffers
};

namespace kvax::secure_ms {
namespace {

using crypto::SecureMsProgram;
using crypto::SecureMsTag;
using Buffer_ = KVAX_SECURE_MS_CRYPTO_BUFFER;

constexpr size_t kMostElementValue = UINT16_MAX;
constexpr size_t kAesIv = 16;
constexpr size_t kDesIv = 8;
constexpr uint8_t kEncrypt = 1;
constexpr uint8_t kDecrypt = 0;

int32_t alloc_error = 0;
// The buffers that programs hold, and the lock of that count.
size_t program_buffers = 0;
StaticMutex program_buffers_mutex;

int32_t refuse(Buffer_ buffer, int32_t error) {
  if (buffer) buffer->error = error;
  return 0;
}

// A range of `length` bytes from `offset` that lies inside the buffer.
bool fits(Buffer_ buffer, uint64_t offset, uint64_t length) {
  return offset + length <= buffer->capacity;
}

SecureMsProgram& select(SecureMsProgram& program, SecureMsTag tag, Buffer_ buffer,
                        uint32_t offset) {
  program.number(tag, buffer->slot, sizeof buffer->slot);
  const SecureMsTag at =
      tag == SecureMsTag::kInBfr ? SecureMsTag::kInOffset : SecureMsTag::kOutOffset;
  return program.number(at, offset);
}

// Runs the program and keeps its error word in each buffer involved.
int32_t run(const char* name, SecureMsProgram& program, std::initializer_list<Buffer_> buffers,
            util::MutableBytes answer = {}) {
  int32_t error = 0;
  const int8_t status = program.send(answer, &error);
  for (Buffer_ buffer : buffers) {
    if (buffer) buffer->error = error;
  }
  if (status != 1 || error != 0) {
    KVAX_TRACE_ERROR("Function: {%s} Result: [ FAIL ] - Error TZA: [%d] KVAX [%d] \n", name,
                     static_cast<int>(error), static_cast<int>(status));
    return 0;
  }
  return 1;
}

int32_t add_to_tee_bfr(SecureMsTag tag, const void* data, uint32_t length, Buffer_ buffer,
                       uint32_t offset) {
  if (!buffer) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  if (!data || length == 0 || length > kMostElementValue) {
    return refuse(buffer, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  }
  if (!fits(buffer, offset, length)) return refuse(buffer, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  SecureMsProgram program(nullptr, nullptr, 0);
  select(program, SecureMsTag::kOutBfr, buffer, offset)
      .add(tag, {static_cast<const uint8_t*>(data), length});
  return run("add_to_tee_bfr", program, {buffer});
}

int32_t perform_encdec(uint8_t direction, Buffer_ in, uint32_t in_offset, uint32_t length,
                       KVAX_CRYPTO_HANDLE ctx, const void* iv, Buffer_ out, uint32_t out_offset) {
  if (!in || !out || !ctx) {
    KVAX_TRACE_ERROR("perform_encdec KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM");
    refuse(in, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
    return refuse(out, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  }
  if (!fits(in, in_offset, length) || !fits(out, out_offset, length)) {
    KVAX_TRACE_ERROR("perform_encdec KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE");
    refuse(in, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
    return refuse(out, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  }
  size_t iv_size = 0;
  if (iv) {
    const uint32_t algorithm = kvax_crypto_get_algo(ctx);
    iv_size = algorithm == KVAX_CRYPTO_ALGO_AES   ? kAesIv
              : algorithm == KVAX_CRYPTO_ALGO_DES ? kDesIv
                                                  : 0;
    if (iv_size == 0) {
      refuse(in, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
      return refuse(out, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
    }
  }
  uint8_t iv_copy[kAesIv] = {};
  if (iv) std::memcpy(iv_copy, iv, iv_size);
  SecureMsProgram program(nullptr, ctx, 0);
  select(program, SecureMsTag::kInBfr, in, in_offset);
  select(program, SecureMsTag::kOutBfr, out, out_offset);
  if (iv) program.add(SecureMsTag::kAuxData, {iv_copy, iv_size});
  program.number(SecureMsTag::kDataLength, length).number(SecureMsTag::kBfrEncdec, direction, 1);
  const int32_t result = run("perform_encdec", program, {in, out});
  KVAX_TRACE_LOG("perform_encdec rc %d %d", static_cast<int>(result), static_cast<int>(out->error));
  return result;
}

}  // namespace
}  // namespace kvax::secure_ms

using namespace kvax::secure_ms;

int32_t kvax_secure_ms_crypto_alloc(uint16_t size, KVAX_SECURE_MS_CRYPTO_BUFFER* out) {
  if (!out) {
    alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM;
    return 0;
  }
  *out = nullptr;
  auto buffer = kvax::try_make_unique<KVAX_SECURE_MS_CRYPTO_BUFFER_S>();
  if (!buffer) {
    alloc_error = KVAX_SECURE_MS_ERRNO_NO_MEMORY;
    return 0;
  }
  uint8_t slot = 0;
  SecureMsProgram program(nullptr, nullptr, sizeof slot);
  program.number(SecureMsTag::kBfrAlloc, size, sizeof size);
  int32_t error = 0;
  if (program.send({&slot, sizeof slot}, &error) != 1 || error != 0) {
    alloc_error = error;
    KVAX_TRACE_ERROR("Function: {%s} Result: [ FAIL ] - Error TZA: [%d] \n",
                     "kvax_secure_ms_crypto_alloc", static_cast<int>(error));
    return 0;
  }
  *buffer = {size, slot, 0, false};
  *out = buffer.release();
  return 1;
}

namespace kvax::secure_ms {

int32_t alloc_for_program(uint16_t size, KVAX_SECURE_MS_CRYPTO_BUFFER* out) {
  const ScopedLock lock(program_buffers_mutex);
  if (out) *out = nullptr;
  if (program_buffers >= kProgramBuffers) {
    KVAX_TRACE_ERROR("Function: {%s} the programs hold %d buffers", "kvax_secure_ms_crypto_alloc",
                     static_cast<int>(program_buffers));
    alloc_error = KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE;
    return 0;
  }
  if (!kvax_secure_ms_crypto_alloc(size, out)) return 0;
  (*out)->program = true;
  ++program_buffers;
  return 1;
}

}  // namespace kvax::secure_ms

int32_t kvax_secure_ms_crypto_free(KVAX_SECURE_MS_CRYPTO_BUFFER buffer) {
  if (!buffer) {
    alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM;
    return 0;
  }
  SecureMsProgram program(nullptr, nullptr, 0);
  program.number(SecureMsTag::kBfrFree, buffer->slot, sizeof buffer->slot);
  int32_t error = 0;
  const int8_t status = program.send({}, &error);
  // The slot is gone unless the secure application said otherwise.
  if (error != 0) {
    buffer->error = error;
    return 0;
  }
  if (buffer->program) {
    const kvax::ScopedLock lock(program_buffers_mutex);
    --program_buffers;
  }
  kvax::HeapDeleter{}(buffer);
  return status == 1 ? 1 : 0;
}

int32_t kvax_secure_ms_crypto_add_data(const void* data, uint32_t length,
                                       KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset) {
  return add_to_tee_bfr(SecureMsTag::kBfrAddData, data, length, buffer, offset);
}

int32_t kvax_secure_ms_crypto_add_key(const void* blob, uint32_t length,
                                      KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset) {
  return add_to_tee_bfr(SecureMsTag::kBfrAddKey, blob, length, buffer, offset);
}

// Every item goes in as its image, so that the secure application knows key material for what
// it is and decrypts only what was stored encrypted.
int32_t kvax_secure_ms_crypto_add_item(KVAX_SECURE_MS_HANDLE item,
                                       KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset) {
  const kvax::ScopedLock lock(storage_lock());
  if (!buffer) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  const util::Bytes image = item_image(item);
  const auto header = read_header(image);
  if (!header) return refuse(buffer, KVAX_SECURE_MS_ERRNO_BAD_HANDLE);
  if (!fits(buffer, offset, header->length))
    return refuse(buffer, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  kvax::Buffer copy;
  if (!copy.assign(image)) return refuse(buffer, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  SecureMsProgram program(storage_key(), nullptr, 0);
  select(program, SecureMsTag::kOutBfr, buffer, offset).add(SecureMsTag::kBfrAddItem, copy.span());
  return run("add_to_tee_bfr", program, {buffer});
}

int32_t kvax_secure_ms_crypto_md(uint32_t type, KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                 uint32_t length, KVAX_SECURE_MS_CRYPTO_BUFFER out,
                                 uint32_t out_offset) {
  if (!in || !out) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  if (!fits(in, in_offset, length) || out_offset >= out->capacity) {
    refuse(in, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
    return refuse(out, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  }
  SecureMsProgram program(nullptr, nullptr, 0);
  select(program, SecureMsTag::kInBfr, in, in_offset);
  select(program, SecureMsTag::kOutBfr, out, out_offset);
  program.number(SecureMsTag::kDataLength, length).number(SecureMsTag::kBfrMd, type);
  return run("kvax_secure_ms_crypto_md", program, {in, out});
}

int32_t kvax_secure_ms_crypto_final(KVAX_CRYPTO_HANDLE ctx, KVAX_SECURE_MS_CRYPTO_BUFFER out,
                                    uint32_t out_offset) {
  if (!out) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  if (!ctx) return refuse(out, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  SecureMsProgram program(nullptr, ctx, 0);
  select(program, SecureMsTag::kOutBfr, out, out_offset).number(SecureMsTag::kBfrFinal, 0, 1);
  return run("kvax_secure_ms_crypto_final", program, {out});
}

int32_t kvax_secure_ms_crypto_encrypt(KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                      uint32_t length, KVAX_CRYPTO_HANDLE ctx, const void* iv,
                                      KVAX_SECURE_MS_CRYPTO_BUFFER out, uint32_t out_offset) {
  return perform_encdec(kEncrypt, in, in_offset, length, ctx, iv, out, out_offset);
}

int32_t kvax_secure_ms_crypto_decrypt(KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                      uint32_t length, KVAX_CRYPTO_HANDLE ctx, const void* iv,
                                      KVAX_SECURE_MS_CRYPTO_BUFFER out, uint32_t out_offset) {
  return perform_encdec(kDecrypt, in, in_offset, length, ctx, iv, out, out_offset);
}

int32_t kvax_secure_ms_crypto_xor(KVAX_SECURE_MS_CRYPTO_BUFFER in, uint32_t in_offset,
                                  uint32_t length, KVAX_SECURE_MS_CRYPTO_BUFFER out,
                                  uint32_t out_offset) {
  if (!in || !out) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  if (!fits(in, in_offset, length) || !fits(out, out_offset, length)) {
    refuse(in, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
    return refuse(out, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  }
  SecureMsProgram program(nullptr, nullptr, 0);
  select(program, SecureMsTag::kInBfr, in, in_offset);
  select(program, SecureMsTag::kOutBfr, out, out_offset).number(SecureMsTag::kBfrXor, length);
  return run("kvax_secure_ms_crypto_xor", program, {in, out});
}

int32_t kvax_secure_ms_crypto_rotate(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t count) {
  if (!buffer) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  SecureMsProgram program(nullptr, nullptr, 0);
  program.number(SecureMsTag::kOutBfr, buffer->slot, 1).number(SecureMsTag::kBfrRotate, count);
  return run("kvax_secure_ms_crypto_rotate", program, {buffer});
}

int32_t kvax_secure_ms_crypto_write(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset,
                                    uint32_t length, KVAX_SECURE_MS_HANDLE item) {
  const kvax::ScopedLock lock(storage_lock());
  if (!buffer) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  if (!fits(buffer, offset, length)) {
    set_error(item, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
    return refuse(buffer, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  }
  uint8_t header[kHeaderSize];
  if (!prepare_item(item, length, header)) return refuse(buffer, error_of(item));
  kvax::Buffer image;
  if (!image.allocate(image_size(length))) return refuse(buffer, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
  SecureMsProgram program(storage_key(), nullptr, image.size());
  program.number(SecureMsTag::kInBfr, buffer->slot, 1)
      .number(SecureMsTag::kInOffset, offset)
      .add(SecureMsTag::kBfrWrite, header);
  if (!run("kvax_secure_ms_crypto_write", program, {buffer}, image.span())) {
    set_error(item, buffer->error);
    return 0;
  }
  install_item(item, std::move(image));
  return 1;
}

int32_t kvax_secure_ms_crypto_read(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, uint32_t offset,
                                   uint32_t length, void* output, uint32_t* output_length) {
  if (!buffer) return refuse(nullptr, alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  if (!output) {
    if (output_length) *output_length = buffer->capacity;
    return 1;
  }
  if (offset >= buffer->capacity) return refuse(buffer, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
  const uint32_t count = std::min<uint32_t>(length, buffer->capacity - offset);
  SecureMsProgram program(nullptr, nullptr, count);
  if (offset != 0) program.number(SecureMsTag::kInOffset, offset);
  program.number(SecureMsTag::kBfrRead, buffer->slot, 1);
  if (!run("kvax_secure_ms_crypto_read", program, {buffer},
           {static_cast<uint8_t*>(output), count})) {
    return 0;
  }
  if (output_length) *output_length = count;
  return 1;
}

int32_t kvax_secure_ms_crypto_find(KVAX_SECURE_MS_CRYPTO_BUFFER buffer, const char* text,
                                   uint32_t* offset) {
  if (!buffer || !text || !offset || *offset >= buffer->capacity) {
    alloc_error = KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM;
    return 0;
  }
  const size_t size = std::strlen(text) + 1;
  if (*offset + size > buffer->capacity) {
    *offset = 0;
    return 1;
  }
  uint8_t found[sizeof(uint32_t)] = {};
  SecureMsProgram program(nullptr, nullptr, sizeof found);
  select(program, SecureMsTag::kInBfr, buffer, *offset)
      .add(SecureMsTag::kBfrFind, {reinterpret_cast<const uint8_t*>(text), size});
  int32_t error = 0;
  if (program.send(found, &error) != 1 || error != 0) return 0;
  *offset = util::ByteReader(found).le32().value_or(0);
  return 1;
}

int32_t kvax_secure_ms_crypto_import(KVAX_SECURE_MS_HANDLE item, KVAX_CRYPTO_HANDLE ctx,
                                     uint8_t kind) {
  const kvax::ScopedLock lock(storage_lock());
  const util::Bytes image = item_image(item);
  if (image.empty()) {
    set_error(item, KVAX_SECURE_MS_ERRNO_BAD_HANDLE);
    return 0;
  }
  if (!ctx) {
    set_error(item, KVAX_SECURE_MS_ERRNO_ILLEGAL_PARAM);
    return 0;
  }
  kvax::Buffer copy;
  if (!copy.assign(image)) {
    set_error(item, KVAX_SECURE_MS_ERRNO_OUT_OF_SPACE);
    return 0;
  }
  SecureMsProgram program(storage_key(), ctx, 0);
  program.add(SecureMsTag::kAuxData, copy.span()).number(SecureMsTag::kCryptoImport, kind);
  int32_t error = 0;
  const int8_t status = program.send({}, &error);
  kvax::crypto::wipe(copy.span());
  set_error(item, error);
  return status == 1 && error == 0 ? 1 : 0;
}

int32_t kvax_secure_ms_crypto_errno(KVAX_SECURE_MS_CRYPTO_BUFFER buffer) {
  if (buffer) return buffer->error;
  return std::exchange(alloc_error, 0);
}
