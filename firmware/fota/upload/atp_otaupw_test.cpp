// #OTAUPW on the module's clock: the escape after the pause, the idle time-out and the
// acknowledgements. tests/system/test_fota.py applies an uploaded package.

#include "fota/upload/atp_otaupw.h"

#include <string>
#include <vector>

#include "atp/hooks/testing.h"
#include "fota/flash/kvax_fota_base.h"
#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "support/host_port.h"

namespace {

using testing::EndsWith;

constexpr uint32_t kPauseMs = 1500;  // Longer than the escape guard.
constexpr uint32_t kIdleLimitMs = 30000;

std::string package_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

std::string partition_start(size_t size) {
  std::string bytes(size, '\0');
  EXPECT_TRUE(kvax_fota_base_partition_data_read(KVAX_FOTA_PARTITION_PACKAGE, 0,
                                                 reinterpret_cast<uint8_t*>(bytes.data()),
                                                 static_cast<uint32_t>(size)));
  return bytes;
}

class Otaupw : public testing::Test {
 protected:
  void SetUp() override {
    KVAX_ATP_HANDLE parser = atp::testing::start_parser();
    ASSERT_TRUE(atp_otaupw_register(parser, atp::start_module({}), atp::kAlwaysAvailable));
  }

  void begin(support::HostPort& host, const std::string& form = "") {
    host.send("AT#OTAUPW" + form + "\r");
    ASSERT_THAT(host.read_until("\r\nCONNECT\r\n"), EndsWith("\r\nCONNECT\r\n"));
  }

  // The answer, and that the port takes commands again.
  static std::string end(support::HostPort& host) {
    std::string answer = host.read_until("\r\n");
    answer += host.read_until("\r\n");
    host.send("AT\r");
    EXPECT_THAT(host.read_until("OK\r\n"), EndsWith("\r\nOK\r\n")) << "back in command mode";
    return answer;
  }

  support::HostPort uart_{"tty0"};
};

struct Escape {
  const char* name;
  std::vector<std::string> pieces;  // After the pause, each followed by another.
  const char* answer;
};

TEST_F(Otaupw, OnlyTheEscapeAfterThePauseEndsTheUpload) {
  const Escape kEscapes[] = {
      {"in one piece", {"+++"}, "OK"},
      {"in two pieces", {"+", "++"}, "OK"},
      {"in three pieces", {"+", "+", "+"}, "OK"},
      {"more data", {"more"}, "ERROR"},
      {"too many", {"++++"}, "ERROR"},
      {"too many in pieces", {"++", "++"}, "ERROR"},
      {"plus and data", {"+x"}, "ERROR"},
  };
  for (const Escape& escape : kEscapes) {
    SCOPED_TRACE(escape.name);
    const std::string package = package_bytes(5000);
    begin(uart_);
    uart_.send(package);
    kvax::sleep_ms(kPauseMs);
    for (const std::string& piece : escape.pieces) {
      uart_.send(piece);
      kvax::sleep_ms(kPauseMs / 3);
    }
    const std::string answer = end(uart_);
    EXPECT_EQ(answer, "\r\n" + std::string(escape.answer) + "\r\n");
    // The last page is written whole only when the upload ends well.
    if (answer == "\r\nOK\r\n") {
      EXPECT_EQ(partition_start(package.size()), package);
    }
  }
}

// A "+++" without the pause in front of it belongs to the package.
TEST_F(Otaupw, DataWithoutThePauseIsPackage) {
  const std::string first = package_bytes(3000);
  begin(uart_);
  uart_.send(first);
  kvax::sleep_ms(kPauseMs / 2);
  uart_.send("+++");
  kvax::sleep_ms(kPauseMs / 2);
  uart_.send(first);
  kvax::sleep_ms(kPauseMs);
  uart_.send("+++");
  EXPECT_EQ(end(uart_), "\r\nOK\r\n");
  EXPECT_EQ(partition_start(2 * first.size() + 3), first + "+++" + first);
}

TEST_F(Otaupw, AcknowledgesEvery4096BytesAcrossReads) {
  begin(uart_, "=1");
  for (size_t sent = 0; sent < 10000; sent += 1000) uart_.send(package_bytes(1000));
  EXPECT_EQ(uart_.read_until("##"), "##");
  kvax::sleep_ms(kPauseMs);
  uart_.send("+++");
  EXPECT_EQ(end(uart_), "\r\nOK\r\n");
}

TEST_F(Otaupw, SilenceEndsTheUploadWithAnError) {
  begin(uart_);
  kvax::sleep_ms(kIdleLimitMs - kPauseMs);
  EXPECT_EQ(uart_.take(), "");
  EXPECT_EQ(end(uart_), "\r\nERROR\r\n");

  // After data and the pause, the escape may never come, or never be finished.
  for (const char* escape : {"", "+"}) {
    begin(uart_);
    uart_.send(package_bytes(100));
    kvax::sleep_ms(kPauseMs);
    uart_.send(escape);
    EXPECT_EQ(end(uart_), "\r\nERROR\r\n") << escape;
  }
}

TEST_F(Otaupw, AFlashFailureEndsTheUploadWithAnError) {
  begin(uart_);
  support::control("fault flash 1");
  // One page, so that nothing is left over for the parser when the first write fails.
  uart_.send(package_bytes(2048));
  EXPECT_EQ(end(uart_), "\r\nERROR\r\n");
  EXPECT_TRUE(
      support::traced("write_with_plus_OTASector UART kvax_fota_atp_write_partition FALSE"));
}

// Whichever allocation fails, the command answers ERROR, gives the memory back and the port stays
// in command mode; the next try uploads.
TEST_F(Otaupw, AFailedAllocationAnswersErrorAndLeavesNothingBehind) {
  const size_t available = kvax::heap_usage().available;
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    ASSERT_LT(failing, 50) << "allocations never stop failing";
    support::control("fault allocation " + std::to_string(failing));
    uart_.send("AT#OTAUPW\r");
    uart_.read_until("\r\r\n");  // The echo, and the answer's line feed.
    const std::string answer = uart_.read_until("\r\n");
    if (support::control("fault allocation-pending") != "yes") {
      EXPECT_EQ(answer, "ERROR\r\n");
      EXPECT_EQ(kvax::heap_usage().available, available);
      uart_.send("AT\r");
      ASSERT_THAT(uart_.read_until("OK\r\n"), EndsWith("\r\nOK\r\n"));
      continue;
    }
    support::control("fault allocation 0");
    ASSERT_EQ(answer, "CONNECT\r\n");
    uart_.send(package_bytes(100));
    kvax::sleep_ms(kPauseMs);
    uart_.send("+++");
    EXPECT_EQ(end(uart_), "\r\nOK\r\n");
    break;
  }
  EXPECT_GT(support::trace_count("calloc ERROR"), 0U);
}

TEST_F(Otaupw, UploadsOverUsb) {
  support::HostPort usb("usb0");
  const std::string package = package_bytes(2048 * 3);
  begin(usb);
  usb.send(package);
  kvax::sleep_ms(kPauseMs);
  usb.send("+++");
  EXPECT_EQ(end(usb), "\r\nOK\r\n");
  EXPECT_EQ(partition_start(package.size()), package);
  EXPECT_TRUE(support::traced("b_isUSB = TRUE"));
}

}  // namespace
