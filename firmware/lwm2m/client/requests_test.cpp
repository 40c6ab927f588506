#include "lwm2m/client/server_object.h"
#include "lwm2m/client/testing.h"

namespace lwm2m::testing {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kTlv = CoapPacket::kTlv;

class Requests : public ClientTest {
 protected:
  void SetUp() override { boot_registered(86400); }
};

TEST_F(Requests, CarryEveryTypeAsTextAndAsTlv) {
  struct Case {
    int resource;
    std::string text;
    std::string tlv;
  };
  const Case cases[] = {
      {0, "", "\xC0\x00"s},
      {0, "12345678", "\xC8\x00\x08"s + "12345678"},
      {0, std::string(300, 'a'), "\xD0\x00\x01\x2C"s + std::string(300, 'a')},
      {1, "127", "\xC1\x01\x7F"s},
      {1, "128", "\xC2\x01\x00\x80"s},
      {1, "-129", "\xC2\x01\xFF\x7F"s},
      {1, "-2147483648", "\xC4\x01\x80\0\0\0"s},
      {1, "2147483648", "\xC8\x01\x08\0\0\0\0\x80\0\0\0"s},
      {2, "0.500000", "\xC4\x02\x3F\0\0\0"s},
      {2, "0.100000", "\xC8\x02\x08\x3F\xB9\x99\x99\x99\x99\x99\x9A"s},
      {3, "1", "\xC1\x03\x01"s},
      {5, "1700000000", "\xC4\x05\x65\x53\xF1\x00"s},
      {6, "258:65535", "\xC4\x06\x01\x02\xFF\xFF"s},
      {300, "wide", "\xE4\x01\x2C"s + "wide"},
  };
  for (const Case& one : cases) {
    const std::string path = "/16/0/" + std::to_string(one.resource);
    SCOPED_TRACE(path + " " + one.text);
    EXPECT_EQ(server.post(path, one.text, CoapPacket::kText).code, 204);
    EXPECT_EQ(server.get(path, kTlv).payload, one.tlv);
    set({kSample, 0, one.resource}, ValueView());
    EXPECT_EQ(server.put(path, one.tlv, kTlv).code, 204);
    EXPECT_EQ(server.get(path).payload, one.text);
  }
}

TEST_F(Requests, FallBackToAFormatThatFits) {
  const std::string blob(70000, '\0');
  set({kSample, 0, 4}, std::string_view(blob));
  server.post("/16/0", tlv::multiple(7, {{0, 1}, {300, -1}}));
  EXPECT_EQ(server.get("/16/0/4", CoapPacket::kOpaque).payload, blob);
  EXPECT_EQ(server.get("/16/0/4").payload, "\xD8\x04\x01\x11\x70" + blob);
  EXPECT_EQ(server.get("/16/0/7").payload, "\x87\x07\x41\x00\x01\x61\x01\x2C\xFF"s);
  EXPECT_EQ(server.get("/3").payload, "\x07\x00\xC5\x00"s + "Varlo");

  // Only where the server leaves the format open: one that names it gets it, or 4.06.
  struct Case {
    const char* path;
    uint32_t accept;
    std::optional<uint32_t> answered;
  };
  const Case cases[] = {
      {"/16/0/1", 1541, 1541},          {"/16/0/1", 1542, 1542},
      {"/16/0/4", 1544, 1544},          {"/16/0/4", 42, 42},
      {"/16/0/4", kTlv, kTlv},          {"/16/0/1", 42, std::nullopt},
      {"/16/0/4", 0, std::nullopt},     {"/16/0/4", 1541, std::nullopt},
      {"/16/0/1", 11543, std::nullopt}, {"/3/0", 0, std::nullopt},
      {"/3", 42, std::nullopt},         {"/16/0/7", 0, std::nullopt},
      {"/16/0/7", 1541, std::nullopt},
  };
  for (const Case& one : cases) {
    const CoapPacket answer = server.get(one.path, one.accept);
    EXPECT_EQ(answer.content_format, one.answered) << one.path << " " << one.accept;
    EXPECT_EQ(answer.code, one.answered ? 205 : 406) << one.path << " " << one.accept;
    if (!one.answered) {
      EXPECT_EQ(answer.payload, "");
    }
  }
}

TEST_F(Requests, ThatAnObjectRefusesChangeNoValue) {
  ASSERT_EQ(server.post("/16/0", tlv::multiple(10, {{0, 5}, {1, 6}, {2, 7}}), kTlv).code, 204);
  const std::string before = server.get("/16/0/10", kTlv).payload;
  EXPECT_EQ(server.put("/16/0/10", "2").code, 500);
  EXPECT_EQ(server.put("/16/0", tlv::multiple(10, {{0, 2}}), kTlv).code, 500);
  EXPECT_EQ(server.get("/16/0/10", kTlv).payload, before);
  EXPECT_EQ(server.put("/16/0/10", "9").code, 204);
  EXPECT_EQ(server.get("/16/0/10", kTlv).payload, tlv::multiple(10, {{0, 9}}));
}

// A write acts, so none of a payload's values reaches its object before all have passed: neither
// those before the refused one nor the deletions of a replace.
TEST_F(Requests, OfSeveralValuesChangeNothingWhenOneIsRefused) {
  ASSERT_EQ(server.post("/16/0", tlv::multiple(10, {{0, 5}, {1, 6}, {2, 7}}), kTlv).code, 204);
  ASSERT_EQ(server.post("/16/0/300", "kept", CoapPacket::kText).code, 204);
  const std::string before = server.get("/16/0", kTlv).payload;
  agent.written.clear();
  const std::string bad_last = tlv::multiple(10, {{0, 1}, {1, 2}});
  constexpr int kPut = CoapPacket::kPut, kPost = CoapPacket::kPost;
  const CoapPacket cases[] = {
      {kPut, "/16/0/10", "", "2"},
      {kPut, "/16/0/10", "", bad_last, kTlv},
      {kPut, "/16/0", "", tlv::resource(1, 99) + bad_last, kTlv},
      {kPost, "/16/0", "", tlv::resource(1, 99) + tlv::multiple(10, {{0, 9}, {2, 2}}), kTlv},
      {kPost, "/16/0/10", "", bad_last, kTlv},
      {kPost, "/16", "", tlv::instance(1, tlv::resource(1, 99) + bad_last), kTlv},
  };
  for (const CoapPacket& request : cases) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(server.ask(request).code, 500);
    EXPECT_THAT(agent.written, IsEmpty());
    EXPECT_EQ(server.get("/16/0", kTlv).payload, before);
    EXPECT_EQ(server.get("/16/1").code, 404);
  }
  EXPECT_EQ(server.put("/16/0/10", tlv::multiple(10, {{0, 1}}), kTlv).code, 204);
  EXPECT_THAT(agent.written, ElementsAre(Path{kSample, 0, 10, 0}));
}

