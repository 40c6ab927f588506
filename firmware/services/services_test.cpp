#include "services/services.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kvax/fs/file.h"
#include "kvax/os/task.h"
#include "platform/bridge.h"
#include "platform/linux/control.h"
#include "platform/linux/startup.h"
#include "platform/linux/storage.h"
#include "platform/qmi/files.h"
#include "services/file_hooks.h"
#include "support/module_test.h"

namespace {

namespace fs = kvax::fs;
namespace qmi = platform::qmi;
using platform::host::to_hex;
using support::control;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Services : public testing::Test {
 protected:
  Services() { qmi_fw_service(); }
};

std::string file(const std::string& request) { return control("apps-file " + request); }
std::string command(const std::string& text) { return file("command " + text); }

// The descriptor of a file that is open for reading and writing.
std::string open_file(const std::string& path) {
  const std::string answer = file("open 0x42 " + path);
  EXPECT_EQ(answer.substr(0, 2), "0 ");
  return answer.substr(2);
}

// What the hooks were called with, and what the read hook gives.
std::vector<std::string> calls;
struct Value {
  int result;
  int type;
  std::string data;
} value;

void record(const QmiFsLwm2mRequest& r, const std::string& what) {
  calls.emplace_back(util::format<300>("%d/%d/%d/%d/%d %s", r.agent, r.object, r.instance,
                                       r.resource, r.resource_instance, what.c_str()));
}

void set_lwm2m_hooks() {
  qmi_fs_set_lwm2m_hooks(
      [](const QmiFsLwm2mRequest* request, const void** data, uint32_t* length, int* type) {
        record(*request, "read");
        *data = value.data.data();
        *length = static_cast<uint32_t>(value.data.size());
        *type = value.type;
        return value.result;
      },
      [](const QmiFsLwm2mRequest* request, const char* text, QmiFsConfigMode mode) {
        record(*request, (mode == QmiFsConfigMode::kWrite ? "write " : "cfg ") + std::string(text));
        return 0;
      },
      [](const QmiFsLwm2mRequest* request) {
        record(*request, "exec");
        return 0;
      });
}

TEST_F(Services, TheModemWritesReadsAndDeletesAFile) {
  const std::string chunk = to_hex(std::string(1024, 'x'));
  std::string descriptor = open_file("core/a");
  EXPECT_EQ(file("write " + descriptor + " " + chunk), "0");
  EXPECT_EQ(file("write " + descriptor + " 313233"), "0");
  EXPECT_EQ(file("close " + descriptor), "0");
  EXPECT_EQ(file("close " + descriptor), "1");
  EXPECT_EQ(file("size core/a"), "0 1027");

  descriptor = open_file("core/a");
  EXPECT_EQ(file("read " + descriptor + " 0"), "1 " + chunk);
  EXPECT_EQ(file("read " + descriptor + " 2"), "0 3132");
  EXPECT_EQ(file("read " + descriptor + " 2"), "1 33");
  EXPECT_EQ(file("read " + descriptor + " 2"), "2");
  EXPECT_EQ(command("m2m-delete core"), "1");
  EXPECT_EQ(command("m2m-delete core/a"), "0");
  EXPECT_EQ(file("size core/a"), "1 0");
  EXPECT_EQ(file("open 0 core/a"), "1 -1");
}

// The agents' configurations hold their keys and their value files name their servers: the modem
// side reaches neither, by any name.
TEST_F(Services, TheModemReachesNoneOfTheAgentsFilesByAnyName) {
  namespace host_fs = std::filesystem;
  const std::string config = "[GENERAL]\r\nSECRET=000102030405060708090a0b0c0d0e0f\r\n";
  const std::string status = "0_0=coap://127.0.0.1:5683\r\n1_0=0\r\n";
  ASSERT_TRUE(fs::make_directories("VLQ") && fs::make_directories("lwm2m/VLQ/DEF") &&
              fs::make_directories("core") && fs::make_directories("XML"));
  fs::write_file("lwm2m_VLQ.ini", config);
  fs::write_file("VLQ/0_0_STS", status);
  fs::write_file("lwm2m/VLQ/DEF/0_1", status);
  const host_fs::path root = platform::host::efs_root();
  host_fs::create_symlink("../lwm2m_VLQ.ini", root / "core/link");
  host_fs::create_directory_symlink("../VLQ", root / "core/folder");
  host_fs::create_hard_link(root / "lwm2m_VLQ.ini", root / "core/second");

  const char* names[] = {
      "/lwm2m_VLQ.ini",
      "lwm2m_VLQ.ini",
      "./lwm2m_VLQ.ini",
      "//lwm2m_VLQ.ini",
      "core/../lwm2m_VLQ.ini",
      "/core/../../lwm2m_VLQ.ini",
      "LWM2M_vlq.INI",
      "VLQ/0_0_STS",
      "vlq//0_0_STS",
      "/VLQ/./0_0_STS",
      "lwm2m/VLQ/DEF/0_1",
      "LWM2M/vlq/def/0_1",
      "core/link",
      "core/folder/0_0_STS",
      "core/second",
      "lwm2m_enabled",
      "VLQ/new",
      // What the agents read at start besides: the objects that they serve and the update's
      // result that they report.
      "XML/33333.xml",
      "/xml/object_list",
      "FOTA_SUCCESS",
      "fota_lwm2m_vlq",
      "FOTA_LWM2M_CAR",
      "FOTA_FAILED",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file(std::string("open 0x42 ") + name), "1 -1");
    EXPECT_EQ(file(std::string("open 0 ") + name), "1 -1");
    EXPECT_EQ(file(std::string("size ") + name), "1 0");
    EXPECT_EQ(command(std::string("m2m-delete ") + name), "1");
  }
  const auto text_of = [&root](const char* name) {
    std::ifstream in(root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text_of("lwm2m_VLQ.ini"), config);
  EXPECT_EQ(text_of("VLQ/0_0_STS"), status);
  EXPECT_EQ(text_of("lwm2m/VLQ/DEF/0_1"), status);
  EXPECT_FALSE(fs::exists("VLQ/new") || fs::exists("lwm2m_enabled"));
  EXPECT_FALSE(fs::exists("XML/33333.xml") || fs::exists("FOTA_SUCCESS") ||
               fs::exists("FOTA_LWM2M_VLQ"));

  // The modem's own files and the agent's channel stay open to it.
  const std::string descriptor = open_file("core/vlq.ini");
  EXPECT_EQ(file("close " + descriptor), "0");
  EXPECT_EQ(file("size core/vlq.ini"), "0 0");
  EXPECT_EQ(file("close " + open_file("/sys/lwm2m/lwcommand")), "0");
  EXPECT_EQ(command("lwm2m-skip,1"), "0");
  EXPECT_TRUE(fs::exists("lwm2m_dont_start"));
}

TEST_F(Services, OverLongAndMalformedRequestsChangeNothing) {
  const std::string descriptor = open_file("a");
  EXPECT_EQ(file("write " + descriptor + " " + std::string(2 * 1025, '7')), "1");
  EXPECT_EQ(file("open 0x42 b" + std::string(768, '/')), "1 -1");
  EXPECT_EQ(command("m2m-delete a" + std::string(768, '/')), "1");
  for (const char* text :
       {"m2m-delete", "reboot", "stty -F /dev/ttyHS0", "lwm2m-skip", "lwm2m-cmd 1,2"}) {
    EXPECT_EQ(command(text), "1") << text;
  }
  qmi::files::StatusResponse response{qmi::files::Status::kOk};
  EXPECT_EQ(qmi::send_raw(qmi::connect(qmi::Service::kFiles), qmi::files::Write::kId,
                          qmi::body_of('x'), std::as_writable_bytes(std::span(&response, 1)), 1000),
            qmi::Error::kNone);
  EXPECT_EQ(response.status, qmi::files::Status::kFailed);
  EXPECT_EQ(fs::file_size("a"), 0U);
  EXPECT_FALSE(fs::exists("b"));
}

TEST_F(Services, TheListFileHoldsWholeLinesUntilItsOwnClose) {
  constexpr char kList[] = "./m2m_dir_utils/m2m-list";
  const std::string other = open_file("core/a");
  file("write " + other + " 3132");
  ASSERT_TRUE(fs::make_directories("core/d"));
  const std::string list = open_file(kList);
  EXPECT_EQ(file("close " + other), "0");
  EXPECT_TRUE(fs::exists(kList));
  EXPECT_EQ(file("read " + list + " 0"),
            "0 " + to_hex("M2MLIST:  <.>\nM2MLIST:  <..>\nM2MLIST:  \"a\",2\nM2MLIST:  <d>\n"));
  EXPECT_EQ(file("close " + list), "0");
  EXPECT_FALSE(fs::exists(kList));

  for (char name = 'e'; name <= 'z'; ++name)
    fs::write_file(("core/" + std::string(200, name)).c_str(), "");
  open_file(kList);
  EXPECT_EQ(fs::file_size(kList), 59U + 9 * 215);
}

TEST_F(Services, PortCommandsReachOnlyTheirUart) {
  namespace sio = platform::sio;
  static constexpr sio::Driver kUartDriver = {
      .open = [](const sio::OpenParameters&) { return 0; },
      .ioctl = sio::control,
      .physical_port = [](sio::PortId port) { return port; },
  };
  for (const sio::PortId uart : {sio::kUart1, sio::kUart2}) {
    sio::register_driver(uart, kUartDriver);
    ASSERT_TRUE(platform::bridge::open(uart - sio::kUart1, uart));
  }

  EXPECT_EQ(command("stty -F /dev/ttyHS1 921600"), "0");
  EXPECT_EQ(command("stty -F /dev/ttyHS1 fast"), "0");
  EXPECT_EQ(command("stty -F /dev/ttyHS0 crtscts"), "0");
  EXPECT_EQ(command("echo 100 > /sys/devices/78b1000.uart/power/autosuspend_delay"), "0");
  EXPECT_EQ(command("echo \"on\" > /sys/devices/78b1000.uart/power/control"), "0");
  const uint64_t before = platform::uptime_ms();
  EXPECT_EQ(command("stty -F /dev/ttyHS0 115200"), "0");
  EXPECT_LT(platform::uptime_ms() - before, 100U) << "an unchanged rate needs no pause";
  EXPECT_EQ(control("bridge 0"), "device=257 rate=17 flow=8 idle=100 powered=1");
  EXPECT_EQ(control("bridge 1"), "device=258 rate=20 flow=1 idle=100 powered=1");
  command("stty -F /dev/ttyHS0 -crtscts");
  command("stty -F /dev/ttyHS0 12345");
  EXPECT_THAT(control("bridge 0"), HasSubstr("rate=0 flow=1"));

  EXPECT_EQ(command("shutdown -P -h now"), "1");
  EXPECT_EQ(platform::host::requested_shutdown(), platform::host::PowerEvent::kOff);
}

TEST_F(Services, ProfileCommandsGoToTheHook) {
  EXPECT_EQ(command("restore profile_10"), "1");
  qmi_fs_set_profile_hook([](bool restore, int instance, int profile, bool full) -> int {
    calls.emplace_back(util::format<8>("%d%d%d%d", restore, instance, profile, full));
    return instance != 4;
  });
  for (const char* text : {"restore profile_20", "restore profile_21", "soft-reset profile_31",
                           "ext-reset profile_30"}) {
    EXPECT_EQ(command(text), "0");
  }
  EXPECT_EQ(command("ext-reset profile_41"), "1");
  EXPECT_EQ(command("ext-reset profile_"), "1");
  EXPECT_THAT(calls, ElementsAre("1200", "1201", "0310", "0301", "0411"));
}

TEST_F(Services, Lwm2mCommandsAndWritesGoToTheAgent) {
  const std::string descriptor = open_file("/sys/lwm2m/lwcommand");
  const auto write = [&](const std::string& text) {
    return file("write " + descriptor + " " + to_hex(text));
  };
  EXPECT_EQ(write("0,3,0,14,0,+02"), "1");
  set_lwm2m_hooks();
  EXPECT_EQ(write("0,3,0,14,-1,+02\n"), "0");
  EXPECT_EQ(write("0,3,0,14,0," + std::string(100, 'v')), "1");
  EXPECT_EQ(write("0,3,0,value"), "1");
  EXPECT_EQ(command("lwm2m-cmd 1,3,0,4,0"), "no answer");
  EXPECT_EQ(command("lwm2m-cfg 2,1,coap://host"), "0");
  EXPECT_EQ(command("lwm2m-cfg 2"), "0");
  EXPECT_THAT(calls, ElementsAre("0/3/0/14/-1 write +02", "1/3/0/4/0 exec",
                                 "2/0/0/0/0 cfg coap://hostXXXXX1", "2/0/0/0/0 cfg XXXXX0"));
  file("close " + descriptor);
  EXPECT_EQ(LWM2mGetFsHandle(), -1);

  const std::tuple<const char*, const char*, bool> skips[] = {
      {"1", "0", true}, {"1", "0", true}, {"2", "1", true}, {"0", "0", false}, {"0", "0", false}};
  for (const auto& [skip, status, exists] : skips) {
    EXPECT_EQ(command(std::string("lwm2m-skip,") + skip), status);
    EXPECT_EQ(fs::exists("lwm2m_dont_start"), exists);
  }
}

TEST_F(Services, Lwm2mReadsAreTypedAndBounded) {
  const std::string read = "read " + open_file("/sys/lwm2m/lwcommand") + " 0";
  EXPECT_EQ(file(read), "0");
  set_lwm2m_hooks();
  EXPECT_EQ(command("lwm2m-read 1,3,0,2,0"), "no answer");
  const std::pair<Value, std::string> cases[] = {
      {{0, 2, "12"}, "0 023132"},
      {{0, 6, "12"}, "0 0602000000000000003132"},
      {{0, 2, std::string(1023, 'w')}, "0 02" + std::string(2046, '7')},
      {{0, 2, std::string(1024, 'w')}, "1"},
      {{0, 6, std::string(1016, 'w')}, "1"},
      {{0, 8, "12"}, "1"},
      {{2, 2, "12"}, "1"},
      {{5, 2, "12"}, "0"},
  };
  for (const auto& [given, answer] : cases) {
    value = given;
    EXPECT_EQ(file(read), answer);
  }
  EXPECT_EQ(calls.at(0), "1/3/0/2/0 read");
  EXPECT_EQ(calls.at(1), "0/0/0/0/0 read");
}

std::string alarms_after(uint32_t ms) {
  kvax::sleep_ms(ms);
  return control("apps-alarm count");
}

TEST_F(Services, AnAlarmGivesExactlyOneIndication) {
  EXPECT_EQ(control("apps-alarm set 5"), "1");
  EXPECT_EQ(control("apps-alarm set 0"), "-1");
  control("fault pmic 1 3");
  EXPECT_EQ(alarms_after(3900), "0");
  EXPECT_EQ(alarms_after(1800), "1");
  EXPECT_EQ(alarms_after(60'000), "1");
}

TEST_F(Services, ADeletedOrFailedAlarmGivesNone) {
  EXPECT_EQ(control("apps-alarm set 5"), "1");
  EXPECT_EQ(control("apps-alarm delete"), "2");
  EXPECT_EQ(alarms_after(10'000), "0");
  EXPECT_EQ(control("apps-alarm set 4294967295"), "-1");
  for (const char* fault : {"fault pmic 1", "fault pmic 2", "fault pmic 3"}) {
    control(fault);
    EXPECT_EQ(control("apps-alarm set 5"), "-1") << fault;
  }
  EXPECT_EQ(alarms_after(10'000), "0");
}

}  // namespace
