// The secure_ms family. Its calls reach the secure application, so they run on the support task.
#include "records/secure_ms.h"

#include "kvax/secure_ms.h"
#include "kvax/secure_ms/storage.h"
#include "pondrix/families/families.h"

namespace pondrix {
namespace {

using namespace kvax::rm::secure_ms;
using Handle = KVAX_SECURE_MS_HANDLE;

Handle handle_of(Call& call, const Arguments& request) {
  return call.object_of<kvax_secure_ms_close>(request.at[0]);
}

// A request comes from a customer program, which may not have the firmware's admin items.
int32_t open(Call& call, Open& request) {
  const kvax::ScopedLock opening(call.owner->opening);
  Handle handle = nullptr;
  if (!kvax::secure_ms::open_for_program(&handle, request.file, request.item, request.flags)) {
    return 0;
  }
  return call.map<kvax_secure_ms_close>(request.handle, handle) ? 1 : 0;
}

// The pair goes first, so that no other request finds a handle that is being closed.
int32_t close(Call& call, Arguments& request) {
  const Handle handle = handle_of(call, request);
  call.unmap(request.at[0]);
  return kvax_secure_ms_close(handle);
}

constexpr Subfamily kvax_secure_ms_dispatcher_req_priv[] = {
    serve<open>(kOpen),
    serve(kRead,
          [](Call& call, Arguments& request) {
            return kvax_secure_ms_read(
                handle_of(call, request), static_cast<uint32_t>(request.at[1]),
                from_word<void*>(request.at[2]), from_word<uint32_t*>(request.at[3]));
          }),
    serve(kWrite,
          [](Call& call, Arguments& request) {
            return kvax_secure_ms_write(handle_of(call, request),
                                        from_word<const void*>(request.at[1]),
                                        static_cast<uint32_t>(request.at[2]));
          }),
    serve(kCompare,
          [](Call& call, Arguments& request) {
            return kvax_secure_ms_compare(handle_of(call, request),
                                          from_word<const void*>(request.at[1]),
                                          static_cast<uint32_t>(request.at[2]));
          }),
    serve(kDelete,
          [](Call& call, Arguments& request) {
            return kvax_secure_ms_delete(handle_of(call, request));
          }),
    serve<close>(kClose),
    serve(kErrno,
          [](Call& call, Arguments& request) {
            return kvax_secure_ms_errno(handle_of(call, request));
          }),
    serve(kManage,
          [](Call&, Manage& request) {
            return kvax::secure_ms::manage_for_program(request.operation, request.level);
          }),
    serve(kRemoveFile,
          [](Call&, Arguments& request) {
            return kvax_secure_ms_remove_file(static_cast<int32_t>(request.at[0]));
          }),
    serve(kInit, [](Call&, Arguments&) { return kvax_secure_ms_init(); }),
};

}  // namespace

constexpr Family kSecureMsFamily{KVAX_RM_FAMILY_SECURE_MS, kvax_secure_ms_dispatcher_req_priv,
                                 serve_call_on_support_task, true};

}  // namespace pondrix
