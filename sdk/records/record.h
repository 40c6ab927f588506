// What the request, response and indication records of all families are made of. The firmware's
// handlers and the programs' library share every one of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kvax/rm.h"

namespace kvax::rm {

inline constexpr bool kOnTarget = sizeof(void*) == 4;

// Follows every record: its size on the target, then fields with their offsets there.
//
//   KVAX_RECORD(Get, 16, handle, 4, type, 8, text, 12);
//
// The size may leave out the padding at the end. On the host a record is as large as its type.
#define KVAX_RECORD(Type, target_size, ...)                                                   \
  constexpr uint16_t size_of(const Type*) {                                                   \
    return ::kvax::rm::kOnTarget ? target_size : sizeof(Type);                                \
  }                                                                                           \
  static_assert(!::kvax::rm::kOnTarget ||                                                     \
                (sizeof(Type) >= target_size && sizeof(Type) < target_size + alignof(Type))); \
  __VA_OPT__(KVAX_RESCAN(KVAX_OFFSETS(Type, __VA_ARGS__)))                                    \
  static_assert(offsetof(Type, size) == 0)

// One assertion for each pair. A macro cannot call itself, so the text is scanned repeatedly.
#define KVAX_OFFSETS(Type, field, offset, ...)                              \
  static_assert(!::kvax::rm::kOnTarget || offsetof(Type, field) == offset); \
  __VA_OPT__(KVAX_OFFSETS_AGAIN KVAX_PARENTHESES(Type, __VA_ARGS__))
#define KVAX_OFFSETS_AGAIN() KVAX_OFFSETS
#define KVAX_PARENTHESES ()
#define KVAX_RESCAN(...) KVAX_RESCAN_4(KVAX_RESCAN_4(KVAX_RESCAN_4(KVAX_RESCAN_4(__VA_ARGS__))))
#define KVAX_RESCAN_4(...) KVAX_RESCAN_1(KVAX_RESCAN_1(KVAX_RESCAN_1(KVAX_RESCAN_1(__VA_ARGS__))))
#define KVAX_RESCAN_1(...) __VA_ARGS__

using OwnerId = uint32_t;

// What a program calls one of its objects. The firmware pairs it with its own. Never 0.
using HandleValue = uintptr_t;

// Handles are pointers in some families and numbers in others.
template <typename Handle>
uintptr_t to_word(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<uintptr_t>(handle);
  } else {
    return static_cast<uintptr_t>(handle);
  }
}

template <typename Handle>
Handle from_word(uintptr_t word) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(word);
  } else {
    return static_cast<Handle>(word);
  }
}

// ---- Requests that many families have

struct HandleRequest {
  uint16_t size;
  HandleValue handle;
};
KVAX_RECORD(HandleRequest, 8, handle, 4);

// For a request that is not served, or of which nothing is read.
template <uint16_t Size>
struct BlankRequest {
  friend constexpr uint16_t size_of(const BlankRequest*) { return Size; }

  uint16_t size;
  std::array<uint8_t, Size - sizeof(uint16_t)> reserved;
};

// Of the families that stand for devices.
struct DeviceOpen {
  uint16_t size;
  HandleValue handle;
  uint32_t reserved;
  const char* path;
  int32_t flags;
  uintptr_t argument;
};
KVAX_RECORD(DeviceOpen, 24, handle, 4, path, 12, flags, 16, argument, 20);

template <typename Data>
struct DeviceTransfer {
  uint16_t size;
  HandleValue handle;
  uint32_t length;
  Data* data;
};
using DeviceRead = DeviceTransfer<void>;
using DeviceWrite = DeviceTransfer<const void>;
KVAX_RECORD(DeviceRead, 16, handle, 4, length, 8, data, 12);
KVAX_RECORD(DeviceWrite, 16, handle, 4, length, 8, data, 12);

// ---- Responses

template <typename Result, uint16_t Size = 16, size_t Offset = 4>
struct Response {
  friend constexpr uint16_t size_of(const Response*) {
    static_assert(!kOnTarget || (sizeof(Response) == Size && offsetof(Response, result) == Offset));
    return sizeof(Response);
  }

  struct None {};
  static constexpr size_t kSpare = Size - Offset - sizeof(Result);

  uint16_t size;
  alignas(Offset) alignas(Result) Result result;
  [[no_unique_address]] std::conditional_t<kSpare == 0, None, std::array<uint8_t, kSpare>> reserved;
};

using ByteResponse = Response<int8_t>;  // A KVAX_RESULT_E.
using WordResponse = Response<int32_t>;

// ---- Subfamilies

// One subfamily: its number and its two records.
//
//   inline constexpr Operation<KVAX_RM_FAMILY_INFO, Get> kGet{2};
template <KVAX_RM_FAMILY_E Family, typename RequestRecord, typename ResponseRecord = ByteResponse>
struct Operation {
  using Request = RequestRecord;
  using Response = ResponseRecord;
  using Result = decltype(Response::result);

  static constexpr KVAX_RM_FAMILY_E kFamily = Family;
  static constexpr uint16_t kRequestSize = size_of(static_cast<Request*>(nullptr));
  static constexpr uint16_t kResponseSize = size_of(static_cast<Response*>(nullptr));

  uint16_t subfamily;
};

// ---- Indications. Every one starts as a HandleRequest does; the subfamily is the event.

// Of timers and pins.
using ExpiryIndication = HandleRequest;

// Of the families that have a KVAX_IND_CALLBACK.
struct GeneralIndication {
  uint16_t size;
  HandleValue handle;
  uint8_t event;
  uint16_t response_size;
  void* response;
  OwnerId owner;
};
KVAX_RECORD(GeneralIndication, 20, handle, 4, event, 8, response_size, 10, response, 12, owner, 16);

}  // namespace kvax::rm