// A lifetime that is taken would be sent in the next Update.
TEST_F(Requests, ToTheServerObjectChangeNoSettingWhenOneIsRefused) {
  const std::string before = server.get("/1/1", kTlv).payload;
  const std::string lifetime = tlv::resource(1, 600);
  EXPECT_EQ(server.post("/1/1", lifetime + tlv::resource(7, "U&b=x"), kTlv).code, 500);
  EXPECT_EQ(server.get("/1/1", kTlv).payload, before);
  EXPECT_EQ(server.post("/1/1", lifetime + tlv::resource(7, "UQ"), kTlv).code, 204);
  EXPECT_EQ(server.get("/1/1/1").payload, "600");
}

TEST_F(Requests, ThatAreWrongGetTheirCodeAndChangeNothing) {
  server.put("/16/0/1", "7");
  const std::string before = server.get("/16").payload + server.get("/1").payload;
  const std::string good = tlv::resource(1, 99);
  constexpr int kGet = CoapPacket::kGet, kPut = CoapPacket::kPut, kPost = CoapPacket::kPost;
  constexpr int kDelete = CoapPacket::kDelete;
  const std::pair<int, CoapPacket> cases[] = {
      {404, {kGet, "/"}},
      {404, {kGet, "/99"}},
      {404, {kGet, "/16/1"}},
      {404, {kGet, "/16/0/300"}},
      {404, {kGet, "/0/1/0"}},
      {404, {kGet, "/0"}},
      {404, {kGet, "/1/1/8"}},
      {400, {.code = kGet, .path = "/16", .accept = CoapPacket::kLinkFormat}},
      {404, {kDelete, "/16/0/x"}},
      {404, {kDelete, "/16/65536"}},
      {404, {kDelete, "/16/-1"}},
      {404, {kDelete, "/16/0/0/0"}},
      {404, {kDelete, "/16/2"}},
      {405, {kDelete, "/16/0/0"}},
      {405, {kDelete, "/16"}},
      {405, {kDelete, "/3/0"}},
      {401, {kDelete, "/1/1"}},
      {401, {kDelete, "/"}},
      {401, {kPut, "/0/1/0", "", "coap://evil"}},
      {401, {kPost, "/0", "", "", kTlv}},
      {400, {kPut, "/16", "", tlv::instance(0, good), kTlv}},
      {404, {kPut, "/16/1/1", "", "5"}},
      {404, {kPut, "/16/0/300", "", "absent"}},
      {404, {kPut, "/16/0/77", "", "1"}},
      {404, {kPut, "/16/0/77", "", tlv::resource(77, 1), kTlv}},
      {404, {kPost, "/16/0/77", "", "1"}},
      {404, {kPut, "/3/0/15", "", "Europe/Rome"}},
      {404, {kPost, "/16/1", "", good, kTlv}},
      {405, {kPut, "/16/0/8", "", "5"}},
      {405, {kPost, "/16/0", "", good + tlv::resource(8, 5), kTlv}},
      {405, {kPost, "/16/0", "", tlv::multiple(1, {{1, 5}}), kTlv}},
      {405, {kPost, "/16/0", "", tlv::multiple(7, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}), kTlv}},
      {405, {kPost, "/16/0/9", "", "fail"}},
      {405, {kPost, "/16/3/9"}},
      {400, {kPut, "/16/0/1", "", "many"}},
      {400, {kPut, "/16/0/1", "", "9223372036854775808"}},
      {400, {kPut, "/16/0/3", "", "2"}},
      // A format that the client does not speak at all is named as the refusal's reason.
      {415, {kPut, "/16/0/1", "", "5", 50}},
      {415, {kPost, "/16/0", "", "{}", 11543}},
      {415, {kPost, "/16", "", "{}", 110}},
      {400, {kPut, "/16/0/1", "", "5", CoapPacket::kOpaque}},
      {400, {kPut, "/16/0", "", "5"}},
      {400, {kPut, "/16/0/0", "", good, kTlv}},
      {400, {kPost, "/16/0", "", good + "\xC8\x00"s, kTlv}},
      {400, {kPost, "/16/0", "", good + "\xC5\x00xy"s, kTlv}},
      {400, {kPost, "/16/0", "", good + "\xC3\x01xyz"s, kTlv}},
      {400, {kPost, "/16/0", "", good + "\x83\x07\xC1\x00\x01"s, kTlv}},
      {400, {kPost, "/16/0", "", good + tlv::resource(77, 1), kTlv}},
      {400, {kPost, "/16/0", "", tlv::instance(1, good), kTlv}},
      {400, {kPost, "/16", "", tlv::instance(0, good), kTlv}},
      {400, {kPost, "/16", "", tlv::instance(1, good) + good, kTlv}},
      {400, {kPost, "/16", "", tlv::instance(1, good) + tlv::instance(65535, good), kTlv}},
      {500, {kPost, "/1", "", tlv::resource(0, 7) + tlv::resource(1, 1), kTlv}},
      {500, {kPut, "/1/1/1", "", "11"}},
      {500, {kPut, "/1/1/1", "", "4294967396"}},
      {500, {kPut, "/1/1/2", "", "90000"}},
      {500, {kPut, "/1/1/3", "", "-2"}},
      {500, {kPut, "/1/1/7", "", "UQSUQSU"}},
      {500, {kPut, "/1/1/7", "", "U&ep=x"}},
      {500, {kPut, "/1/1/7", "", "Z"}},
      {500, {kPut, "/1/1/7", "", "UU"}},
  };
  for (const auto& [code, request] : cases) {
    EXPECT_EQ(server.ask(request).code, code)
        << request.summary() << " " << ::testing::PrintToString(request.payload);
  }
  EXPECT_EQ(server.get("/16").payload + server.get("/1").payload, before);
  EXPECT_EQ(server.get("/16/0/1-2").payload, "7");
}

