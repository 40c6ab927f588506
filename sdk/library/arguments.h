// The crypto, secure_ms and secure_ms crypto families pass a call's arguments in order, one word
// each, from +4 on.
//
//   return send(kMdSetup, ctx, type);
#pragma once

#include "library/call.h"
#include "records/crypto.h"

namespace kvax::rm {

template <typename... Values>
crypto::Arguments arguments(Values... values) {
  static_assert(sizeof...(Values) <= crypto::kArgumentFields);
  crypto::Arguments request{};
  size_t i = 0;
  ((request.at[i++] = to_word(values)), ...);
  return request;
}

template <typename Op, typename... Values>
auto send(Op operation, Values... values) {
  crypto::Arguments request = arguments(values...);
  return call(operation, request);
}

}  // namespace kvax::rm
