// What the owning classes of sync.h, queue.h, task.h and timer.h have in common.
//
// Each starts out empty, so a static one needs no OsHeap; create() makes its object, and reset() or
// the destructor deletes it. Calls on an empty one fail with KVAX_OS_BAD_POINTER.
//
//   if (!mutex_.create("NetMtx") || !queue_.create("NetQueue", kQueueLength)) return false;
#pragma once

#include <memory>
#include <type_traits>

#include "kvax/os.h"

namespace kvax {

// True for success; the code is there for traces and for telling failures apart.
class OsResult {
 public:
  constexpr OsResult(KVAX_OS_RESULT_E code) : code_(code) {}

  constexpr bool ok() const { return code_ == KVAX_OS_SUCCESS; }
  constexpr explicit operator bool() const { return ok(); }
  constexpr KVAX_OS_RESULT_E code() const { return code_; }

 private:
  KVAX_OS_RESULT_E code_;
};

// A type of its own, so that milliseconds cannot be passed for ticks: Ticks{50}, ms_to_ticks(500).
enum class Ticks : uint32_t {};

inline constexpr Ticks kNoWait{KVAX_OS_NO_WAIT};
inline constexpr Ticks kWaitForever{KVAX_OS_WAIT_FOREVER};

inline Ticks ms_to_ticks(uint32_t milliseconds) { return Ticks{kvax_os_ms2Ticks(milliseconds)}; }
constexpr uint32_t count_of(Ticks ticks) { return static_cast<uint32_t>(ticks); }

template <typename Object, auto Delete>
class Owner {
 public:
  explicit operator bool() const { return object_ != nullptr; }
  Object* handle() const { return object_.get(); }
  // Whoever still waits on the object gets KVAX_OS_DELETED.
  void reset() { object_.reset(); }

 protected:
  // Replaces the object with the one that `make` stores through its argument.
  template <typename Make>
  auto replace(Make make) {
    reset();
    Object* object = nullptr;
    const auto result = make(&object);
    object_.reset(object);
    return result;
  }

 private:
  struct Deleter {
    void operator()(Object* object) const { Delete(object); }
  };

  std::unique_ptr<Object, Deleter> object_;
};

namespace detail {

// Calls a member function of `context`, a function that takes it by reference, or a plain function.
template <auto Function, typename Context>
void call_with([[maybe_unused]] void* context) {
  if constexpr (std::is_void_v<Context>) {
    Function();
  } else if constexpr (std::is_member_function_pointer_v<decltype(Function)>) {
    (static_cast<Context*>(context)->*Function)();
  } else {
    Function(*static_cast<Context*>(context));
  }
}

}  // namespace detail
}  // namespace kvax
