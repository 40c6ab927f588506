// One command's request and response, as its handler sees them.
#pragma once

#include "bytes.h"
#include "protocol.h"

namespace trezlet {

// A handler first takes all its fields from `in` and the room for all its outputs from `out`. If
// any of them did not fit, the command is refused and its operation never runs.
class Exchange {
 public:
  // Both buffers are at least as long as their headers.
  Exchange(MutableBytes request, MutableBytes response, const char* handler)
      : in(request.subspan(kRequestHeaderSize)),
        out(response.subspan(kResponseHeaderSize)),
        request_(request),
        response_(response),
        handler_(handler) {}

  TzCmdId command() const { return TzCmdId{load_le(request_)}; }

  // Whether everything fitted. Refuses the command if not.
  bool fits();
  void refuse();
  // Whether the request has a key blob at all. Refuses the command if not.
  bool has_blob(size_t size);

  void reply(Status status, Result result);
  void reply(Result result);

  // Runs the operation, if everything fitted, and replies with its result.
  template <typename Operation>
  void answer(Operation operation) {
    if (fits()) reply(operation());
  }

  // For an operation that reports a size, which goes into `field` and starts as `capacity`.
  template <typename Operation>
  void answer_with_size(MutableBytes field, size_t capacity, Operation operation) {
    answer([&] {
      auto size = static_cast<uint32_t>(capacity);
      const Result result = operation(size);
      store_le(field, size);
      return result;
    });
  }

  // For an operation that makes a context; its id is the only output.
  template <typename Operation>
  void create(Operation operation) {
    answer_with_size(out.take(sizeof(ContextId)), kNoContext, operation);
  }

  // For an operation that releases the context whose id is the only field.
  void release(Result (*operation)(ContextId));
  // For an operation whose fields are a context id and a key blob with its length.
  void import_blob(Result (*operation)(ContextId, Bytes));

  Cursor<MutableBytes> in;
  Writer out;

 private:
  static constexpr ContextId kNoContext = 0xFFFFFFFF;

  MutableBytes request_;
  MutableBytes response_;
  const char* handler_;
};

void write_status(MutableBytes response, Status status);

}  // namespace trezlet
