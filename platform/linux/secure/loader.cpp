#include "platform/secure/loader.h"

#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "environment.h"
#include "platform/secure/application.h"

namespace platform::secure {
namespace {

constexpr size_t kMostOfAKind = 15;

// A shared object loaded from a private copy of its bytes.
class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { unload(); }

  bool load(Bytes bytes) {
    // The descriptor stays open, since the dynamic linker tells images apart by their paths.
    file_ = memfd_create("secure-application", MFD_CLOEXEC);
    while (file_ >= 0 && !bytes.empty()) {
      const ssize_t written = write(file_, bytes.data(), bytes.size());
      if (written <= 0) return false;
      bytes = bytes.subspan(static_cast<size_t>(written));
    }
    const auto path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(file_);
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return library_ != nullptr;
  }

  void unload() {
    if (library_) dlclose(std::exchange(library_, nullptr));
    if (file_ >= 0) close(std::exchange(file_, -1));
  }

  template <typename T>
  bool find(const char* name, T*& out) const {
    out = reinterpret_cast<T*>(dlsym(library_, name));
    return out != nullptr;
  }

 private:
  int file_ = -1;
  void* library_ = nullptr;
};

MutableBytes bytes_of(const ObjectArg& arg) {
  return {static_cast<uint8_t*>(arg.buffer.data), arg.buffer.size};
}

int32_t check_buffers(std::span<const ObjectArg> args, size_t room) {
  for (const ObjectArg& arg : args) {
    if (!arg.buffer.data && arg.buffer.size != 0) return kObjectInvalid;
    if (arg.buffer.size > room) return kObjectTooLarge;
    room -= arg.buffer.size;
  }
  return kObjectOk;
}

// Copies of buffers, side by side in an area for the length of one invocation.
class Copies {
 public:
  Copies(std::span<const ObjectArg> originals, MutableBytes area, ObjectArg* copies)
      : originals_(originals), area_(area) {
    for (const ObjectArg& original : originals) {
      const MutableBytes bytes = bytes_of(original);
      uint8_t* copy = bytes.data() ? area.data() + used_ : nullptr;
      std::copy(bytes.begin(), bytes.end(), copy);
      (copies++)->buffer = {copy, bytes.size()};
      used_ += bytes.size();
    }
    ASAN_POISON_MEMORY_REGION(area_.data() + used_, area_.size() - used_);
  }

  ~Copies() {
    ASAN_UNPOISON_MEMORY_REGION(area_.data(), area_.size());
    wipe(area_.first(used_));
  }

  void copy_back() const {
    const uint8_t* copy = area_.data();
    for (const ObjectArg& original : originals_) {
      std::copy_n(copy, original.buffer.size, bytes_of(original).data());
      copy += original.buffer.size;
    }
  }

 private:
  std::span<const ObjectArg> originals_;
  MutableBytes area_;
  size_t used_ = 0;
};

}  // namespace

struct Application::State {
  // Stands in the normal world for one of the application's objects.
  struct Proxy {
    State* state;
    Object target;
    size_t references;
  };

  // Held while the application's code runs.
  class Entry {
   public:
    explicit Entry(State& state) : lock_(state.mutex) { current_environment = &state.environment; }
    ~Entry() { current_environment = nullptr; }

   private:
    std::lock_guard<std::mutex> lock_;
  };

  bool start(Bytes bytes);
  void stop();
  int32_t call(Object target, uint32_t op, ObjectArg* args, uint32_t counts);
  static int32_t invoke_proxy(void* context, uint32_t op, ObjectArg* args, uint32_t counts);

  std::mutex mutex;
  Environment environment;
  Image image;
  const char* name = nullptr;
  decltype(tz_module_open)* module_open = nullptr;
  decltype(tz_app_shutdown)* shutdown = nullptr;
  MutableBytes inputs;
  std::vector<uint8_t> outputs;
  std::list<Proxy> proxies;
};

bool Application::State::start(Bytes bytes) {
  const Entry entry(*this);
  decltype(tz_app_init)* init;
  const uint32_t* accept_size;
  uint8_t* accept_buffer;
  if (!image.load(bytes) || !image.find("TA_APP_NAME", name) ||
      !image.find("TA_ACCEPT_BUF_SIZE", accept_size) ||
      !image.find("ta_acceptBuf", accept_buffer) || !image.find("tz_app_init", init) ||
      !image.find("tz_module_open", module_open) || !image.find("tz_app_shutdown", shutdown)) {
    return false;
  }
  inputs = {accept_buffer, *accept_size};
  outputs.resize(inputs.size());
  init();
  return true;
}

