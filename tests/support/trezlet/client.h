// Loads the built image and sends it commands, the way the firmware does.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/secure/loader.h"
#include "protocol.h"

namespace trezlet::testing {

using Data = std::vector<uint8_t>;
using platform::secure::Application;
using platform::secure::DeviceKey;

constexpr DeviceKey kDeviceKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// What a response holds before the command runs.
constexpr uint8_t kUntouched = 0xEE;

Data operator+(Data left, const Data& right);
Data text(std::string_view characters);
Data hex(std::string_view digits);
std::string to_hex(const Data& bytes);
Data part(const Data& bytes, size_t offset, size_t size = SIZE_MAX);
Data little_endian(uint64_t value, size_t size);
inline Data u8(size_t value) { return little_endian(value, 1); }
inline Data u16(size_t value) { return little_endian(value, 2); }
inline Data u32(size_t value) { return little_endian(value, 4); }

// A request's field: bytes as they are, or a number as a 32-bit word.
struct Field {
  Field(Data bytes) : data(std::move(bytes)) {}
  Field(size_t word) : data(u32(word)) {}
  Data data;
};
using Fields = std::initializer_list<Field>;

Data join(Fields fields);
Data request(TzCmdId command, Fields fields);
// One element of a SECURE_MS_ID program.
Data element(size_t tag, const Field& value);

struct Response {
  int32_t word(size_t offset) const;
  int32_t status() const { return word(4); }
  int32_t result() const { return word(8); }
  bool ok() const { return status() == 0 && result() == 1; }
  // The status and the result.
  std::pair<int, int> outcome() const { return {status(), result()}; }
  // Outputs from an offset on, or nothing after a failure.
  Data output(size_t offset = 12, size_t size = SIZE_MAX) const;

  int32_t returned;
  Data bytes;
};

class Client {
 public:
  Client() { restart(); }

  // Ends the program if the image does not load.
  void restart(const DeviceKey& device_key = kDeviceKey);
  Response exchange(const Data& request, Data response);
  // `room` is for the outputs, after the response's header.
  Response call(TzCmdId command, Fields fields, size_t room = 0);
  Response run_program(const Data& program, size_t room = 0);
  ContextId create(TzCmdId command, Fields fields = {});
  std::string drain_log();

  std::unique_ptr<Application> application;
  platform::secure::Object service{};
};

}  // namespace trezlet::testing
