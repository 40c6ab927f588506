#include "atp/parser/parser.h"

#include "atp/parser/atptask.h"
#include "atp/parser/simple_at.h"
#include "atp/parser/testing.h"
#include "kvax/fs/file.h"
#include "kvax/os/testing.h"
#include "simulator/modem/at_parser.h"

namespace {

using atp::Command;
using atp::Result;
using atp::testing::Host;
using support::control;
using ::testing::EndsWith;

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kModel = "\r\nRK520C1-WW\r\n";

int number(Command command, size_t index) { return std::atoi(command.item(index).data()); }

Result say(Command command) {
  for (size_t i = 0; i < command.item_count(); ++i) command.reply(command.item(i).data());
  return atp::kOk;
}

// +END=KIND,CODE[,TEXT]
Result end_with(Command command) {
  kvax_atp_release(command.handle, command.instance, static_cast<int8_t>(number(command, 0)),
                   static_cast<int16_t>(number(command, 1)),
                   command.item_count() > 2 ? command.item(2).data() : nullptr);
  return atp::kPending;
}

Result list_lines(Command command) {
  for (int line = 0; line < number(command, 0); ++line) command.replyf("%098d", line);
  return atp::kOk;
}

Result prompt(Command command) {
  kvax_atp_change_input_mode(command.handle, command.instance, KVAX_ATP_INPUT_BINARY);
  return atp::kPending;
}

// Shows each raw byte, up to a full stop.
Result take_raw_byte(Command command) {
  char byte = 0;
  if (kvax_atp_rx(command.handle, command.instance, &byte, 1) != 1) return atp::kPending;
  kvax_atp_tx(command.handle, command.instance, &byte, 1);
  return byte == '.' ? atp::kOk : atp::kPending;
}

constexpr atp::AtCommand kCommands[] = {
    {"+SAY", say},
    {"+END", end_with},
    {"+LIST", list_lines},
    {"+HOLD", [](Command) { return atp::kPending; }, atp::kAlwaysAvailable | KVAX_ATP_HIDDEN},
    {"+RAW", prompt, atp::kAlwaysAvailable, take_raw_byte},
    {"+SIM", say, atp::kNeedsSim},
    {"+CGMM", [](Command command) { return command.forward(); }},
};

void release_at_once(void* handle, uint32_t, uint32_t, void* event, void* count) {
  ++*static_cast<int*>(count);
  kvax_atp_release(static_cast<KVAX_ATP_HANDLE>(handle),
                   static_cast<KVAX_ATP_CMD_EVENT*>(event)->instance, KVAX_ATP_RESULT_OK, 0,
                   nullptr);
}

class Parser : public testing::Test {
 protected:
  KVAX_RESULT_E release(uint16_t instance, int8_t result = KVAX_ATP_RESULT_OK) {
    return kvax_atp_release(handle_, instance, result, 0, nullptr);
  }
  void notice(const char* text, uint8_t mode = KVAX_ATP_UNSOLICITED_KEEP) {
    EXPECT_EQ(kvax_atp_unsolicited_instance(handle_, 0, text, mode), KVAX_SUCCESS);
  }