TEST_F(Requests, TheInterfacesOwnEditsAreWhatTheServerSees) {
  const Path blob = {kSample, 0, 4};
  ASSERT_EQ(Lwm2mClient_AddResource(*client, blob), Result::kSuccess);
  EXPECT_EQ(server.get("/16/0/4").code, 205);
  EXPECT_EQ(Lwm2mClient_DeleteResource(*client, {kSample, 0}), Result::kDeleteFailed);
  EXPECT_EQ(Lwm2mClient_DeleteResource(*client, blob), Result::kSuccess);
  EXPECT_EQ(server.get("/16/0/4").code, 404);
  EXPECT_EQ(server.get("/16/0/0").code, 205) << "the instance stays";

  EXPECT_EQ(Lwm2mClient_WriteServerValue(*client, 1, lwm2m::server::kLifetime, 120),
            Code::kChanged);
  EXPECT_EQ(server.get("/1/1/1").payload, "120");
  EXPECT_EQ(&Lwm2mClient_GetBinding(*client), static_cast<Transport*>(&transport));
}

TEST_F(Requests, CreateExecuteAndDelete) {
  EXPECT_EQ(server.post("/16", tlv::instance(2, tlv::resource(8, 42))).location, "/16/2");
  EXPECT_EQ(server.post("/16", tlv::resource(300, "note")).location, "/16/1");
  EXPECT_EQ(server.post("/16").location, "/16/3");
  EXPECT_EQ(server.post("/16").code, 405);
  EXPECT_EQ(server.get("/16/2/8").payload + server.get("/16/1/300").payload, "42note");

  EXPECT_EQ(server.post("/16/1/9", "0='on'", CoapPacket::kText).code, 204);
  EXPECT_THAT(agent.executed, ElementsAre("0='on'"));

  server.requests.clear();
  EXPECT_EQ(server.remove("/16/1").code, 202);
  EXPECT_EQ(server.await("POST /rd/1").value().payload,
            "</1/1>,</2/1>,</2/3>,</3/0>,</16/0>,</16/2>,</16/3>");
  EXPECT_EQ(server.post("/16").location, "/16/1");
  EXPECT_EQ(server.get("/16/1/300").code, 404);
}

