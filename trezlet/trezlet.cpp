// The application's face to the secure environment: properties, lifecycle and service object.
#include <new>

#include "dispatcher.h"
#include "log.h"
#include "platform/secure/application.h"
#include "protocol.h"

using namespace trezlet;

namespace {

constexpr uint32_t kOpCommand = 0;
constexpr uint32_t kOpProbe = 1;
// The first argument of both operations.
constexpr uint32_t kMethodDispatch = 1;

struct CTrezlet {
  uint32_t references;
};

MutableBytes bytes_of(const ObjectArg& arg) {
  return {static_cast<uint8_t*>(arg.buffer.data), arg.buffer.size};
}

bool asks_for_dispatch(const ObjectArg& arg) {
  return arg.buffer.size == sizeof(uint32_t) && load_le(bytes_of(arg)) == kMethodDispatch;
}

int32_t CTrezlet_invoke(void* context, uint32_t op, ObjectArg* args, uint32_t counts) {
  auto* self = static_cast<CTrezlet*>(context);
  switch (op & kObjectOpMask) {
    case kObjectOpRetain:
      ++self->references;
      return kObjectOk;
    case kObjectOpRelease:
      if (--self->references == 0) qsee_free(self);
      return kObjectOk;
    case kOpCommand:
      if (counts != object_counts(2, 1) || !asks_for_dispatch(args[0])) return kObjectInvalid;
      return add_nums(bytes_of(args[1]), bytes_of(args[2]));
    case kOpProbe:
      if (counts != object_counts(1, 0) || !asks_for_dispatch(args[0])) return kObjectInvalid;
      return add_nums({}, {});
    default:
      return kObjectInvalid;
  }
}

int32_t CTrezlet_open(void*, void*, Object* out) {
  void* block = qsee_realloc(nullptr, sizeof(CTrezlet));
  if (!block) return kObjectNoMemory;
  *out = {CTrezlet_invoke, new (block) CTrezlet{.references = 1}};
  return kObjectOk;
}

void log_entry(const char* function) {
  kvax_qsee_log(LogLevel::kDebug, "[TZA] Function: {%s} [TZ] trezlet Func %s", function, function);
}

}  // namespace

const char TA_APP_NAME[] = "trezlet";
const char TA_METADATA[] = "m=x;n=trezlet;p=b:9aa408f709,40,82;s=1000";
const char ta_version[] = "1.0";
const char ta_description[] = "";
const uint32_t ta_multiSession = 1;
const char* const* const ta_customProperties = nullptr;
const uint32_t TA_CUSTOM_PROPERTIES_NUM = 0;
const uint32_t TA_ACCEPT_BUF_SIZE = 65536;
uint8_t ta_acceptBuf[TA_ACCEPT_BUF_SIZE];

void tz_app_init() { log_entry(__func__); }

// The command table is a constant, and so in place from the start.
void tz_app_register_cmd_handlers() {}

int32_t tz_module_open(uint32_t uid, void* first, void* second, Object* out) {
  log_entry(__func__);
  if (uid == kServiceUid) return CTrezlet_open(first, second, out);
  *out = {};
  return kObjectInvalid;
}

// Commands come only through the service object.
void tz_app_cmd_handler(void*, uint32_t, void*, uint32_t) { log_entry(__func__); }

// Contexts and slots are wiped when the image is unloaded.
void tz_app_shutdown() {}
