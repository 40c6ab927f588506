// What a family's handler file is written with: a table of subfamilies, each in one of a few
// shapes.
//
//   constexpr Subfamily kSubfamilies[] = {
//       init<kvax_net_init, kvax_net_deinit, post_event<KVAX_RM_FAMILY_NET>>(kInit),
//       deinit<kvax_net_deinit>(kDeinit),
//       on_handle<kvax_net_enable_ind, &EnableInd::which, &EnableInd::on>(kEnableInd),
//       plain<kvax_fs_rename, &Rename::from, &Rename::to>(kRename),
//       serve<configure>(kConf),
//       serve(kBer, [](Call& call, HandleRequest& request) { return ...; }),
//       unserved(kUnused),
//   };
#pragma once

#include <span>

#include "pondrix/rm/owner.h"

namespace pondrix {

struct Call;

struct Subfamily {
  uint16_t first;
  uint16_t last;
  uint16_t request_size;
  uint16_t response_size;
  int32_t (*handler)(Call&);  // Null when it is not served.
  bool takes_any_size = false;
};

// Runs the subfamily's handler: on the program's thread, or on TaskSuppReqInd.
int32_t serve_call(Call& call);
int32_t serve_call_on_support_task(Call& call);

struct Family {
  FamilyId id;
  std::span<const Subfamily> subfamilies;
  // Gets every request, so one of the family's own can trace it before it goes on to serve_call().
  int32_t (*dispatcher)(Call&) = serve_call;
  // The secure-world families serve a subfamily by its low 8 bits. One whose full number the table
  // has no sizes for is still served, and answered KVAX_REQIND_ERROR_TOO_LARGE.
  bool serves_low_byte = false;
};

namespace detail {

template <typename Result, typename First, typename... Rest>
First first_parameter(Result (*)(First, Rest...));
template <typename Result, typename First, typename... Rest>
First first_parameter(Result (*)(First, Rest..., ...));

}  // namespace detail

// The type of handle that a firmware call takes first.
template <auto Function>
using HandleOf = decltype(detail::first_parameter(Function));

template <auto Close>
void closer(Object object) {
  Close(from_word<HandleOf<Close>>(object));
}

// One request, with buffers of at least the firmware's sizes.
struct Call {
  FamilyId family() const { return static_cast<FamilyId>(record.family); }

  // The user context to give a service, from which an Event knows the program.
  void* context() const { return from_word<void*>(owner->id); }

  // The firmware's object behind a value. Null, or -1 for a number, when it is not in the map.
  template <typename Handle>
  Handle object(HandleValue value, std::optional<FamilyId> of = {}, Closer kind = nullptr) const {
    const auto found = kvax_rm_handle_get(*owner, of.value_or(family()), By::kValue, value, kind);
    return from_word<Handle>(found.value_or(std::is_pointer_v<Handle> ? 0 : UINTPTR_MAX));
  }
  // The same where a family has several kinds of object: only one that was mapped with Close.
  template <auto Close>
  HandleOf<Close> object_of(HandleValue value, std::optional<FamilyId> of = {}) const {
    return object<HandleOf<Close>>(value, of, closer<Close>);
  }

  // Close ends the object when its program stops, or right now when it cannot be mapped.
  template <auto Close>
  [[nodiscard]] bool map(HandleValue value, HandleOf<Close> made) const {
    if (kvax_rm_handle_put(*owner, family(), to_word(made), value, closer<Close>)) return true;
    Close(made);
    return false;
  }
  void unmap(HandleValue value) const { kvax_rm_handle_del(*owner, family(), By::kValue, value); }

  // How an open call ends. Gives the device's handle, or -1.
  template <auto Close>
  int32_t map_device(HandleValue value, int32_t device) const {
    return device == -1 || !map<Close>(value, device) ? -1 : device;
  }

