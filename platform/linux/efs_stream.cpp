// The file system's buffered streams, over its descriptors.
#include <list>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/efs.h"

namespace platform::efs {

// The unwritten bytes were accepted by fwrite but have not reached the descriptor, so the
// descriptor's own position lags behind by that many. Whatever moves or reads the descriptor has
// to flush them first.
struct Stream {
  int descriptor;
  int flags;
  // Set by a read that came up short and cleared by fseek.
  bool at_end = false;
  std::vector<uint8_t> unwritten;
};

namespace {

constexpr size_t kBufferSize = 512;

// A list, because callers hold the addresses of its elements, which must not move as other streams
// open and close.
std::list<Stream> streams;

// Compares addresses without following the pointer, so a null or already closed stream is refused.
bool is_open(const Stream* stream) {
  for (const Stream& candidate : streams) {
    if (&candidate == stream) return true;
  }
  set_last_error(Error::kBadDescriptor);
  return false;
}

// Only the first letter and a '+' anywhere count: "rb+" gives kReadWrite, and the 'b' is ignored.
// The 'r' modes lack kCreate, so they need an existing file.
std::optional<int> flags_of(std::string_view mode) {
  const bool update = mode.find('+') != std::string_view::npos;
  const int writing = (update ? kReadWrite : kWriteOnly) | kCreate;
  if (mode.starts_with('r')) return update ? kReadWrite : kReadOnly;
  if (mode.starts_with('w')) return writing | kTruncate;
  if (mode.starts_with('a')) return writing | kAppend;
  set_last_error(Error::kInvalid);
  return std::nullopt;
}

// The size of a transfer; 0 for one that cannot be made.
size_t byte_count(const void* buffer, size_t item_size, size_t count) {
  if (item_size == 0 || count == 0) return 0;
  // Dividing avoids an overflowing product, and the bound keeps the size within the int32_t that
  // read and write return. With items of 4 bytes the largest count is 536870911.
  if (buffer && count <= INT32_MAX / item_size) return item_size * count;
  set_last_error(Error::kInvalid);
  return 0;
}

size_t write_through(const Stream& stream, const void* data, size_t size) {
  const int32_t count = write(stream.descriptor, data, size);
  return count < 0 ? 0 : static_cast<size_t>(count);
}

}  // namespace

Stream* fopen(const char* path, const char* mode) {
  const auto flags = flags_of(mode ? mode : "");
  const int descriptor = flags ? open(path, *flags) : -1;
  if (descriptor < 0) return nullptr;
  // Puts a write-only append stream at the end at once, so that ftell gives the file's length
  // before the first write.
  if ((*flags & kAppend) && (*flags & kAccessMask) == kWriteOnly) lseek(descriptor, 0, kFromEnd);
  return &streams.emplace_back(Stream{descriptor, *flags});
}

int fclose(Stream* stream) {
  if (!is_open(stream)) return -1;
  // The flush needs the descriptor open. Its result is kept until the end, so a failed flush still
  // closes and forgets the stream.
  const int flushed = fflush(stream);
  const int closed = close(stream->descriptor);
  streams.remove_if([stream](const Stream& candidate) { return &candidate == stream; });
  return flushed != 0 ? flushed : closed;
}

size_t fread(void* buffer, size_t item_size, size_t count, Stream* stream) {
  const size_t size = byte_count(buffer, item_size, count);
  // The flush lets the read see what was just written, and it also checks the stream.
  if (size == 0 || fflush(stream) != 0) return 0;
  const int32_t received = read(stream->descriptor, buffer, size);
  if (received < 0) return 0;
  // Asking for 10 bytes and getting 4 sets this; a read that ends exactly at the end of the file
  // does not.
  stream->at_end = static_cast<size_t>(received) < size;
  return static_cast<size_t>(received) / item_size;
}

size_t fwrite(const void* data, size_t item_size, size_t count, Stream* stream) {
  const size_t size = byte_count(data, item_size, count);
  if (size == 0 || !is_open(stream)) return 0;
  // With 500 bytes waiting, 20 more would pass 512, so the 500 go out first and the 20 are then
  // buffered.
  if (stream->unwritten.size() + size > kBufferSize && fflush(stream) != 0) return 0;
  // A large write finds the buffer already emptied above, which keeps the bytes in order. A
  // read-only stream bypasses the buffer, so a refusal shows in this call and not at a later
  // flush.
  if (size > kBufferSize || (stream->flags & kAccessMask) == kReadOnly) {
    return write_through(*stream, data, size) / item_size;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  stream->unwritten.insert(stream->unwritten.end(), bytes, bytes + size);
  return count;
}

int fseek(Stream* stream, int32_t offset, int whence) {
  if (fflush(stream) != 0 || lseek(stream->descriptor, offset, whence) < 0) return -1;
  stream->at_end = false;
  return 0;
}

int32_t ftell(Stream* stream) {
  if (!is_open(stream)) return -1;
  const auto pending = static_cast<int32_t>(stream->unwritten.size());
  // Waiting bytes of an append stream will land at the end of the file wherever the descriptor
  // stands, so the count starts from there.
  const bool appending = pending != 0 && (stream->flags & kAppend);
  const int32_t position = lseek(stream->descriptor, 0, appending ? kFromEnd : kFromCurrent);
  return position < 0 || position > INT32_MAX - pending ? -1 : position + pending;
}

int fflush(Stream* stream) {
  if (!is_open(stream)) return -1;
  const size_t size = stream->unwritten.size();
  const bool whole = size == 0 || write_through(*stream, stream->unwritten.data(), size) == size;
  // The buffer is emptied even when the write failed, so the failure is reported once and the
  // bytes are not tried again.
  stream->unwritten.clear();
  return whole ? 0 : -1;
}

// A stream that is not open counts as ended, which stops a loop that reads until the end.
int feof(Stream* stream) { return !is_open(stream) || stream->at_end; }

}  // namespace platform::efs