  KVAX_ATP_HANDLE handle_ = atp::testing::start_parser();
  atp::Module* module_ = atp::start_module(kCommands);
  Host host_{0};
  Host other_{1};
};

TEST_F(Parser, RunsALineHereUntilACommandIsNotOurs) {
  const std::pair<std::string, std::string> kCases[] = {
      {"AT", kOk},
      {"at+say=a,b", "\r\na\r\nb\r\n" + kOk},
      {"AT+SAY=a;+SAY=b", "\r\na\r\n\r\nb\r\n" + kOk},
      {"A/", "\r\na\r\n\r\nb\r\n" + kOk},
      {"AT+SAY=a;+END=1,0;+SAY=b", "\r\na\r\n" + kError},
      {"AT+END=-1,0;+SAY=b", ""},
      {"AT+END=9,0;+SAY=b", ""},
      {"AT+SAY=\"a", kError},
      {"AT+SAY=a\rAT+SAY=b", "\r\na\r\n" + kOk},
      {"AT+CGMI", "\r\nVarlo\r\n" + kOk},
      {"AT+CGMI;+SAY=a", "\r\nVarlo\r\n" + kError},
      {"AT+SAY=a;+CGMI", "\r\na\r\n" + kError},
      {"AT+CGMM;+CGMI", kModel + "\r\nVarlo\r\n" + kOk},
      {"AT+" + std::string(5000, 'X'), kError},
  };
  for (const auto& [line, answer] : kCases) {
    EXPECT_EQ(host_.ask(line), answer) << line;
    EXPECT_FALSE(host_.running()) << line;
  }
}

TEST_F(Parser, WordsErrorsAsTheModemIsSet) {
  const struct {
    int mode;
    const char* arguments;
    std::string result;
  } kCases[] = {
      {0, "2,10", "ERROR"},
      {0, "3,500,why", "+CMS ERROR: 500"},
      {1, "2,10,why", "+CME ERROR: 10"},
      {2, "2,0", "+CME ERROR: phone failure"},
      {2, "2,150", "+CME ERROR: invalid mobile class"},
      {2, "2,151", "+CME ERROR: "},
      {2, "2,10,why", "+CME ERROR: why"},
      {2, "2,-1,why", "+CME ERROR: "},
      {2, "3,500,why", "+CMS ERROR: why"},
  };
  for (const auto& [mode, arguments, result] : kCases) {
    host_.ask("AT+CMEE=" + std::to_string(mode));
    EXPECT_EQ(host_.ask(std::string("AT+END=") + arguments), "\r\n" + result + "\r\n");
  }
  EXPECT_EQ(host_.ask("AT+SAY==1"), kError);
  control("fault modem refuse dms");
  EXPECT_EQ(host_.ask("AT+END=2,10"), kError);
}

TEST_F(Parser, ACommandEndsOnceAndOnlyWithATextThatFits) {
  EXPECT_EQ(host_.ask("AT+END=2,3," + std::string(KVAX_ATP_ERROR_TEXT_MAX + 1, 'x')), "");
  EXPECT_TRUE(host_.running());
  EXPECT_EQ(release(0), KVAX_SUCCESS);
  EXPECT_EQ(release(0), KVAX_FAILURE);
  EXPECT_EQ(release(KVAX_ATP_INSTANCE_COUNT), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(host_.read(), kOk);
}

TEST_F(Parser, GuardsCommandsThatNeedTheSim) {
  host_.ask("AT+CMEE=1");
  EXPECT_EQ(host_.ask("AT+SIM"), kOk);
  control("sim pin 1");
  EXPECT_EQ(host_.ask("AT+SIM"), "\r\n+CME ERROR: 11\r\n");
  control("sim card absent");
  EXPECT_EQ(host_.ask("AT+SIM"), "\r\n+CME ERROR: 10\r\n");
  EXPECT_EQ(host_.ask("AT+SAY"), kOk);
  control("fault modem refuse uim");
  EXPECT_EQ(host_.ask("AT+SIM"), kOk);
}

TEST_F(Parser, ACallbackMayReleaseAtOnceHoweverLongTheLineIs) {
  int count = 0;
  ASSERT_EQ(kvax_atp_register(handle_, "q", 3, release_at_once, &count), KVAX_SUCCESS);
  EXPECT_EQ(host_.ask("AT" + std::string(KVAX_ATP_LINE_MAX, 'Q')), kOk);
  EXPECT_EQ(count, KVAX_ATP_LINE_MAX);
}

TEST_F(Parser, KeepsTheRegistryAndItsList) {
  EXPECT_EQ(kvax_atp_register(handle_, "+say", 0, release_at_once, nullptr), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_atp_register(handle_, "+NEW", 0, nullptr, nullptr), KVAX_FAILURE);
  EXPECT_EQ(kvax_atp_deregister(nullptr, "+SAY"), KVAX_BAD_ARGUMENT);
  EXPECT_EQ(kvax_atp_deregister(handle_, "+end"), KVAX_SUCCESS);
  uint8_t list[100];
  EXPECT_EQ(util::as_text(kvax::fs::read_file("clac.txt", list).value()),
            "+CGMM\r\n+SIM\r\n+RAW\r\n+LIST\r\n+SAY\r\n");
}

TEST_F(Parser, ARunningCommandOutlivesItsRegistration) {
  host_.ask("AT+HOLD");
  ASSERT_EQ(kvax_atp_deregister(handle_, "+HOLD"), KVAX_SUCCESS);
  EXPECT_STREQ((Command{handle_, 0}.info().name), "+HOLD");
  const size_t available = kvax::heap_usage().available;
  release(0);
  EXPECT_EQ(host_.read(), kOk);
  EXPECT_GT(kvax::heap_usage().available, available);

  atptask_deinit(module_);
  EXPECT_EQ(host_.ask("AT+SAY"), kError);
}

TEST_F(Parser, RawInputReachesTheHandlerByteByByte) {
  EXPECT_EQ(host_.ask("AT+RAW"), "\r\n>>> ");
  EXPECT_EQ(host_.ask("AT"), "AT\r");
  host_.write("x.");
  EXPECT_EQ(host_.read(), "x." + kOk);
  EXPECT_EQ(host_.ask("AT"), kOk);
}

TEST_F(Parser, ATakenOverPortEndsItsLineAndKeepsItsSettings) {
  kvax_atp_set_flow_ctrl(handle_, 0, true);
  for (const auto& [result, text] : {std::pair(0, kOk), std::pair(1, kError)}) {
    host_.ask("AT+HOLD;+SAY=a");
    ASSERT_EQ(deactivate_instance_port(0, VSD_UPORT_AT0), KVAX_SUCCESS);
    notice("held");
    VSD_Reattach(VSD_UPORT_AT0, VSD_LPORT_ATI0);
    release(0, static_cast<int8_t>(result));
    EXPECT_THAT(host_.read(), testing::AllOf(testing::StartsWith(text), EndsWith("held\r\n\r\n")));
  }
  bool flow_control = false;
  kvax_atp_get_flow_ctrl(handle_, 0, &flow_control);
  EXPECT_TRUE(flow_control);
  EXPECT_EQ(host_.ask("AT"), kOk);
}

// ---- Unsolicited results

TEST_F(Parser, NoticesWaitForTheEndOfTheLine) {
  const size_t available = kvax::heap_usage().available;
  host_.ask("AT+HOLD");
  notice("one");
  kvax_atp_unsolicited_broadcast(handle_, "two", 0);
  EXPECT_EQ(other_.read(), "\r\ntwo\r\n\r\n");
  EXPECT_EQ(host_.read(), "");
  release(0);
  EXPECT_EQ(host_.read(), kOk + "\r\none\r\n\r\ntwo\r\n\r\n");

  host_.write("A");
  notice("three");
  host_.write("x");
  EXPECT_EQ(host_.read(), "three\r\n\r\n");
  EXPECT_EQ(kvax_atp_unsolicited_instance(handle_, 0, "", 0), KVAX_FAILURE);
  EXPECT_EQ(kvax::heap_usage().available, available);
}

TEST_F(Parser, InDataModeANoticeIsHeldOrDroppedByItsMode) {
  EXPECT_EQ(host_.ask("AT#DATALOOP"), "\r\nCONNECT\r\n");
  notice("dropped", KVAX_ATP_UNSOLICITED_DROP_ONLINE);
  notice("held");
  EXPECT_EQ(host_.ask("AT+SAY"), "AT+SAY\r");
  host_.write("+++");
  EXPECT_EQ(host_.read(), "+++\r\nNO CARRIER\r\n\r\nheld\r\n\r\n");
}

// ---- Slow hosts

TEST_F(Parser, LongOutputWaitsForTheHostAndNoticesForBoth) {
  host_.write("AT+LIST=300\r");
  notice("after");
  const std::string listing = host_.read();
  EXPECT_EQ(listing.size(), 2 + 300 * 100 + kOk.size() + 11);
  EXPECT_THAT(listing, EndsWith("299\r\n" + kOk + "\r\nafter\r\n\r\n"));

  std::string line = "AT", answer;
  for (int i = 0; i < 1000; ++i) line += "I", answer += "\r\nVarlo\r\nRK520C1-WW\r\n30.00.703\r\n";
  host_.write(line + "\r");
  notice("after");
  EXPECT_EQ(host_.read(), answer + kOk + "\r\nafter\r\n\r\n");
}

TEST_F(Parser, AHostThatStopsReadingCostsOneWaitAndABoundedHeap) {
  host_.write("AT+LIST=3000\r");
  EXPECT_TRUE(support::eventually([&] { return !host_.running(); }, 6000));
  const size_t available = kvax::heap_usage().available;
  for (int i = 0; i < 1000; ++i) notice("nobody reads this");
  EXPECT_GT(kvax::heap_usage().available, available - 4096);
  EXPECT_EQ(other_.ask("AT+SAY"), kOk);
  host_.read();
  EXPECT_EQ(host_.ask("AT+LIST=100").size(), 2 + 100 * 100 + kOk.size());
  EXPECT_EQ(kvax::heap_usage().available, available);
}

TEST_F(Parser, DataModeLosesNothingToAHostThatReadsLate) {
  host_.ask("AT#DATALOOP");
  std::string data;
  for (int i = 0; i < 100'000; ++i) data += static_cast<char>(i % 251);
  host_.write(data);
  EXPECT_TRUE(support::traced("ONLINE delay"));
  EXPECT_EQ(other_.ask("AT+CGMM"), kModel + kOk);
  EXPECT_TRUE(host_.read() == data);
}

// ---- The modem

TEST_F(Parser, EachIdleEndsOnlyTheLineOfItsOwnPort) {
  modem::at::add_command("+SLOW", [](modem::at::Command& command) {
    platform::sleep_us(*command.number(0) * platform::kMicrosPerSecond);
    return modem::at::kOk;
  });
  Host third(2);
  host_.ask("AT+SLOW=5");
  other_.ask("AT+SLOW=1");
  third.ask("AT+CGMM");
  third.ask("AT+HOLD");
  kvax::sleep_ms(2000);
  EXPECT_TRUE(host_.running() && !other_.running() && third.running());
  kvax::sleep_ms(4000);
  EXPECT_TRUE(!host_.running() && third.running());
  EXPECT_EQ(host_.read() + other_.read(), kOk + kOk);
}

TEST_F(Parser, ALineThatAHandlerForwardsLastsUntilTheModemHasAnswered) {
  modem::at::add_command("+CGMM", [](modem::at::Command&) {
    platform::sleep_us(platform::kMicrosPerSecond);
    return modem::at::kOk;
  });
  host_.ask("AT+CGMM");
  notice("after");
  EXPECT_TRUE(host_.running());
  kvax::sleep_ms(1000);
  EXPECT_EQ(host_.read(), kOk + "\r\nafter\r\n\r\n");
}

TEST_F(Parser, ALineThatCannotBeForwardedFailsAndThePortGoesOn) {
  for (const std::string mood : {"refuse", "silent"}) {
    control("fault modem " + mood + " vendor");
    host_.write("AT+CGMI\r");
    kvax::sleep_ms(1100);
    EXPECT_EQ(host_.read(), kError);
  }
  control("fault modem normal vendor");
  {
    const kvax::testing::HeapHog hog;
    EXPECT_EQ(host_.ask("AT+CGMM"), kError);
    EXPECT_EQ(host_.ask("AT+SAY"), kOk);
  }
  EXPECT_EQ(host_.ask("AT+CGMM"), kModel + kOk);
}

// ---- Simple-AT

TEST_F(Parser, ASimpleModuleSpeaksToThePortOfItsLastCommand) {
  static SIMPLE_AT_HANDLE* module = nullptr;
  static constexpr SIMPLE_AT_CMD kSimple[] = {{"#FAIL", [](Command command) {
                                                 simple_at_release_cmee(module, command, 3, "%070d",
                                                                        0);
                                                 return atp::kPending;
                                               }}};
  module = simple_at_init("TEST", kSimple);
  simple_at_send_urc(module, "all");
  EXPECT_EQ(host_.read() + other_.read(), "\r\nall\r\n\r\n\r\nall\r\n\r\n");
  other_.ask("AT+CMEE=2");
  EXPECT_EQ(other_.ask("AT#FAIL"), "\r\n+CME ERROR: " + std::string(60, '0') + "\r\n");
  simple_at_send_urc(module, "one");
  EXPECT_EQ(host_.read() + "|" + other_.read(), "|one\r\n\r\n");

  const size_t available = kvax::heap_usage().available;
  EXPECT_EQ(simple_at_init("TWIN", kSimple), nullptr);
  EXPECT_EQ(kvax::heap_usage().available, available);
  EXPECT_THAT(other_.ask("AT#FAIL"), testing::HasSubstr("+CME ERROR"));
}

// Each query answers for the port that asks; a port that is none gives the value 0.
TEST_F(Parser, ASimpleModuleReadsTheEchoAndErrorModeOfItsPort) {
  static constexpr SIMPLE_AT_CMD kSimple[] = {
      {"#MODES", [](Command command) {
         int32_t echo = -1;
         int32_t cmee = -1;
         const int echo_result = simple_at_get_echo(command, echo);
         const int cmee_result = simple_at_get_cmee(command, cmee);
         command.replyf("%d,%d,%d,%d", echo_result, echo, cmee_result, cmee);
         return atp::kOk;
       }}};
  ASSERT_NE(simple_at_init("MODES", kSimple), nullptr);
  host_.ask("AT+CMEE=2");
  EXPECT_EQ(host_.ask("AT#MODES"), "\r\n1,1,1,2\r\n" + kOk);
  int32_t unused = 0;
  ASSERT_EQ(kvax_atp_at_command_conf(handle_, 0, "E0", 1, &unused), KVAX_SUCCESS);
  host_.ask("AT+CMEE=0");
  EXPECT_EQ(host_.ask("AT#MODES"), "\r\n1,0,1,0\r\n" + kOk);

  for (const Command command : {Command{handle_, 9}, Command{nullptr, 0}}) {
    int32_t value = 7;
    EXPECT_NE(simple_at_get_echo(command, value), KVAX_SUCCESS);
    EXPECT_EQ(value, 0);
    value = 7;
    EXPECT_NE(simple_at_get_cmee(command, value), KVAX_SUCCESS);
    EXPECT_EQ(value, 0);
  }
}

TEST(SimpleAt, NamesTheFiveCommandTypes) {
  constexpr std::string_view kNames[] = {"SET", "READ", "TEST", "EXEC", "NOPAR"};
  for (unsigned type = 0; type < std::size(kNames); ++type) {
    EXPECT_EQ(simple_at_type_name(type), kNames[type]);
  }
  EXPECT_EQ(simple_at_type_name(std::size(kNames)), nullptr);
}

TEST(SimpleAt, ConvertsAtTheWidthOfItsType) {
  using enum SimpleAtConversion;
  int32_t value = 0;
  EXPECT_EQ(simple_at_to_int32("-2147483648", value), kOk);
  EXPECT_EQ(value, INT32_MIN);
  EXPECT_EQ(simple_at_to_int32("+7", value), kOk);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(simple_at_to_int32("2147483648", value), kOverflow);
  EXPECT_EQ(simple_at_to_int32("+-1", value), kNoDigits);
  uint32_t word = 0;
  EXPECT_EQ(simple_at_to_uint32("4294967296", word), kOverflow);
  EXPECT_EQ(simple_at_to_uint32("-1", word), kBadCharacter);
  EXPECT_EQ(simple_at_to_uint32("", word), kNoDigits);
  EXPECT_EQ(simple_at_hex_to_uint32("100000000", word), kOverflow);
  uint64_t wide = 0;
  EXPECT_EQ(simple_at_to_uint64("18446744073709551615", wide), kOk);
  EXPECT_EQ(wide, UINT64_MAX);
  EXPECT_EQ(simple_at_to_uint64("18446744073709551616", wide), kOverflow);
  EXPECT_EQ(simple_at_to_uint64("+1", wide), kBadCharacter);
  EXPECT_EQ(simple_at_to_uint64("", wide), kNoDigits);
  uint8_t byte = 0;
  EXPECT_EQ(simple_at_to_uint8("257", byte), kOverflow);
  EXPECT_EQ(simple_at_unquote("\"abc\"def"), "abc");
}

}  // namespace
