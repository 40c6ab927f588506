// How the library turns a call into a request.
//
//   return call(kGet, {.handle = to_word(handle), .type = type, .text = text});
#pragma once

#include "library/listener.h"
#include "records/record.h"

namespace kvax::rm {

// Raises the request with a response of the caller's. False when the dispatcher refused it.
template <typename Op>
bool exchange(Op operation, typename Op::Request& request, typename Op::Response& response) {
  request.size = Op::kRequestSize;
  response.size = Op::kResponseSize;
  KVAX_RM_REQUEST record{.family = Op::kFamily,
                         .subfamily = operation.subfamily,
                         .request = &request,
                         .response = &response};
  return kvax_rm_request(&record) == KVAX_REQIND_HANDLED;
}

// An 8-bit result is a KVAX_RESULT_E.
template <typename Op>
using ResultOf = std::conditional_t<std::is_same_v<typename Op::Result, int8_t>, KVAX_RESULT_E,
                                    typename Op::Result>;

template <typename Op>
inline constexpr ResultOf<Op> kUsualFailure =
    static_cast<ResultOf<Op>>(std::is_same_v<typename Op::Result, int32_t> ? -1 : 0);

// Gives the firmware's result, or `failure` when there is none. Outputs are left in `request`.
template <typename Op>
ResultOf<Op> call(Op operation, typename Op::Request& request,
                  ResultOf<Op> failure = kUsualFailure<Op>) {
  typename Op::Response response{.result = static_cast<typename Op::Result>(failure)};
  if (!exchange(operation, request, response)) return failure;
  return static_cast<ResultOf<Op>>(response.result);
}

template <typename Op>
ResultOf<Op> call(Op operation, typename Op::Request&& request,
                  ResultOf<Op> failure = kUsualFailure<Op>) {
  return call(operation, request, failure);
}

// The init call of most families. The handle is set before the first event can arrive.
template <typename Op, typename Handle>
KVAX_RESULT_E init(Op operation, Handle* handle, const Listener& listener = {},
                   typename Op::Request request = {}) {
  if (!handle) return KVAX_BAD_ARGUMENT;
  request.handle = new_handle_value();
  *handle = from_word<Handle>(request.handle);
  const auto result = listen(request.handle, listener)
                          ? static_cast<KVAX_RESULT_E>(call(operation, request))
                          : KVAX_FAILURE;
  if (result != KVAX_SUCCESS) {
    stop_listening(request.handle);
    *handle = {};
  }
  return result;
}

template <typename Op, typename Handle>
KVAX_RESULT_E deinit(Op operation, Handle handle) {
  const auto result = static_cast<KVAX_RESULT_E>(call(operation, {.handle = to_word(handle)}));
  if (result == KVAX_SUCCESS) stop_listening(to_word(handle));
  return result;
}

// The open call of a device: a positive handle, or the firmware's negative result.
template <typename Op>
int32_t open_device(Op operation, typename Op::Request request) {
  request.handle = new_handle_value();
  const int32_t result = call(operation, request);
  return result < 0 ? result : from_word<int32_t>(request.handle);
}

template <typename Op>
int32_t close_device(Op operation, int32_t handle) {
  const int32_t result = call(operation, {.handle = to_word(handle)});
  if (result == 0) stop_listening(to_word(handle));
  return result;
}

}  // namespace kvax::rm
