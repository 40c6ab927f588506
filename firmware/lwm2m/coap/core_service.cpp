// Sits between the CoAP engine and the client core. Requests come in through serve, which sorts
// them by method and Observe option, copies the target into bounded buffers, hands one record to
// the core and turns its answer back into a CoAP message. Replies and resets go the other way,
// from the engine to the core, with codes changed to the core's decimal form. The service keeps no
// state of its own besides the reference to the core, so what must outlast a call lives with the
// caller.
#define LWM2M_LOG_SOURCE "coap_binding"

#include "lwm2m/coap/core_service.h"

#include "lwm2m/common/log.h"

namespace lwm2m {
namespace {

constexpr uint32_t kObserveRegister = 0;
constexpr uint32_t kObserveDeregister = 1;
constexpr uint32_t kFirstObserveSequence = 1;

// A CoAP code byte holds the class above five bits of detail, while the core writes the same pair
// as a decimal number such as 205.
constexpr int kDetailBits = 5;
constexpr int kClassFactor = 100;

using RequestQuery = util::FixedText<127>;
using ReplyPath = util::FixedText<255>;

// By RequestType.
constexpr const char* kRequestTraces[] = {
    "Coap GET for %s",    "Coap PUT for %s",     "Coap POST for %s",
    "Coap DELETE for %s", "Coap OBSERVE for %s", "Coap CANCEL OBSERVE for %s",
};

// Division binds tighter than the shift, and the shift tighter than the OR: 205 gives 2 << 5 | 5 =
// 69, and 404 gives 4 << 5 | 4 = 132.
CoapCode to_coap(Code code) {
  return static_cast<CoapCode>(number(code) / kClassFactor << kDetailBits |
                               number(code) % kClassFactor);
}

// The inverse of to_coap: 69 gives 2 * 100 + 69 % 32 = 205. An empty message, code 0, stays 0.
Code from_coap(CoapCode code) {
  const int byte = static_cast<int>(code);
  return static_cast<Code>((byte >> kDetailBits) * kClassFactor + byte % (1 << kDetailBits));
}

bool is_known_method(CoapCode code) {
  return code == CoapCode::kGet || code == CoapCode::kPost || code == CoapCode::kPut ||
         code == CoapCode::kDelete;
}

// Nothing for a GET whose Observe is neither a registration nor a deregistration.
std::optional<RequestType> type_of(const CoapMessage& request) {
  if (request.code == CoapCode::kPost) return RequestType::kPost;
  if (request.code == CoapCode::kPut) return RequestType::kPut;
  if (request.code == CoapCode::kDelete) return RequestType::kDelete;
  // Only a GET is expected to get this far, because serve turns unknown methods away first.
  // Observe is therefore ignored on the other methods.
  if (!request.observe) return RequestType::kGet;
  if (request.observe == kObserveRegister) return RequestType::kObserve;
  if (request.observe == kObserveDeregister) return RequestType::kCancelObserve;
  return std::nullopt;
}

// A GET names the format it wants back in Accept; PUT and POST name the format of the payload they
// carry.
CoapMessage::Number format_of(const CoapMessage& request) {
  if (request.code == CoapCode::kDelete) return std::nullopt;
  return request.code == CoapCode::kGet ? request.accept : request.content_format;
}

// A missing format falls back to text, so serve also passes format_given to let the core tell this
// default from an explicit choice.
ContentType content_type_of(const CoapMessage& request) {
  if (request.code == CoapCode::kDelete) return ContentType::kNone;
  const auto format = format_of(request);
  return format ? ContentType{static_cast<uint16_t>(*format)} : ContentType::kText;
}

// False when one is too long: cut short, it would mean something else.
bool copy_target(const CoapMessage& request, RequestPath& path, RequestQuery& query) {
  // A path of "3/0" becomes "/3/0", and a missing one becomes "/". The '?' is added only when a
  // query follows.
  if (!path.append('/') || !path.append(request.uri_path.value_or(""))) return false;
  const std::string_view arguments = request.uri_query.value_or("");
  return arguments.empty() || (query.append('?') && query.append(arguments));
}

void fill_response(CoapMessage& response, RequestType type, const Response& answer,
                   const Value& payload) {
  response.code = to_coap(answer.code);
  // Observe in the response tells the server that the observation was accepted, so a failed one
  // must go out without it.
  if (type == RequestType::kObserve && succeeded(answer.code)) {
    response.observe = kFirstObserveSequence;
  }
  if (payload.empty()) return;
  // For a created instance the core's payload is its location, which travels in the options and
  // not as content.
  if (type == RequestType::kPost && answer.code == Code::kCreated) {
    response.set_location(payload.text());
  }
  if (answer.code == Code::kContent) {
    // The payload is set apart from the format because set_content returns early for kNone, and
    // the content must be sent even then.
    set_content(response, answer.content_type, {});
    response.payload = payload.bytes();
  }
}

}  // namespace

void set_content(CoapMessage& message, ContentType type, util::Bytes payload) {
  if (type == ContentType::kNone) return;
  message.content_format = static_cast<uint32_t>(number(type));
  message.payload = payload;
}

bool CoreService::serve(const Address& peer, const CoapMessage& request, CoapMessage& response,
                        Value& storage) {
  RequestPath path;
  RequestQuery query;
  // This must come before type_of, which would take an unknown method for a GET.
  if (!is_known_method(request.code)) {
    const std::string_view target = request.uri_path.value_or("");
    LWM2M_WARNING("COAP HandleRequest Undefined method %d requestContent %.*s",
                  static_cast<int>(request.code), static_cast<int>(target.size()), target.data());
    response.code = CoapCode::kMethodNotAllowed;
    return true;
  }
  const auto type = type_of(request);
  if (!type || !copy_target(request, path, query)) {
    response.code = CoapCode::kBadRequest;
    return true;
  }
  LWM2M_DEBUG(kRequestTraces[static_cast<size_t>(*type)], path.c_str());
  Response answer = core_.handle_request({.type = *type,
                                          .peer = peer,
                                          .path = path,
                                          .query = query,
                                          .token = request.token,
                                          .content_type = content_type_of(request),
                                          .format_given = format_of(request).has_value(),
                                          .payload = request.payload});
  LWM2M_DEBUG("Coap Response code %d", number(answer.code));
  // False makes the engine send nothing, though it still remembers the exchange. The refusals
  // above return true because their response must be sent.
  if (answer.code == Code::kNoResponse) return false;
  // The response's payload only points at these bytes, and the engine slices and serializes it
  // after this call returns. They must move to the caller's storage before fill_response takes the
  // view.
  storage = std::move(answer.payload);
  fill_response(response, *type, answer, storage);
  return true;
}

void CoreService::on_reply(const CoapTransaction& request, const CoapMessage& reply) {
  ReplyPath path(request.path);
  // A location in the reply, as for a newly created resource, replaces the path of the request:
  // "rd/5" reaches the core as "/rd/5". Otherwise the request's own path is passed on.
  if (reply.location_path) {
    path.assign("/");
    path.append(*reply.location_path);
  }
  core_.handle_reply({.tag = request.tag, .code = from_coap(reply.code), .path = path});
}

// The engine calls this for every reset, before it looks for an open request with the same mid. If
// it finds one, on_reply follows, so a false result here is only logged.
void CoreService::on_reset(const Address& peer, uint16_t mid) {
  LWM2M_INFO("RESET Observe by MID.");
  if (!core_.handle_reset(peer, mid)) LWM2M_INFO("RESET Observe by MID %d. Error", mid);
}

// With an address, the engine answers an SMS request there over UDP; with none, it leaves its
// current peer as it was.
std::optional<Address> CoreService::sms_reply_address(int32_t server_instance) {
  return core_.server_address(server_instance);
}

}  // namespace lwm2m