TEST_F(Requests, ReplaceResetsOnlyWhatIsWritable) {
  set_integer({kSample, 0, 8}, 42);
  server.post("/16/0", tlv::resource(0, "kept?") + tlv::multiple(7, {{0, 1}, {1, 2}, {2, 3}}) +
                           tlv::resource(300, "note"));
  EXPECT_EQ(server.post("/16/0", tlv::multiple(7, {{5, 1}})).code, 405);
  EXPECT_EQ(
      server.put("/16/0", tlv::resource(1, 9) + tlv::multiple(7, {{1, 7}, {5, 8}}), kTlv).code,
      204);
  EXPECT_EQ(server.get("/16/0").payload,
            tlv::resource(0, "") + tlv::resource(1, 9) + tlv::resource(2, "\0\0\0\0"s) +
                tlv::resource(3, 0) + tlv::multiple(7, {{1, 7}, {5, 8}}) + tlv::resource(8, 42));

  server.post("/1/1", tlv::resource(5, 77));
  EXPECT_EQ(server.put("/1/1", tlv::resource(1, 120) + tlv::resource(7, "UQ"), kTlv).code, 204);
  EXPECT_EQ(server.get("/1/1/0").payload + " " + server.get("/1/1/5").payload, "101 77");
}

TEST_F(Requests, ReportOnlyRealChanges) {
  server.put("/16/0/0", "same");
  server.put("/16/0/0", "same");
  EXPECT_THAT(agent.changes, ElementsAre(Path{kSample, 0, 0, 0}));

  Lwm2mCoreContext& core = Lwm2mClient_GetCore(*client);
  Lwm2mServer_TakeWrittenResources(core, 1);
  server.put("/1/1/3", "-1");
  server.put("/1/1/1", "5");
  const WrittenResources written = Lwm2mServer_TakeWrittenResources(core, 1);
  EXPECT_THAT(std::span(written.ids).first(written.count), ElementsAre(3));
}

TEST_F(Requests, ReadTheCustomStoreFirst) {
  agent.custom_values = {{{kSample, 0, 0, 0}, "custom"}, {{kSample, 0, 1, 0}, ""}};
  server.post("/16/0", tlv::resource(0, "own") + tlv::resource(1, 5) + tlv::resource(3, 1));
  EXPECT_EQ(server.get("/16/0/0").payload + server.get("/16/0/1").payload, "custom0");
  EXPECT_EQ(read_file("CUR/16_0"), "2_0=0.000000\n3_0=1\n8_0=0\n");
  agent.custom_values[{kSample, 0, 1, 0}] = "odd";
  EXPECT_EQ(server.get("/16/0").code, 500);
}

TEST_F(Requests, LeaveTheHeapAtItsLevel) {
  const auto round = [&] {
    server.post("/16", tlv::resource(0, "a text that needs the heap"));
    server.observe("/16/1");
    server.put("/16/1/1", "5");
    server.get("/16");
    server.remove("/16/1");
  };
  round();
  const size_t available = kvax::heap_usage().available;
  for (int i = 0; i < 20; ++i) round();
  EXPECT_EQ(kvax::heap_usage().available, available);
}

