/*
 * Boots a client on files laid out beforehand, lets a scripted server or the public calls change
 * values, then compares the files byte by byte or boots again to see what was loaded. DEF/ holds
 * what a test installs and CUR/ what the client saves, so a second boot shows whether the saved
 * copy is complete. Damage, a new status file and power cuts are put between the two boots.
 */
#include "kvax/fs.h"
#include "lwm2m/client/testing.h"

namespace lwm2m::testing {
namespace {

using namespace std::string_literals;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

using ValueFilesTest = ClientTest;

TEST_F(ValueFilesTest, BringEveryValueThroughARestart) {
  boot_registered();
  // The first text holds a line break and then what would read as an entry of resource 1, so it
  // must be saved in hexadecimal; so must the one with a zero byte. 3F C0 00 00 is the float 1.5.
  const std::string values = tlv::resource(0, "one\r\n1_0=666") + tlv::resource(1, 5'000'000'000) +
                             tlv::resource(2, "\x3F\xC0\0\0"s) + tlv::resource(3, 1) +
                             tlv::resource(4, "a\0b"s) + tlv::resource(5, -5) +
                             tlv::multiple(7, {{0, 1}, {9, INT64_MIN}}) +
                             tlv::resource(300, std::string(400, 'n'));
  EXPECT_EQ(server.post("/16/0", values).code, 204);
  // A text that itself begins with the marker must come back as these seven characters and not as
  // "A". The comparison of /16 after the second boot covers it.
  EXPECT_EQ(server.post("/16", tlv::resource(0, "{hex}41")).code, 201);
  EXPECT_EQ(server.put("/1/1/1", "77").code, 204);
  EXPECT_EQ(read_file("CUR/16_0"),
            "0_0={hex}6F6E650D0A315F303D363636\n1_0=5000000000\n2_0=1.500000\n3_0=1\n"
            "4_0={hex}610062\n5_0=-5\n7_0=1\n7_9=-9223372036854775808\n8_0=0\n300_0=" +
                std::string(400, 'n') + "\n");
  EXPECT_EQ(read_file("CUR/object_list"), "0_1\n1_1\n16_0\n16_1\n2_1\n");
  EXPECT_EQ(read_file("DEF/1_1"), "0_0=101\n1_0=300\n7_0=U\n");
  const std::string before = server.get("/16").payload;

  boot();
  // 77 stands only in CUR/, as DEF/ still has 300, so the registration shows which directory was
  // read.
  EXPECT_TRUE(server.await("POST /rd?ep=unit&lt=77&"));
  EXPECT_EQ(server.get("/16").payload, before);
}

TEST_F(ValueFilesTest, LoadWhatIsSoundInADamagedOne) {
  // "second" begins no entry and so continues the text above it, joined by kLineEnd. "12x" is no
  // number and "{hex}4" has half a byte, so these two stay at 0 and empty, and the entries after
  // them still load.
  install("16_0", "\n0_0=first\nsecond\n\n1_0=12x\n2_0=\n3_0=1\n4_0={hex}4\n77_0=1\n1_5=9\n8_0=-5");
  // Nothing is read from a file whose first line is no entry, so 1_0=4 is not taken and /16/1/1
  // reads 0.
  install("16_1", "\xFF\xFEgarbage\n1_0=4\n");
  install("99_0", "0_0=undefined\n");
  write_file("DEF/object_list", read_file("DEF/object_list") + "\n1_7\n");
  boot_registered();
  EXPECT_EQ(value_of({kSample, 0, 0}), "first\r\nsecond");
  EXPECT_EQ(value_of({kSample, 0, 4}), "");
  for (const auto& [path, value] :
       {std::pair{"/16/0/1", "0"}, {"/16/0/3", "1"}, {"/16/0/8", "-5"}, {"/16/1/1", "0"}}) {
    EXPECT_EQ(server.get(path).payload, value) << path;
  }
  EXPECT_EQ(server.get("/1/7").code, 404) << "listed, but without a file";

  write_file("DEF/cp_16_2", "1_0=8\n");
  EXPECT_EQ(Lwm2mClient_RestoreObjectValues(*client, "lwm2m/VLQ/DEF/cp_16_2"), Result::kSuccess);
  EXPECT_EQ(server.get("/16/2/1").payload, "8");
  // In turn: no entry at the front, an undefined object, no such file, and a name without an id
  // pair.
  for (const char* name : {"16_1", "99_0", "16_3", "object_list"}) {
    EXPECT_EQ(Lwm2mClient_RestoreObjectValues(*client, ("lwm2m/VLQ/DEF/"s + name).c_str()),
              Result::kFailed);
  }
}

TEST_F(ValueFilesTest, FallBackToTheFactorysServerAfterADamagedList) {
  write_file("DEF/object_list", "what\n");
  factory.server_uri.assign(second.uri());
  boot();
  EXPECT_TRUE(second.await("POST /rd?"));
}

TEST_F(ValueFilesTest, SealAnInstalledKeyWhenTheyNextWriteIt) {
  install_server(1, 101, server.uri());
  // Resource 5 is installed in hexadecimal, 43 41 46 45 being "CAFE", and resource 8 as plain
  // text. The second boot reads both from their sealed form in CUR/.
  write_file("DEF/0_1", read_file("DEF/0_1") + "5_0=43414645\n8_0=plain\n");
  boot();
  EXPECT_TRUE(Lwm2mClient_PersistChange(*client, {0, 1}));
  EXPECT_THAT(read_file("CUR/0_1"), Not(AnyOf(HasSubstr("43414645"), HasSubstr("plain"))));
  boot();
  EXPECT_EQ(value_of({0, 1, 5}) + value_of({0, 1, 8}), "CAFEplain");
}

TEST_F(ValueFilesTest, GiveWayToANewStatusFile) {
  install_server(1, 101, server.uri());
  install("10_0", "0_0=not an account\n2_0=1\n");
  write_file("DEF/0_1", read_file("DEF/0_1") + "5_0=43414645\n");
  boot();
  ASSERT_TRUE(Lwm2mClient_PersistChange(*client, {1, 1}));
  // The text must end in XXXXX and a digit that tells whether the server is a bootstrap server.
  // These have no ending, no digit, and a letter; a refusal leaves the saved values as they were.
  for (const char* text : {"coap://host", "coap://hostXXXXX", "coap://hostXXXXXy"}) {
    EXPECT_EQ(Lwm2mClient_SetSecurityResourceValue(*client, text), StatusUpdate::kFailed);
  }
  EXPECT_TRUE(exists("CUR"));
  EXPECT_FALSE(exists("0_0_STS"));

  // The 0 becomes 1_0=0, an ordinary server. The id 101 and the key are carried over from the
  // installed account, the key now sealed.
  EXPECT_EQ(Lwm2mClient_SetSecurityResourceValue(*client, second.uri() + "XXXXX0"),
            StatusUpdate::kDone);
  EXPECT_FALSE(exists("CUR"));
  EXPECT_THAT(
      read_file("0_0_STS"),
      MatchesRegex("0_0=coap://192.0.2.2:5683\n1_0=0\n2_0=3\n10_0=101\n5_0=.sealed.[0-9A-F]+\n"));
  boot();
  EXPECT_TRUE(second.await("POST /rd?"));

  Lwm2mClient_SetSecurityResourceValue(*client, server.uri() + "XXXXX1");
  boot();
  EXPECT_TRUE(restored.from_status_file);
  EXPECT_TRUE(server.await("POST /bs?"));
}

TEST_F(ValueFilesTest, HoldTheOldOrTheNewValueAfterAPowerCut) {
  install_server(1, 101, server.uri());
  install("16_0", "0_0=old\n1_0=1\n");
  // Round n cuts the power at operation n, until a round ends without a cut. Both resources are
  // read together, so a mix such as "new1" fails, and "old1" passes only after a cut.
  for (unsigned operation = 1;; ++operation) {
    SCOPED_TRACE(operation);
    kvax_fs_unlink("lwm2m/VLQ/CUR");
    const auto cut = support::run_until_power_cut(operation, [&] {
      boot();
      server.await("POST /rd?");
      server.post("/16/0", tlv::resource(0, "new") + tlv::resource(1, 2));
    });
    boot();
    ASSERT_TRUE(server.await("POST /rd?ep=unit&lt=300"));
    const std::string values = server.get("/16/0/0").payload + server.get("/16/0/1").payload;
    EXPECT_THAT(values, AnyOf("new2", cut ? "old1" : "new2"));
    power_off();
    if (!cut) break;
  }
}

// The folder of values in use is the newest that exists under an agent's folder of "lwm2m/".
TEST_F(ValueFilesTest, SelectTheNewestFolderOfValuesUnderAWorkingPath) {
  boot_registered();
  EXPECT_EQ(Lwm2mClient_SelectWorkingDirectory(*client, "lwm2m/VLQ/"), WorkingDirectory::kDefaults);
  EXPECT_EQ(server.put("/1/1/1", "77").code, 204);
  EXPECT_EQ(Lwm2mClient_SelectWorkingDirectory(*client, "lwm2m/VLQ/"), WorkingDirectory::kCurrent)
      << "the server's first change makes the current values";
  EXPECT_EQ(Lwm2mClient_SelectWorkingDirectory(*client, "VLQ/"), WorkingDirectory::kNone)
      << "values live only under lwm2m/";
  EXPECT_EQ(Lwm2mClient_SelectWorkingDirectory(*client, "lwm2m/" + std::string(300, 'x') + "/"),
            WorkingDirectory::kNone)
      << "a path too long is not taken";
  EXPECT_EQ(Lwm2mClient_GetWorkingDirectoryState(*client), WorkingDirectory::kNone)
      << "the one before it stays";
}

}  // namespace
}  // namespace lwm2m::testing