void Application::State::stop() {
  const Entry entry(*this);
  for (Proxy& proxy : proxies) {
    while (proxy.references-- > 0) call(proxy.target, kObjectOpRelease, nullptr, 0);
  }
  shutdown();
  image.unload();
  wipe(environment.device_key);
}

int32_t Application::State::call(Object target, uint32_t op, ObjectArg* args, uint32_t counts) {
  // Objects cross the border only through the opener.
  if (counts > object_counts(kMostOfAKind, kMostOfAKind) || (counts != 0 && !args)) {
    return kObjectInvalid;
  }
  const std::span<const ObjectArg> in(args, counts & kMostOfAKind);
  const std::span<const ObjectArg> out(args + in.size(), counts >> 4);
  if (const int32_t error = check_buffers(in, inputs.size())) return error;
  if (const int32_t error = check_buffers(out, outputs.size())) return error;

  ObjectArg copies[2 * kMostOfAKind];
  const Copies input_copies(in, inputs, copies);
  const Copies output_copies(out, outputs, copies + in.size());
  const int32_t result = target.invoke(target.context, op, copies, counts);
  output_copies.copy_back();
  return result;
}

int32_t Application::State::invoke_proxy(void* context, uint32_t op, ObjectArg* args,
                                         uint32_t counts) {
  Proxy& proxy = *static_cast<Proxy*>(context);
  State& state = *proxy.state;
  const Entry entry(state);
  const int32_t result = state.call(proxy.target, op, args, counts);
  if (result != kObjectOk) return result;

  op &= kObjectOpMask;
  if (op == kObjectOpRetain) ++proxy.references;
  if (op == kObjectOpRelease && --proxy.references == 0) {
    state.proxies.remove_if([](const Proxy& each) { return each.references == 0; });
  }
  return kObjectOk;
}

std::unique_ptr<Application> Application::load(Bytes image, const DeviceKey& device_key) {
  auto state = std::make_unique<State>();
  state->environment.device_key = device_key;
  if (!state->start(image)) return nullptr;
  return std::unique_ptr<Application>(new Application(std::move(state)));
}

std::unique_ptr<Application> Application::load_file(const char* path, const DeviceKey& device_key) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> image;
  char chunk[4096];
  while (file.read(chunk, sizeof chunk), file.gcount() > 0) {
    image.insert(image.end(), chunk, chunk + file.gcount());
  }
  return load(image, device_key);
}

Application::Application(std::unique_ptr<State> state) : state_(std::move(state)) {}

Application::~Application() { state_->stop(); }

std::string_view Application::name() const { return state_->name; }

int32_t Application::open(uint32_t uid, Object* out) {
  const State::Entry entry(*state_);
  *out = {};
  Object target{};
  if (const int32_t error = state_->module_open(uid, nullptr, nullptr, &target)) return error;
  state_->proxies.push_back({state_.get(), target, 1});
  *out = {State::invoke_proxy, &state_->proxies.back()};
  return kObjectOk;
}

Object Application::opener() {
  const auto invoke = [](void* self, uint32_t op, ObjectArg* args, uint32_t counts) -> int32_t {
    op &= kObjectOpMask;
    if (op == kObjectOpRetain || op == kObjectOpRelease) return kObjectOk;
    uint32_t uid;
    if (op != kOpenerOpOpen || counts != object_counts(1, 0, 0, 1) || !args ||
        !args[0].buffer.data || args[0].buffer.size != sizeof uid) {
      return kObjectInvalid;
    }
    std::memcpy(&uid, args[0].buffer.data, sizeof uid);
    return static_cast<Application*>(self)->open(uid, &args[1].object);
  };
  return {invoke, this};
}

size_t Application::heap_blocks() const {
  const std::lock_guard lock(state_->mutex);
  return state_->environment.heap_blocks;
}

bool Application::fail_allocation(size_t n) {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->environment.allocations_until_failure, n) != 0;
}

}  // namespace platform::secure