  const KVAX_RM_REQUEST& record;
  const Subfamily& subfamily;
  Owner* owner;  // Null only while a program asks for its first.
  void* request;
  void* response;
  int32_t status = KVAX_REQIND_HANDLED;  // What the dispatcher answers; a handler may change it.
};

namespace detail {

template <typename Result, typename Value>
void store_result(Result& result, const Value& value) {
  result = static_cast<Result>(value);
}

template <typename Result, typename Value>
void store_result(Result& result, const std::optional<Value>& value) {
  if (value) store_result(result, *value);
}

template <typename Op, typename Handler>
int32_t run_handler(Call& call) {
  using Request = typename Op::Request;
  using Response = typename Op::Response;
  if (to_word(call.request) % alignof(Request) || to_word(call.response) % alignof(Response)) {
    return KVAX_REQIND_ERROR_INVALID_PARAMETER;
  }
  auto& request = *static_cast<Request*>(call.request);
  if constexpr (std::is_void_v<decltype(Handler{}(call, request))>) {
    Handler{}(call, request);
  } else {
    store_result(static_cast<Response*>(call.response)->result, Handler{}(call, request));
  }
  return call.status;
}

}  // namespace detail

// ---- The shapes

template <typename Op>
constexpr Subfamily unserved(Op operation) {
  return {operation.subfamily, operation.subfamily, Op::kRequestSize, Op::kResponseSize, nullptr};
}

// A lambda of (Call&, Request&). What it returns is the response's result; with void or an empty
// optional the response stays untouched.
template <typename Op, typename Handler>
constexpr Subfamily serve(Op operation, Handler) {
  Subfamily subfamily = unserved(operation);
  subfamily.handler = detail::run_handler<Op, Handler>;
  return subfamily;
}

// The same with a function.
template <auto Function, typename Op>
constexpr Subfamily serve(Op operation) {
  return serve(operation, [](Call& call, auto& request) { return Function(call, request); });
}

// Function(fields of the request...)
template <auto Function, auto... Fields, typename Op>
constexpr Subfamily plain(Op operation) {
  return serve(operation,
               [](Call&, [[maybe_unused]] auto& request) { return Function(request.*Fields...); });
}

// Function(the object behind the request's handle, fields of the request...)
template <auto Function, auto... Fields, typename Op>
constexpr Subfamily on_handle(Op operation) {
  return serve(operation, [](Call& call, auto& request) {
    return Function(call.object<HandleOf<Function>>(request.handle), request.*Fields...);
  });
}

// Init(&object, fields of the request..., Callback, context), or without the last two when there is
// no Callback. Success maps the object.
template <auto Init, auto Deinit, auto Callback = nullptr, auto... Fields, typename Op>
constexpr Subfamily init(Op operation) {
  return serve(operation, [](Call& call, auto& request) -> int32_t {
    const kvax::ScopedLock opening(call.owner->opening);
    HandleOf<Deinit> object{};
    int32_t result;
    if constexpr (std::is_null_pointer_v<decltype(Callback)>) {
      result = Init(&object, request.*Fields...);
    } else {
      result = Init(&object, request.*Fields..., Callback, call.context());
    }
    if (result != KVAX_SUCCESS) return result;
    return call.map<Deinit>(request.handle, object) ? KVAX_SUCCESS : KVAX_FAILURE;
  });
}

// Deinit(the object). The result Success unmaps it.
template <auto Deinit, int32_t Success = KVAX_SUCCESS, typename Op>
constexpr Subfamily deinit(Op operation) {
  return serve(operation, [](Call& call, auto& request) {
    const int32_t result = Deinit(call.object<HandleOf<Deinit>>(request.handle));
    if (result == Success) call.unmap(request.handle);
    return result;
  });
}

// Open(path, flags, argument) and Close(device), for a DeviceOpen and a HandleRequest.
template <auto Open, auto Close, typename Op>
constexpr Subfamily open_device(Op operation) {
  return serve(operation, [](Call& call, DeviceOpen& request) {
    if constexpr (std::is_invocable_v<decltype(Open), const char*, int32_t, uintptr_t>) {
      return call.map_device<Close>(request.handle,
                                    Open(request.path, request.flags, request.argument));
    } else {
      return call.map_device<Close>(request.handle, Open(request.path, request.flags));
    }
  });
}

template <auto Close, typename Op>
constexpr Subfamily close_device(Op operation) {
  return deinit<Close, 0>(operation);
}

}  // namespace pondrix
