#include <atomic>
#include <string>

#include "atp/hooks/testing.h"
#include "atp/parser/atptask.h"
#include "kvax/ati.h"
#include "kvax/fs.h"
#include "kvax/nv/nv_items.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/rtc.h"
#include "lwm2m/objects/at_command_object.h"
#include "lwm2m/objects/device_object.h"
#include "lwm2m/objects/identity_objects.h"
#include "lwm2m/objects/objects_testing.h"
#include "platform/linux/startup.h"

namespace lwm2m::objects {
namespace {

using testing::CoapPacket;
using testing::kNone;
using testing::Objects;

using support::control;
using support::eventually;
using namespace std::string_literals;

TEST_F(Objects, DeviceFollowsTheModem) {
  start(Profile::kCustom);
  EXPECT_EQ(read({3, 0, 0}), "Varlo");
  EXPECT_EQ(read({3, 0, 1}), "RK520C1-WW");
  control("identity manufacturer Acme");
  control("identity model RK9");
  control("identity hardware 2.10");
  EXPECT_EQ(read({3, 0, 0}), "Acme");
  EXPECT_EQ(read({3, 0, 1}), "RK9");
  EXPECT_EQ(read({3, 0, 18}), "2.10");
  EXPECT_EQ(read({3, 0, 2}).size(), 15u) << "the IMEI";
  EXPECT_EQ(read({3, 0, 16}), "UQ");
  EXPECT_EQ(read({3, 0, 17}), "Cellular module");

  KVAX_FS_STATVFS capacity{};
  ASSERT_EQ(kvax_fs_statvfs("/", &capacity), 0);
  EXPECT_EQ(read_number({3, 0, 21}), int64_t{capacity.block_size} * capacity.blocks / 1024);
  EXPECT_GT(read_number({3, 0, 10}), 0);
  EXPECT_FALSE(exists({3, 0, 30000})) << "only for VZW";
}

TEST_F(Objects, ServerReadsTheWholeDevice) {
  install_server(1, 101, server.uri());
  start(Profile::kCustom);
  ASSERT_TRUE(server.await("POST /rd?"));
  const CoapPacket answer = server.get("/3/0", CoapPacket::kTlv);
  EXPECT_EQ(answer.code, 205);
  EXPECT_NE(answer.payload.find("RK520C1-WW"), std::string::npos);
  EXPECT_EQ(server.get("/3/0/0", CoapPacket::kText).payload, "Varlo");
  EXPECT_EQ(server.remove("/3/0").code, 405);
}

TEST_F(Objects, SoftwareVersionOfAttIsTheTwoDigitNumber) {
  start(Profile::kAtt);
  control("identity svn 5");
  EXPECT_EQ(read({3, 0, 19}), "05");
  start(Profile::kCustom);
  EXPECT_EQ(read({3, 0, 19}).substr(0, 9), "30.00.703");
}

TEST_F(Objects, UtcOffsetIsTakenInQuartersOfAnHour) {
  struct Case {
    Profile profile;
    std::string text;
    Code answer;
    std::string reads;
  };
  const Case cases[] = {
      {Profile::kCustom, "+05:30", Code::kChanged, "+05:30"},
      {Profile::kCustom, "-00:45", Code::kChanged, "-00:45"},
      {Profile::kCustom, "+05:20", Code::kBadRequest, ""},
      {Profile::kCustom, "05:00", Code::kBadRequest, ""},
      {Profile::kCustom, "UTC+01:00", Code::kBadRequest, ""},
      // Valid text, but the clock holds no zone beyond a day: the write must not pass for done.
      {Profile::kCustom, "+24:45", Code::kInternalError, ""},
      {Profile::kVzw, "UTC-03:00", Code::kChanged, "UTC-03:00"},
      {Profile::kVzw, "-03:00", Code::kBadRequest, ""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.text);
    start(one.profile);
    const std::string unchanged = one.profile == Profile::kVzw ? "UTC+00:00" : "+00:00";
    ASSERT_EQ(write({3, 0, 14}, unchanged), Code::kChanged);
    EXPECT_EQ(write({3, 0, 14}, one.text), one.answer);
    EXPECT_EQ(read({3, 0, 14}), one.reads.empty() ? unchanged : one.reads);
  }
  EXPECT_EQ(parse_utc_offset("+05:30", false), 22);
  EXPECT_EQ(parse_utc_offset("UTC-03:00", true), -12);
}

TEST_F(Objects, CurrentTimeSetsTheClock) {
  start(Profile::kCustom);
  const int64_t time = 1'800'000'000;
  ASSERT_EQ(Lwm2mClient_Write(*client, {3, 0, 13}, ValueView::of(time)), Code::kChanged);
  EXPECT_NEAR(read_number({3, 0, 13}), time, 2);
  const char too_long[9] = {};
  EXPECT_EQ(Lwm2mClient_Write(*client, {3, 0, 13},
                              util::Bytes(reinterpret_cast<const uint8_t*>(too_long), 9)),
            Code::kInternalError);
}

// The clock keeps local time, as #NTP sets it and the certificate checks read it: Current Time is
// UTC, and a new UTC offset moves the local time while the moment stays.
TEST_F(Objects, CurrentTimeIsUtcWhateverTheZone) {
  start(Profile::kCustom);
  const auto local_seconds = [] {
    const int32_t rtc = kvax_rtc_open("/dev/rtc0", 0);
    KVAX_RTC_TIMEVAL now{};
    EXPECT_EQ(kvax_rtc_ioctl(rtc, KVAX_RTC_GET_TIMEVAL, &now), 0);
    kvax_rtc_close(rtc);
    return int64_t{now.seconds};
  };
  const int64_t time = 1'800'000'000;
  struct Step {
    int32_t resource;
    std::string offset;  // Empty: Current Time is written.
    int64_t zone_seconds;
  };
  const Step steps[] = {{13, "", 0},
                        {14, "+05:30", 19'800},
                        {13, "", 19'800},
                        {14, "-24:00", -86'400},
                        {14, "+24:00", 86'400},
                        {14, "+00:00", 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offset);
    const Code written = step.offset.empty()
                             ? Lwm2mClient_Write(*client, {3, 0, 13}, ValueView::of(time))
                             : write({3, 0, 14}, step.offset);
    ASSERT_EQ(written, Code::kChanged);
    EXPECT_NEAR(read_number({3, 0, 13}), time, 2);
    EXPECT_NEAR(local_seconds(), time + step.zone_seconds, 2);
  }
}

// Setting the clock acts, so a payload whose offset is refused sets no time either.
TEST_F(Objects, ClockIsNotSetByAPayloadThatIsRefused) {
  install_server(1, 101, server.uri());
  start(Profile::kCustom);
  ASSERT_TRUE(server.await("POST /rd?"));
  const int64_t before = read_number({3, 0, 13});
  const int64_t later = before + 86'400;
  const auto payload = [&](const std::string& offset) {
    return support::tlv::resource(13, later) + support::tlv::resource(14, offset);
  };
  EXPECT_EQ(server.post("/3/0", payload("+05:20"), CoapPacket::kTlv).code, 500);
  EXPECT_NEAR(read_number({3, 0, 13}), before, 2);
  EXPECT_EQ(read({3, 0, 14}), "+00:00");
  EXPECT_EQ(server.post("/3/0", payload("+05:30"), CoapPacket::kTlv).code, 204);
  EXPECT_NEAR(read_number({3, 0, 13}), later, 2);
  EXPECT_EQ(read({3, 0, 14}), "+05:30");
}

TEST_F(Objects, ErrorCodesAndTheirReset) {
  start(Profile::kCustom);
  EXPECT_EQ(read_number({3, 0, 11, 0}), 0);
  EXPECT_EQ(Lwm2mClient_Execute(*client, {3, 0, 12}), Code::kOk);
  EXPECT_EQ(read_number({3, 0, 11, 0}), 0);
  EXPECT_EQ(Lwm2mClient_Execute(*client, {3, 0, 5}), Code::kOk);
}

TEST_F(Objects, RebootComesAfterTheAnswer) {
  start(Profile::kCustom);
  const uint64_t asked = kvax::uptime_ms();
  ASSERT_EQ(Lwm2mClient_Execute(*client, {3, 0, 4}), Code::kOk);
  EXPECT_FALSE(platform::host::requested_shutdown());
  ASSERT_TRUE(eventually([] { return platform::host::requested_shutdown().has_value(); }));
  EXPECT_EQ(platform::host::requested_shutdown(), platform::host::PowerEvent::kRestart);
  EXPECT_GE(kvax::uptime_ms() - asked, static_cast<uint64_t>(kRebootDelayMs));
}

TEST_F(Objects, EachProfileHasItsObjects) {
  struct Case {
    Profile profile;
    uint8_t dev_info;
    uint8_t acl_test;
    std::vector<Path> present;
    std::vector<Path> absent;
  };
  const Case cases[] = {
      {Profile::kVarlo,
       0,
       0,
       {{3, 0}, {33205, 0}, {33206, 0}, {33207, 0}},
       {{16, kNone}, {10241, kNone}, {3, 0, 30000}}},
      {Profile::kCustom,
       1,
       0,
       {{3, 0}, {10241, 0}, {10241, 1}, {16, 0}},
       {{16, 1}, {33206, kNone}, {10255, kNone}}},
      {Profile::kCustom, 0, 0, {{16, 0}}, {{10241, kNone}}},
      {Profile::kVzw,
       1,
       0,
       {{10255, 0}, {3, 0, 30000, 0}, {3, 0, 30000, 1}},
       {{10255, 1}, {16, kNone}, {33207, kNone}}},
      {Profile::kAtt, 0, 0, {{16, 0}, {16, 1}}, {{10241, kNone}}},
      {Profile::kTmo, 0, 1, {{16, 0}, {16, 1}}, {{33205, kNone}}},
      {Profile::kTmo, 1, 0, {{3, 0}}, {{16, kNone}, {10241, kNone}}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(static_cast<int>(one.profile));
    config.agent_dev_info = one.dev_info;
    config.acl_test_active = one.acl_test;
    start(one.profile);
    for (const Path& path : one.present)
      EXPECT_TRUE(exists(path)) << path.object << "/" << path.instance;
    for (const Path& path : one.absent)
      EXPECT_FALSE(exists(path)) << path.object << "/" << path.instance;
  }
}

TEST_F(Objects, CarrierResourceGivesTheIccidAndTheRoaming) {
  control("sim iccid 8949020000123456789");
  start(Profile::kVzw);
  EXPECT_EQ(read({3, 0, 30000, 0}), "8949020000123456789");
  EXPECT_EQ(read({3, 0, 30000, 1}), "Home");
}

TEST_F(Objects, RoamingFailsWhileTheNetworkServiceIsSilentAndFollowsItOnceBack) {
  start(Profile::kVzw);
  control("fault modem silent nas");
  EXPECT_NE(read({3, 0, 30000, 1}), "Home");
  EXPECT_NE(read({3, 0, 30000, 1}), "Home") << "the reader after one that gave up";
  control("fault modem normal nas");
  EXPECT_EQ(read({3, 0, 30000, 1}), "Home");
}

bool write_nv(KVAX_NV_ITEM_E item, std::string_view content) {
  kvax::NvItems nv;
  return nv.open() && nv.write(item, util::as_bytes(content));
}

TEST_F(Objects, HostIdentitiesComeFromTheirNvSlots) {
  const std::string slot(65, '\0');
  ASSERT_TRUE(write_nv(KVAX_NV_ITEM_HOST_ID, "unique0" + slot.substr(7) + "unique1"));
  ASSERT_TRUE(write_nv(KVAX_NV_ITEM_HOST_INFO,
                       "maker" + slot.substr(5) + slot + "model"s + slot.substr(5) + slot + "sw0"));
  config.agent_dev_info = 1;
  start(Profile::kCustom);
  EXPECT_EQ(read({10241, 0, 5905}), "maker");
  EXPECT_EQ(read({10241, 0, 5906}), "model");
  EXPECT_EQ(read({10241, 0, 5907}), "unique0");
  EXPECT_EQ(read({10241, 0, 5908}), "sw0");
  EXPECT_EQ(read({10241, 1, 5907}), "unique1");
  ASSERT_EQ(Lwm2mClient_AddObjectInstance(*client, {10241, 3}), Result::kSuccess);
  EXPECT_EQ(read({10241, 3, 5905}), "");

  // Without ATT's or the test's rights the Portfolio only names its instances.
  ASSERT_EQ(Lwm2mClient_AddObjectInstance(*client, {16, 1}), Result::kSuccess);
  EXPECT_EQ(read({16, 1, 0, 0}), "Identity1");
  EXPECT_EQ(write({16, 1, 0, 0}, "other"), Code::kInternalError);

  start(Profile::kAtt);
  EXPECT_EQ(read({16, 0, 0, 1}), "maker");
  EXPECT_EQ(write({16, 1, 0, 0}, "host one"), Code::kChanged);
  EXPECT_EQ(write({16, 1, 0, 2}, std::string(70, 'm')), Code::kChanged);
  EXPECT_EQ(read({16, 1, 0, 0}), "host one");
  EXPECT_EQ(read({16, 1, 0, 2}), std::string(64, 'm')) << "a slot keeps its terminator";
  EXPECT_EQ(read({16, 0, 0, 0}), "unique0") << "the neighbour's slot is untouched";
  EXPECT_EQ(write({16, 0, 0, 0}, std::string(255, 'x')), Code::kInternalError);
}

TEST_F(Objects, ApplicationDataKeepsDownlinkAndIdentifier) {
  start(Profile::kVarlo);
  EXPECT_EQ(read({33205, 0, 0}), " ");
  EXPECT_EQ(read({33205, 0, 1}), " ");
  EXPECT_EQ(write({33205, 0, 1}, std::string(512, 'd')), Code::kChanged);
  EXPECT_EQ(read({33205, 0, 1}), std::string(512, 'd'));
  EXPECT_EQ(write({33205, 0, 1}, std::string(513, 'd')), Code::kInternalError);

  const int32_t id = 0x11223344;
  ASSERT_EQ(Lwm2mClient_Write(*client, {33205, 0, 2}, ValueView::of(id)), Code::kChanged);
  const uint8_t low = 0x55;
  ASSERT_EQ(Lwm2mClient_Write(*client, {33205, 0, 2}, ValueView::of(low)), Code::kChanged);
  EXPECT_EQ(read_number({33205, 0, 2}), 0x11223355) << "a short write replaces the first bytes";

  EXPECT_EQ(read({33207, 0, 2}).size(), 15u);
  EXPECT_EQ(read({33207, 0, 0}).size(), 32u);
  EXPECT_EQ(read({33207, 0, 1}), "");
  EXPECT_EQ(Lwm2mClient_DeleteObjectInstance(*client, {33207, 0}), Result::kDeleteFailed);
}

TEST(AtCommandLine, RunsOneCommandOnly) {
  struct Case {
    std::string line;
    std::optional<std::string_view> kept;
  };
  const Case cases[] = {
      {"AT+CGMR", "AT+CGMR"},
      {"AT+CGMR\r", "AT+CGMR"},
      {"AT+CGMR\r\n", "AT+CGMR"},
      {"AT+CGMR;+CGMI", std::nullopt},
      {"AT+CGMR\rAT+CFUN=0", std::nullopt},
      {"AT+CGMR\nAT+CFUN=0", std::nullopt},
      {"AT\0;"s, std::nullopt},
  };
  for (const Case& one : cases) EXPECT_EQ(single_command(one.line), one.kept) << one.line;
}

constexpr int kLines = 12;
std::string numbered_line(int number) {
  return std::to_string(100 + number) + std::string(96, '.');
}

atp::Result answer_at_length(atp::Command command) {
  for (int number = 0; number < kLines; ++number) command.reply(numbered_line(number).c_str());
  return atp::kOk;
}

// Holds the interpreter until the test lets it go.
std::atomic<bool> released = false;

atp::Result wait_for_release(atp::Command) {
  while (!released) kvax::sleep_ms(100);
  return atp::kOk;
}

// Ahead of the heap's count: the parser stays until the power goes.
struct RunningParser {
  RunningParser() {
    atp::testing::start_parser();
    static constexpr atp::AtCommand kCommands[] = {{"#LONG", answer_at_length},
                                                   {"#HOLD", wait_for_release}};
    atp::start_module(kCommands);
  }
};

class AtCommandObject : public RunningParser, public Objects {
 protected:
  bool idle() { return read({33206, 0, 2}) == "IDLE"; }

  std::string responses() {
    std::string all;
    for (int index = 0; index < 10; ++index) all += read({33206, 0, 1, index});
    return all;
  }
};

TEST_F(AtCommandObject, GathersALongResponseAcrossResponses) {
  start(Profile::kVarlo);
  EXPECT_EQ(read({33206, 0, 2}), "IDLE");
  EXPECT_EQ(write({33206, 0, 0}, "AT#LONG;+CGMR"), Code::kBadRequest);
  EXPECT_EQ(write({33206, 0, 0}, "AT#LONG\rAT+CFUN=0"), Code::kBadRequest);
  ASSERT_EQ(write({33206, 0, 0}, "AT#LONG"), Code::kChanged);
  EXPECT_EQ(read({33206, 0, 0}), "AT#LONG");
  ASSERT_EQ(Lwm2mClient_Execute(*client, {33206, 0, 4}), Code::kOk);
  ASSERT_TRUE(eventually([&] { return idle() && responses().ends_with("OK\r\n"); }));

  std::string expected = "AT#LONG\r\r\n";
  for (int number = 0; number < kLines; ++number) expected += numbered_line(number) + "\r\n";
  expected += "\r\nOK\r\n";
  ASSERT_GT(expected.size(), 2 * kAtResponseMax);
  EXPECT_EQ(responses(), expected) << "the echo comes first, and nothing is lost between chunks";
  EXPECT_EQ(read({33206, 0, 1, 0}).size(), kAtResponseMax);
  EXPECT_EQ(read({33206, 0, 1, 1}).size(), kAtResponseMax);
  EXPECT_EQ(read({33206, 0, 1, 2}).size(), expected.size() - 2 * kAtResponseMax);
  EXPECT_EQ(read({33206, 0, 1, 5}), "");

  // A new command starts the responses afresh; this time without the echo.
  config.misc_atcmd_skip_eco = 1;
  config.misc_atcmd_instance = 4;  // One without a port.
  start(Profile::kVarlo);
  ASSERT_EQ(write({33206, 0, 0}, "AT#LONG"), Code::kChanged);
  ASSERT_EQ(Lwm2mClient_Execute(*client, {33206, 0, 4}), Code::kOk);
  ASSERT_TRUE(eventually([&] { return idle() && responses().ends_with("OK\r\n"); }));
  EXPECT_EQ(responses(), expected.substr(std::string("AT#LONG\r").size()));
}

TEST_F(AtCommandObject, TakesNothingNewWhileACommandRuns) {
  start(Profile::kVarlo);
  ASSERT_EQ(write({33206, 0, 0}, "AT#HOLD"), Code::kChanged);
  ASSERT_EQ(Lwm2mClient_Execute(*client, {33206, 0, 4}), Code::kOk);
  EXPECT_EQ(read({33206, 0, 2}), "RUNNING");
  EXPECT_EQ(Lwm2mClient_Execute(*client, {33206, 0, 4}), Code::kInternalError);
  EXPECT_EQ(write({33206, 0, 0}, "AT#LONG"), Code::kInternalError);
  EXPECT_EQ(read({33206, 0, 0}), "AT#HOLD");
  released = true;
  ASSERT_TRUE(eventually([&] { return idle(); }));
  EXPECT_EQ(responses(), "AT#HOLD\r\r\nOK\r\n") << "the refused Run sent nothing";
}

TEST_F(AtCommandObject, RefusesWhatCannotRun) {
  start(Profile::kVarlo);
  EXPECT_EQ(Lwm2mClient_Execute(*client, {33206, 0, 4}), Code::kInternalError) << "no command";
  // The portless instance is taken, and the configured one does not exist.
  KVAX_ATI_HANDLE taken = nullptr;
  ASSERT_EQ(
      kvax_ati_init(
          &taken, KVAX_ATI_INSTANCE_4, [](void*, uint32_t, uint32_t, void*, void*) {}, nullptr),
      KVAX_SUCCESS);
  config.misc_atcmd_instance = 5;
  start(Profile::kVarlo);
  ASSERT_EQ(write({33206, 0, 0}, "AT"), Code::kChanged);
  EXPECT_EQ(Lwm2mClient_Execute(*client, {33206, 0, 4}), Code::kInternalError)
      << "an instance that does not exist";
  EXPECT_EQ(kvax_ati_deinit(taken), KVAX_SUCCESS);
  EXPECT_EQ(read({33206, 0, 2}), "IDLE");
  EXPECT_EQ(Lwm2mClient_DeleteObjectInstance(*client, {33206, 0}), Result::kDeleteFailed);
}

}  // namespace
}  // namespace lwm2m::objects
