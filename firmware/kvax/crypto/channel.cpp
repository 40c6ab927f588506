#include "kvax/crypto/channel.h"

#include <algorithm>
#include <string_view>

#include "kvax/os/heap.h"
#include "kvax/os/sync.h"
#include "kvax/trace/trace.h"
#include "platform/secure/channel.h"

KVAX_TRACE_SOURCE("kvax_crypto", KVAX_TRACE_MODULE_GENERAL);

namespace kvax::crypto {
namespace {

using platform::secure::Object;
using platform::secure::object_counts;
using platform::secure::ObjectArg;

constexpr const char* kImageDirectory = "/firmware/image";
constexpr const char* kImageName = "trezlet";
constexpr uint32_t kServiceId = 0x1000;
constexpr uint32_t kServiceOpCommand = 0;
// The first input of every command: the form of the exchange.
constexpr uint32_t kCommandForm = 1;
constexpr uint32_t kCommandCounts = object_counts(2, 1);

constexpr size_t kLogResponseSize = 2064;
constexpr size_t kLogTextSize = 2048;
constexpr size_t kLogLengthOffset = 2060;

struct Channel {
  platform::secure::AppHandle application = 0;
  uint32_t crypto_lib_init = 0;
  Object opener{};
  Object service{};
};

Channel channel;

bool is_open() { return channel.service.invoke != nullptr || channel.service.context != nullptr; }

int32_t invoke_service(const void* request, size_t request_size, void* response,
                       size_t response_size) {
  uint32_t form = kCommandForm;
  ObjectArg args[3];
  args[0].buffer = {&form, sizeof form};
  args[1].buffer = {const_cast<void*>(request), request_size};
  args[2].buffer = {response, response_size};
  return channel.service.invoke(channel.service.context, kServiceOpCommand, args, kCommandCounts);
}

// An object whose release failed is kept, so that a later shutdown can try again.
int32_t release(Object& object) {
  if (!object.invoke) return 0;
  const int32_t error =
      object.invoke(object.context, platform::secure::kObjectOpRelease, nullptr, 0);
  if (error == 0) object = {};
  return error;
}

// The log arrives as lines; each becomes one trace.
void trace_log(util::Bytes response) {
  util::ByteReader length_field(response.subspan(kLogLengthOffset));
  const uint32_t length = length_field.le32().value_or(0);
  KVAX_TRACE_LOG(" Function: {%s} LOG OUTPUT resp->log_len=%d\n", "send_cmd_to_tz",
                 static_cast<int>(length));
  if (length == 0) return;
  std::string_view text = util::field_text(response.subspan(kResponseHeader, kLogTextSize));
  size_t count = 0;
  bool any = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view piece = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (piece.empty()) continue;
    any = true;
    count += piece.size() + 1;
    KVAX_TRACE_DEBUG(" [%04d\\%04d] TZ_LOG:  %.*s", static_cast<int>(length),
                     static_cast<int>(count), static_cast<int>(piece.size()), piece.data());
  }
  if (!any) KVAX_TRACE_LOG(" TZ_LOG: Error in string LOG: token NULL \n");
}

void fetch_log() {
  KVAX_TRACE_DEBUG(" Function: {%s} -> LOG.Start\n", "send_cmd_to_tz");
  Buffer request;
  Buffer response;
  if (!request.allocate(sizeof(uint32_t))) {
    KVAX_TRACE_ERROR(
        " Function: {%s} -> LOG. Result: [FAIL]  Error: send_log_buf Memory allocation error \n",
        "send_cmd_to_tz");
    return;
  }
  if (!response.allocate(kLogResponseSize)) {
    KVAX_TRACE_ERROR(
        " Function: {%s} -> LOG. Result: [FAIL]  Error: rcv_log_buf Memory allocation error\n",
        "send_cmd_to_tz");
    return;
  }
  util::ByteWriter(request.span()).le32(static_cast<uint32_t>(TzCmd::kGetLog));
  const int32_t error =
      invoke_service(request.data(), request.size(), response.data(), response.size());
  if (error != 0) {
    kvax_crypto_log_send_error(error, "send_log");
    return;
  }
  trace_log(response.span());
}

}  // namespace

