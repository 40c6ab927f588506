/*
 * Gives handlers their view of one request and response, and writes the status and result fields
 * of the reply. fits() and has_blob() write the refusal themselves, so after false a handler has
 * nothing left to reply. The command id in front of the status is not touched here.
 */
#include "exchange.h"

#include "log.h"

namespace trezlet {
namespace {

constexpr size_t kStatusOffset = 4;
constexpr size_t kResultOffset = 8;

struct ContextRef : HeapObject {
  ContextId id;
};

}  // namespace

void write_status(MutableBytes response, Status status) {
  store_le(response.subspan(kStatusOffset, sizeof status), static_cast<uint32_t>(status));
}

bool Exchange::fits() {
  if (in.ok() && out.ok()) return true;
  refuse();
  return false;
}

void Exchange::refuse() {
  kvax_qsee_log(
      LogLevel::kError, "[TZA] Function: {%s} Cmd/rsp buffer lens insufficient - %x, %x, ERROR OUT",
      handler_, static_cast<unsigned>(request_.size()), static_cast<unsigned>(response_.size()));
  reply(Status::kTooShort, Result::kBadArgument);
}

bool Exchange::has_blob(size_t size) {
  // This comes first because a stated size of 100 with 20 bytes left makes take() yield an empty
  // span, which would otherwise be logged as a blob of length zero.
  if (!fits()) return false;
  if (size != 0) return true;
  kvax_qsee_log(LogLevel::kError, "[TZA] Function: {%s} Keyblob length is not valid", handler_);
  reply(Status::kTooShort, Result::kBadArgument);
  return false;
}

void Exchange::reply(Status status, Result result) {
  write_status(response_, status);
  store_le(response_.subspan(kResultOffset, sizeof result), static_cast<uint32_t>(result));
}

void Exchange::reply(Result result) {
  reply(result == Result::kOk ? Status::kOk : Status::kFailed, result);
}

void Exchange::release(Result (*operation)(ContextId)) {
  const auto context = make<ContextRef>();
  if (!context) return reply(Status::kNoMemory, Result::kFailed);
  context->id = in.u32();
  answer([&] { return operation(context->id); });
}

void Exchange::import_blob(Result (*operation)(ContextId, Bytes)) {
  // Each read moves the cursor, so the id, the length and the blob must be taken in this order.
  const ContextId id = in.u32();
  const Bytes blob = in.take(in.u32());
  if (has_blob(blob.size())) reply(operation(id, blob));
}

}  // namespace trezlet
