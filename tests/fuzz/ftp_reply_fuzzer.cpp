// A server's bytes on the control connection and on an ASCII data connection.
#include <cstdlib>
#include <cstring>

#include "kvax/ftpc/engine.h"
#include "support/module.h"

namespace {

using namespace kvax::ftpc;

void require(bool condition) {
  if (!condition) std::abort();
}

// A connection that holds the bytes and has seen the end of its stream.
kvax::UniquePtr<Connection> holding(util::Bytes bytes, Direction direction) {
  auto connection = kvax::try_make_unique<Connection>();
  require(connection && connection->buffer.allocate(kBufferSize));
  // Input beyond the buffer's size is dropped, so read_ascii has to apply the same limit when it
  // checks the total.
  const size_t size = std::min(bytes.size(), kBufferSize);
  std::memcpy(connection->buffer.data(), bytes.data(), size);
  connection->put = size;
  connection->ended = true;
  connection->direction = direction;
  return connection;
}

void read_replies(util::Bytes bytes) {
  const auto control = holding(bytes, Direction::kControl);
  // A full buffer holds kBufferSize bytes, so if each call takes at least one, the loop returns
  // before its bound. Reaching the end means that a call took nothing.
  for (size_t replies = 0; replies <= kBufferSize; ++replies) {
    const bool good = ftpc_read_resp('2', *control) == 1;
    // strnlen stays within the array even if the terminator is missing; the check below then
    // fails, as the size would equal kReplySize.
    const std::string_view reply(control->reply, strnlen(control->reply, kReplySize));
    require(reply.size() < kReplySize && control->get <= control->put);
    require(!good || reply.front() == '2');
    if (const auto passive = parse_passive(reply)) require(reply.find('(') != reply.npos);
    if (const auto path = quoted_path(reply)) require(path->size() < reply.size());
    parse_size(reply);
    if (control->get == control->put) return;
  }
  std::abort();  // Every reply takes at least one byte.
}

void read_ascii(util::Bytes bytes) {
  Connection control;
  auto data = holding(bytes, Direction::kRead);
  data->control = &control;
  // A small buffer makes longer lines come out in pieces, of at most 96 characters each, with room
  // left for the terminator.
  char line[97];
  size_t wire = 0;
  for (int32_t count; (count = ftpc_read(line, sizeof line, *data)) > 0;) {
    require(static_cast<size_t>(count) < sizeof line && line[count] == '\0');
    wire += static_cast<size_t>(count);
  }
  // Every buffered byte must be counted as transferred, but the text handed out may be shorter
  // than that, never longer.
  require(data->transferred == std::min(bytes.size(), kBufferSize) && wire <= data->transferred);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  support::run_in_module([bytes = util::Bytes(data, size)] {
    read_replies(bytes);
    read_ascii(bytes);
  });
  return 0;
}