int32_t init_crypto_lib() {
  KVAX_TRACE_DEBUG(" Function : {%s} Start  crypto_lib_init=%d", "init_crypto_lib",
                   static_cast<int>(channel.crypto_lib_init));
  // A failed start is tried again by the next operation, so the flag counts only an open channel.
  if (channel.crypto_lib_init && is_open()) return 0;
  channel.crypto_lib_init = 1;
  KVAX_TRACE_LOG("[kvax_crypto] Function: %s : Start", "init_crypto_lib");
  // Nothing below waits, so no other task can come between the steps and start a second time.
  if (const int32_t error = platform::secure::qapi_QSEECom_start_app(
          &channel.application, kImageDirectory, kImageName, 0)) {
    KVAX_TRACE_ERROR(
        "Function : init_crypto_lib. Result [ FAIL ] Error: qapi_QSEECom_start_app FAILED  with  "
        "err %d",
        error);
    channel.crypto_lib_init = 0;
    return error;
  }
  KVAX_TRACE_DEBUG("Function : init_crypto_lib. qapi_QSEECom_start_app Result [ PASS ]");
  if (const int32_t error = platform::secure::qapi_QTEEInvoke_GetOpener(&channel.opener)) {
    KVAX_TRACE_ERROR(
        "Function : init_crypto_lib.  Result [ FAIL ] Error: qapi_QTEEInvoke_GetOpener  failed "
        "with err with %d",
        error);
    deinit_crypto_lib();
    return error;
  }
  KVAX_TRACE_DEBUG("Function : init_crypto_lib. qapi_QTEEInvoke_GetOpener Result [ PASS ]");
  uint32_t service_id = kServiceId;
  ObjectArg args[2];
  args[0].buffer = {&service_id, sizeof service_id};
  args[1].object = {};
  if (const int32_t error =
          channel.opener.invoke(channel.opener.context, platform::secure::kOpenerOpOpen, args,
                                object_counts(1, 0, 0, 1))) {
    KVAX_TRACE_ERROR(
        "Function : init_crypto_lib.  Result [ FAIL ] Error: qapi_IOpener_open  failed with err "
        "with %d",
        error);
    deinit_crypto_lib();
    return error;
  }
  channel.service = args[1].object;
  KVAX_TRACE_DEBUG("Function : init_crypto_lib. qapi_IOpener_open Result [ PASS ]");
  return 0;
}

int32_t deinit_crypto_lib() {
  KVAX_TRACE_LOG("[kvax_crypto] Function: %s : Start", "deinit_crypto_lib");
  if (const int32_t error = release(channel.service)) {
    KVAX_TRACE_ERROR(
        "Function : deinit_crypto_lib.  Result [ FAIL ] Error: ITrezlet_release  failed with err "
        "with %d",
        error);
    return error;
  }
  if (const int32_t error = release(channel.opener)) {
    KVAX_TRACE_ERROR(
        "Function : deinit_crypto_lib.  Result [ FAIL ] Error: qapi_IOpener_release  failed with "
        "err with %d",
        error);
    return error;
  }
  if (channel.application) platform::secure::QSEECom_shutdown_app(channel.application);
  channel = {};
  return 0;
}

int32_t send_cmd_to_tz(const void* request, size_t request_size, void* response,
                       size_t response_size) {
  if (!is_open()) {
    if (const int32_t error = init_crypto_lib()) {
      KVAX_TRACE_ERROR(" Function: {%s} -> Impossible to open TZA: err %d  \n", "send_cmd_to_tz",
                       error);
      return error;
    }
  }
  const int32_t result = invoke_service(request, request_size, response, response_size);
  if (result != 0) {
    KVAX_TRACE_ERROR(" Function: {%s} -> LOG. Result: [FAIL] = %d \n", "send_cmd_to_tz", result);
  }
  fetch_log();
  return result;
}

void kvax_crypto_log_send_error(int32_t error, const char* name) {
  KVAX_TRACE_ERROR("Function: {%s} TZA call: [ FAIL ] - Error : [%d] \n", name,
                   static_cast<int>(error));
}

void kvax_crypto_log_tz_result(int32_t status, int32_t result, const char* name) {
  KVAX_TRACE_ERROR("Function: {%s} Result: [ FAIL ] - Error TZA: [%d] KVAX [%d] \n", name,
                   static_cast<int>(status), static_cast<int>(result));
}

}  // namespace kvax::crypto
