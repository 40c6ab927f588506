// The secure_ms crypto family: buffers inside the secure world, which take objects of the crypto
// and secure_ms families too.
#include "kvax/secure_ms_crypto.h"
#include "kvax/secure_ms/storage.h"

#include "pondrix/families/families.h"
#include "records/secure_ms.h"

namespace pondrix {
namespace {

using namespace kvax::rm::secure_ms_crypto;
using Buffer = KVAX_SECURE_MS_CRYPTO_BUFFER;

struct Objects {
  Buffer buffer(size_t slot) const {
    return call.object_of<kvax_secure_ms_crypto_free>(request.at[slot]);
  }
  KVAX_SECURE_MS_HANDLE storage(size_t slot) const {
    return call.object_of<kvax_secure_ms_close>(request.at[slot], KVAX_RM_FAMILY_SECURE_MS);
  }
  KVAX_CRYPTO_HANDLE context(size_t slot) const {
    return call.object<KVAX_CRYPTO_HANDLE>(request.at[slot], KVAX_RM_FAMILY_CRYPTO);
  }
  template <typename T>
  T value(size_t slot) const {
    return from_word<T>(request.at[slot]);
  }

  Call& call;
  const Arguments& request;
};

template <typename Op, typename Handler>
constexpr Subfamily with_objects(Op operation, Handler) {
  return serve(operation, [](Call& call, Arguments& request) {
    return Handler{}(Objects{call, request});
  });
}

int32_t alloc(Call& call, Alloc& request) {
  const kvax::ScopedLock opening(call.owner->opening);
  Buffer buffer = nullptr;
  if (!kvax::secure_ms::alloc_for_program(request.buffer_size, &buffer)) return 0;
  return call.map<kvax_secure_ms_crypto_free>(request.handle, buffer) ? 1 : 0;
}

// The pair goes first, so that no other request finds a buffer that is being freed.
int32_t release(Call& call, Arguments& request) {
  const Buffer buffer = call.object_of<kvax_secure_ms_crypto_free>(request.at[0]);
  call.unmap(request.at[0]);
  return kvax_secure_ms_crypto_free(buffer);
}

// The fields of a cipher call: buffer, offset, length, context, IV, buffer, offset.
template <int32_t (*Cipher)(Buffer, uint32_t, uint32_t, KVAX_CRYPTO_HANDLE, const void*, Buffer,
                            uint32_t)>
int32_t cipher(const Objects& o) {
  return Cipher(o.buffer(0), o.value<uint32_t>(1), o.value<uint32_t>(2), o.context(3),
                o.value<const void*>(4), o.buffer(5), o.value<uint32_t>(6));
}

constexpr Subfamily kvax_secure_ms_crypto_dispatcher_req_priv[] = {
    serve<alloc>(kAlloc),
    with_objects(kAddData,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_add_data(o.value<const void*>(0),
                                                         o.value<uint32_t>(1), o.buffer(2),
                                                         o.value<uint32_t>(3));
                 }),
    with_objects(kAddKey,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_add_key(o.value<const void*>(0),
                                                        o.value<uint32_t>(1), o.buffer(2),
                                                        o.value<uint32_t>(3));
                 }),
    with_objects(kAddItem,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_add_item(o.storage(0), o.buffer(1),
                                                         o.value<uint32_t>(2));
                 }),
    with_objects(kMd,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_md(o.value<uint32_t>(0), o.buffer(1),
                                                   o.value<uint32_t>(2), o.value<uint32_t>(3),
                                                   o.buffer(4), o.value<uint32_t>(5));
                 }),
    with_objects(kFinal,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_final(o.context(0), o.buffer(1),
                                                      o.value<uint32_t>(2));
                 }),
    with_objects(kEncrypt,
                 [](const Objects& o) { return cipher<kvax_secure_ms_crypto_encrypt>(o); }),
    with_objects(kDecrypt,
                 [](const Objects& o) { return cipher<kvax_secure_ms_crypto_decrypt>(o); }),
    with_objects(kXor,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_xor(o.buffer(0), o.value<uint32_t>(1),
                                                    o.value<uint32_t>(2), o.buffer(3),
                                                    o.value<uint32_t>(4));
                 }),
    with_objects(kRotate,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_rotate(o.buffer(0), o.value<uint32_t>(1));
                 }),
    with_objects(kWrite,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_write(o.buffer(0), o.value<uint32_t>(1),
                                                      o.value<uint32_t>(2), o.storage(3));
                 }),
    with_objects(kRead,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_read(o.buffer(0), o.value<uint32_t>(1),
                                                     o.value<uint32_t>(2), o.value<void*>(3),
                                                     o.value<uint32_t*>(4));
                 }),
    serve<release>(kFree),
    with_objects(kImport,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_import(o.storage(0), o.context(1),
                                                       o.value<uint8_t>(2));
                 }),
    with_objects(kErrno, [](const Objects& o) { return kvax_secure_ms_crypto_errno(o.buffer(0)); }),
    with_objects(kFind,
                 [](const Objects& o) {
                   return kvax_secure_ms_crypto_find(o.buffer(0), o.value<const char*>(2),
                                                     o.value<uint32_t*>(1));
                 }),
};

}  // namespace

constexpr Family kSecureMsCryptoFamily{KVAX_RM_FAMILY_SECURE_MS_CRYPTO,
                                       kvax_secure_ms_crypto_dispatcher_req_priv,
                                       serve_call_on_support_task, true};

}  // namespace pondrix
