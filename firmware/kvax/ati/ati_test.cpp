#include "kvax/ati.h"

#include <vector>

#include "atp/commands/file_commands.h"
#include "atp/hooks/testing.h"
#include "kvax/os/heap.h"
#include "kvax/os/task.h"
#include "simulator/modem/at_parser.h"
#include "support/host_port.h"

namespace {

using atp::testing::start_parser;
using support::eventually;
using testing::ElementsAre;

class Client {
 public:
  KVAX_RESULT_E open(int32_t instance) { return kvax_ati_init(&handle, instance, on_event, this); }
  KVAX_RESULT_E send(std::string_view text) const {
    return kvax_ati_send_cmd(handle, text.data(), text.size());
  }

  // A slow reader, in small pieces.
  std::string read_until(std::string_view end) const {
    std::string text;
    eventually([&] {
      char piece[100];
      text.append(piece, static_cast<size_t>(kvax_ati_rcv_resp(handle, piece, sizeof piece)));
      return text.ends_with(end);
    });
    return text;
  }

  KVAX_ATI_HANDLE handle = nullptr;
  std::vector<uint32_t> states;
  std::vector<uint16_t> pieces;

 private:
  static void on_event(void*, uint32_t event, uint32_t, void* data, void* context) {
    Client& self = *static_cast<Client*>(context);
    event == KVAX_ATI_EVT_RX_DATA ? self.pieces.push_back(*static_cast<uint16_t*>(data))
                                  : self.states.push_back(event);
  }
};

constexpr int kLineCount = 100;
std::string long_line(int number) { return std::to_string(number) + std::string(100, '.'); }

atp::Result answer_at_length(atp::Command command) {
  for (int number = 0; number < kLineCount; ++number) command.reply(long_line(number).c_str());
  return atp::kOk;
}

TEST(Ati, ReadsTenKilobytesFromALocalCommandAndFromTheModem) {
  start_parser();
  static constexpr atp::AtCommand kCommands[] = {{"#LOCAL", answer_at_length}};
  atp::start_module(kCommands);
  modem::at::add_command("#MODEM", [](modem::at::Command& command) {
    for (int number = 0; number < kLineCount; ++number) command.reply(long_line(number));
    return modem::at::kOk;
  });
  std::string answer = "\r\n";
  for (int number = 0; number < kLineCount; ++number) answer += long_line(number) + "\r\n";

  for (const std::string line : {"AT#LOCAL\r", "AT#MODEM\r"}) {
    Client client;
    ASSERT_EQ(client.open(KVAX_ATI_INSTANCE_4), KVAX_SUCCESS);
    ASSERT_EQ(client.send(line), KVAX_SUCCESS);
    kvax::sleep_ms(1000);
    EXPECT_EQ(client.read_until("OK\r\n"), line + answer + "\r\nOK\r\n");
    EXPECT_EQ(client.pieces.front(), line.size()) << "the echo is a piece of its own";
    EXPECT_THAT(client.states, ElementsAre(KVAX_ATI_EVT_RUNNING, KVAX_ATI_EVT_IDLE));
    EXPECT_EQ(kvax_ati_deinit(client.handle), KVAX_SUCCESS);
  }
}

TEST(Ati, TakesFiveIdentifiersEachOnceAndLeavesNothingBehind) {
  start_parser();
  const size_t available = kvax::heap_usage().available;
  Client client;
  for (const int32_t instance : {3, 4, -1}) EXPECT_EQ(client.open(instance), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_ati_init(&client.handle, 0, nullptr, nullptr), KVAX_BAD_ARGUMENT);
  platform::host::fail_allocation_at(2);
  EXPECT_EQ(client.open(0), KVAX_FAILURE);

  for (const int32_t instance : {0, 1, 2, 0xCA05, 0xBEEF, int32_t{static_cast<int16_t>(0xBEEF)}}) {
    ASSERT_EQ(client.open(instance), KVAX_SUCCESS) << instance;
    EXPECT_EQ(Client().open(instance), KVAX_FAILURE);
    EXPECT_EQ(client.send(std::string(4096, ' ')), KVAX_FAILURE);
    EXPECT_EQ(client.send(std::string(4095, ' ')), KVAX_SUCCESS);
    EXPECT_EQ(kvax_ati_deinit(client.handle), KVAX_SUCCESS);
    EXPECT_EQ(kvax_ati_deinit(client.handle), KVAX_BAD_ARGUMENT);
    EXPECT_EQ(client.send("AT\r"), KVAX_FAILURE);
  }
  EXPECT_EQ(kvax::heap_usage().available, available);
}

TEST(Ati, TheTwoPortVariantHasNoOtherInstances) {
  start_parser(13);
  Client client;
  for (const int32_t instance : {2, 0xCA05, 0xBEEF}) {
    EXPECT_EQ(client.open(instance), KVAX_BAD_ARGUMENT);
  }
  EXPECT_EQ(client.open(1), KVAX_SUCCESS);
}

TEST(Ati, BorrowsAHostPortsInstanceWithoutItsDevice) {
  support::HostPort host("tty0");
  KVAX_ATP_HANDLE parser = start_parser();
  atp_write_register(parser, atp::start_module({}), atp::kAlwaysAvailable);
  Client client;
  ASSERT_EQ(client.open(0), KVAX_SUCCESS);
  host.send("AT\r");
  kvax_atp_at_command_conf(parser, 0, "E0", 0, nullptr);
  client.send("AT#M2MWRITE=file,1\r");
  EXPECT_EQ(client.read_until("ERROR\r\n"), "\r\nERROR\r\n");
  kvax::sleep_ms(100);
  EXPECT_EQ(host.take(), "");

  EXPECT_EQ(kvax_ati_deinit(client.handle), KVAX_SUCCESS);
  host.send("AT#M2MWRITE=file,1\r");
  host.read_until(">>>\r\n");
  EXPECT_EQ(client.open(0), KVAX_FAILURE) << "during the upload";
  host.send("x");
  EXPECT_EQ(host.read_until("OK\r\n"), "\r\nOK\r\n");
}

TEST(Ati, GoingOnLineEndsTheCommandInTheSameEvent) {
  start_parser();
  modem::at::add_command("#DATA", [](modem::at::Command& command) {
    command.port.report(modem::at::State::kOnline);
    command.port.write("CONNECT\r\n");
    command.port.write("<" + command.port.read() + ">");
    command.port.report(modem::at::State::kCommand);
    return modem::at::kNoCarrier;
  });
  Client client;
  ASSERT_EQ(client.open(KVAX_ATI_INSTANCE_3), KVAX_SUCCESS);
  client.send("AT#DATA\r");
  client.read_until("CONNECT\r\n");
  client.send("raw");
  EXPECT_EQ(client.read_until("NO CARRIER\r\n"), "<raw>\r\nNO CARRIER\r\n");
  EXPECT_THAT(client.states,
              ElementsAre(KVAX_ATI_EVT_RUNNING, KVAX_ATI_EVT_ONLINE | KVAX_ATI_EVT_IDLE,
                          KVAX_ATI_EVT_CMD_MODE));
}

}  // namespace