TEST_F(Requests, FailCleanlyWhenMemoryIsShort) {
  const std::string text(200, 't');
  int created = 0;
  for (size_t spare = 0; spare < 24000; spare += 200) {
    const kvax::testing::HeapHog hog(spare);
    const int code = server.post("/16", tlv::resource(0, text)).code;
    const CoapPacket read = server.observe("/16/1/0");
    EXPECT_TRUE(read.code != 205 || read.payload == text) << spare;
    EXPECT_EQ(Lwm2mClient_CheckPath(*client, {kSample, 1}) == Result::kSuccess, code == 201)
        << spare;
    created += code == 201;
    Lwm2mClient_DeleteObjectInstance(*client, {kSample, 1});
  }
  EXPECT_GT(created, 0);
  EXPECT_LT(created, 120);
}

class AccessControl : public ClientTest {
 protected:
  void SetUp() override {
    install_server(1, 101, server.uri(), 86400);
    install_server(2, 102, second.uri(), 86400);
    install("2_0", "0_0=16\n1_0=0\n2_102=1\n3_0=101\n");
    install("2_1", "0_0=16\n1_0=65535\n2_102=16\n3_0=65535\n");
    boot();
    farm.run_for(3 * kSecond);
  }
};

TEST_F(AccessControl, GivesEachServerItsRightsAndAStrangerNothing) {
  EXPECT_EQ(server.put("/16/0/1", "5").code, 204);
  EXPECT_EQ(second.get("/16/0/1").payload, "5");
  EXPECT_EQ(second.put("/16/0/1", "6").code, 401);
  EXPECT_EQ(second.post("/16/0", tlv::resource(1, 6)).code, 401);
  EXPECT_EQ(second.post("/16/0/9").code, 401);
  EXPECT_EQ(second.remove("/16/0").code, 401);
  EXPECT_EQ(second.get("/3/0").code, 401);
  EXPECT_EQ(second.get("/2/0/3").payload, "101");
  EXPECT_EQ(second.post("/2/0", tlv::resource(3, 102)).code, 401);
  EXPECT_EQ(second.remove("/2/0").code, 401);

  ScriptedServer& stranger = add_server();
  for (const bool alone : {false, true}) {
    if (alone) Lwm2mClient_DeleteObjectInstance(*client, {kServerObject, 2});
    EXPECT_EQ(stranger.get("/16/0/1").code, CoapPacket::kNoAnswer);
    EXPECT_EQ(stranger.post("/16/0/9").code, CoapPacket::kNoAnswer);
  }
  EXPECT_THAT(agent.executed, IsEmpty());
  EXPECT_EQ(server.get("/3/0").code, 205) << "the only server may do anything";
}

TEST_F(AccessControl, HoldsForObservationAndItsCancellation) {
  EXPECT_EQ(second.observe("/16/0/1").code, 205);
  EXPECT_EQ(server.put("/2/0/2", tlv::multiple(2, {{0, 4}}), kTlv).code, 204);
  EXPECT_EQ(server.get("/2/0/2").payload, tlv::multiple(2, {{0, 4}}));
  EXPECT_EQ(second.post("/16/0/9").code, 204) << "by the default entry";

  const CoapPacket cancelled = second.cancel_observation("/16/0/1");
  EXPECT_EQ(cancelled.code, 401);
  EXPECT_EQ(cancelled.payload, "");
  EXPECT_EQ(second.observe("/16/0/1").code, 401);
  EXPECT_EQ(second.write_attributes("/16/0/1", "pmax=1").code, 401);
  server.put("/16/0/1", "5");
  EXPECT_FALSE(second.await_notification());
}

TEST_F(AccessControl, MakesTheCreatorTheOwnerForAsLongAsTheInstanceLives) {
  EXPECT_EQ(server.post("/16").code, 401);
  EXPECT_EQ(second.post("/16", tlv::resource(0, "mine")).location, "/16/1");
  boot();
  farm.run_for(3 * kSecond);
  EXPECT_EQ(second.get("/16/1/0").payload, "mine");
  EXPECT_EQ(server.get("/16/1/0").code, 401);
  EXPECT_EQ(second.remove("/16/1").code, 202);
  EXPECT_EQ(second.get("/2/2").code, 404);
  EXPECT_EQ(second.post("/16").code, 201);
}

}  // namespace
}  // namespace lwm2m::testing
