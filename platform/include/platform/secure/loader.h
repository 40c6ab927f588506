// The normal world's side of the secure environment: loads a secure application and hands out its
// service objects.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "platform/secure/object.h"
#include "platform/secure/runtime.h"

#pragma GCC visibility push(default)
namespace platform::secure {

// Random for each device, and kept for its whole life: every key blob depends on it.
using DeviceKey = std::array<uint8_t, 16>;

// One running application, with state of its own even if the same image is loaded twice. Destroying
// it shuts the application down and ends every object that it handed out.
//
// The application never sees its caller's memory. Input buffers are copied in; output buffers are
// copied in and back out; the copies are wiped. An invocation whose inputs, or whose outputs, add
// up to more than the application's accept buffer gives kObjectTooLarge. Invocations run one at a
// time, and none of them waits for anything else.
class Application {
 public:
  // Null when the image is not a secure application.
  static std::unique_ptr<Application> load(Bytes image, const DeviceKey& device_key);
  static std::unique_ptr<Application> load_file(const char* path, const DeviceKey& device_key);
  ~Application();

  std::string_view name() const;

  // Opens a service. Returns the application's answer; `out` is zero unless that is kObjectOk.
  int32_t open(uint32_t uid, Object* out);
  // The same as an object, with kOpenerOpOpen. It lives as long as the application.
  Object opener();

  // Blocks in use on the application's secure heap.
  size_t heap_blocks() const;
  // Makes the n-th allocation from now fail, counting from 1; 0 calls that off. Returns whether an
  // earlier such failure was still to come.
  bool fail_allocation(size_t n);

 private:
  struct State;
  explicit Application(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace platform::secure
#pragma GCC visibility pop
