/*
 * Builds requests as byte strings and passes them to a loaded application, whose response comes
 * back as bytes to be picked apart by offset. Numbers travel as little-endian words. A request
 * starts with its command word; a response has its status at 4, its result at 8 and its outputs
 * from 12.
 */
#include "support/trezlet/client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace trezlet::testing {

using namespace platform::secure;

Data operator+(Data left, const Data& right) {
  for (const uint8_t byte : right) left.push_back(byte);
  return left;
}

Data text(std::string_view characters) { return {characters.begin(), characters.end()}; }

Data hex(std::string_view digits) {
  Data bytes((digits.size() + 1) / 2);
  // An odd digit count starts in the low half of the first byte, so "abc" becomes 0a bc.
  size_t position = digits.size() % 2;
  for (const char digit : digits) {
    uint8_t& byte = bytes[position++ / 2];
    // For letters of either case the low three bits run from 1 to 6, so adding 9 gives 10 to 15.
    byte = static_cast<uint8_t>(byte << 4 | (digit <= '9' ? digit - '0' : (digit & 7) + 9));
  }
  return bytes;
}

std::string to_hex(const Data& bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (const uint8_t byte : bytes) digits += {kDigits[byte >> 4], kDigits[byte & 15]};
  return digits;
}

Data part(const Data& bytes, size_t offset, size_t size) {
  // Clamping the offset first keeps the subtraction below from wrapping; an offset past the end
  // gives empty data.
  offset = std::min(offset, bytes.size());
  return {bytes.begin() + offset, bytes.begin() + offset + std::min(size, bytes.size() - offset)};
}

Data little_endian(uint64_t value, size_t size) {
  Data bytes;
  for (; size > 0; --size, value >>= 8) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

Data join(Fields fields) {
  Data bytes;
  for (const Field& field : fields) bytes.insert(bytes.end(), field.data.begin(), field.data.end());
  return bytes;
}

Data request(TzCmdId command, Fields fields) {
  return join({static_cast<size_t>(command), join(fields)});
}

Data element(size_t tag, const Field& value) {
  const size_t size = value.data.size();
  // The size field excludes the padding: 5 bytes of data are recorded as 5 and followed by 3
  // filler bytes, while 8 get none.
  return u16(tag) + u16(size) + value.data + Data((4 - size % 4) % 4, 0xCC);
}

int32_t Response::word(size_t offset) const {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | bytes.at(offset + i);
  return static_cast<int32_t>(value);
}

Data Response::output(size_t offset, size_t size) const {
  return ok() ? part(bytes, offset, size) : Data{};
}

void Client::restart(const DeviceKey& device_key) {
  // The old application is let go before the new one loads, so the two do not overlap.
  application.reset();
  application = Application::load_file(TREZLET_IMAGE, device_key);
  if (!application || application->open(kServiceUid, &service) != kObjectOk) {
    std::fputs("cannot start " TREZLET_IMAGE "\n", stderr);
    std::abort();
  }
}

Response Client::exchange(const Data& request, Data response) {
  uint32_t dispatch = 1;
  ObjectArg args[] = {{.buffer = {&dispatch, sizeof dispatch}},
                      {.buffer = {const_cast<uint8_t*>(request.data()), request.size()}},
                      {.buffer = {response.data(), response.size()}}};
  const int32_t returned = service.invoke(service.context, 0, args, object_counts(2, 1));
  return {returned, std::move(response)};
}

Response Client::call(TzCmdId command, Fields fields, size_t room) {
  return exchange(request(command, fields), Data(kResponseHeaderSize + room, kUntouched));
}

Response Client::run_program(const Data& program, size_t room) {
  return call(TzCmdId::SECURE_MS_ID, {program.size(), program}, 4 + room);
}

ContextId Client::create(TzCmdId command, Fields fields) {
  return static_cast<ContextId>(call(command, fields, 4).word(12));
}

std::string Client::drain_log() {
  const Response response = call(TzCmdId::GET_LOG_ID, {}, 2052);
  // The log's length sits behind 2048 bytes of text, at 12 + 2048 = 2060.
  const Data log = response.output(12, static_cast<size_t>(response.word(2060)));
  return {log.begin(), log.end()};
}

}  // namespace trezlet::testing
