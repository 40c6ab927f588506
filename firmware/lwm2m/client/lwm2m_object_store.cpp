// The two ready-made homes for values: the client's object store, and memory of the caller's.
#include "lwm2m/client/core.h"

namespace lwm2m {
namespace {

// The answer of a handler that has nothing to do when things are created and deleted.
Code agree_to(Operation operation) {
  switch (operation) {
    case Operation::kCreateInstance:
    case Operation::kCreateResource:
      return Code::kCreated;
    case Operation::kDeleteInstance:
    case Operation::kDeleteResource:
      return Code::kDeleted;
    default:
      return Code::kBadRequest;
  }
}

// Empty when the resource has no such element.
util::MutableBytes element_of(const Lwm2mResourceDefinition& resource, int32_t index) {
  const ResourceStorage& storage = resource.storage;
  if (index < 0 || index >= resource.instances.max) return {};
  void* element = nullptr;
  if (storage.elements) element = storage.elements[index];
  if (storage.base) element = static_cast<uint8_t*>(storage.base) + index * storage.stride;
  if (!element) return {};
  return {static_cast<uint8_t*>(element), storage.element_size};
}

template <typename T>
Code store_as(util::MutableBytes element, T number) {
  const util::Bytes bytes = ValueView::of(number).bytes();
  std::copy(bytes.begin(), bytes.end(), element.begin());
  return Code::kChanged;
}

template <typename T>
Code store_if_in_range(util::MutableBytes element, int64_t integer) {
  return std::in_range<T>(integer) ? store_as(element, static_cast<T>(integer)) : Code::kBadRequest;
}

Code store_integer(util::MutableBytes element, std::optional<int64_t> integer) {
  if (!integer) return Code::kBadRequest;
  switch (element.size()) {
    case sizeof(int8_t):
      return store_if_in_range<int8_t>(element, *integer);
    case sizeof(int16_t):
      return store_if_in_range<int16_t>(element, *integer);
    case sizeof(int32_t):
      return store_if_in_range<int32_t>(element, *integer);
    case sizeof(int64_t):
      return store_as(element, *integer);
    default:
      return Code::kBadRequest;
  }
}

Code store_real(util::MutableBytes element, std::optional<double> real) {
  if (real && element.size() == sizeof(float)) return store_as(element, static_cast<float>(*real));
  if (real && element.size() == sizeof(double)) return store_as(element, *real);
  return Code::kBadRequest;
}

// Numbers arrive in whatever width their source uses, so they are converted and not copied.
Code store(util::MutableBytes element, ResourceType type, ValueView value) {
  if (type == ResourceType::kInteger || type == ResourceType::kTime ||
      type == ResourceType::kBoolean) {
    return store_integer(element, value.integer());
  }
  if (type == ResourceType::kFloat) return store_real(element, value.real());
  if (value.size() > element.size()) return Code::kBadRequest;
  util::ByteWriter(element).bytes(value.bytes()).fill(0, element.size() - value.size());
  return Code::kChanged;
}

}  // namespace

Code object_store_handler(const Call& call, Operation operation, ValueView in, Value& out) {
  Lwm2mCoreContext& core = Lwm2mClient_GetCore(call.client);
  const Lwm2mTreeNode* stored = core.object_store.find(call.path);
  switch (operation) {
    case Operation::kReadValue:
      return out.set(stored ? stored->value.view()
                            : sensible_default(core.registry.resource(call.path)->type));
    case Operation::kWriteValue:
      if (stored && stored->value.view() == in) return Code::kOk;
      return core.object_store.set(call.path, in) ? Code::kChanged : Code::kInternalError;
    default:
      return agree_to(operation);
  }
}

Code storage_handler(const Call& call, Operation operation, ValueView in, Value& out) {
  if (operation != Operation::kReadValue && operation != Operation::kWriteValue) {
    return agree_to(operation);
  }
  const auto& resource = *Lwm2mClient_GetCore(call.client).registry.resource(call.path);
  const util::MutableBytes element = element_of(resource, call.path.resource_instance);
  if (element.empty()) return Code::kBadRequest;
  if (operation == Operation::kWriteValue) return store(element, resource.type, in);
  return resource.type == ResourceType::kString ? out.set_text(util::field_text(element))
                                                : out.set_bytes(element);
}

}  // namespace lwm2m
