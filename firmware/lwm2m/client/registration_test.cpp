#include "lwm2m/client/registration.h"

#include "kvax/rtc.h"
#include "lwm2m/client/testing.h"

namespace lwm2m::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Registration : public ClientTest {
 protected:
  // The next request, which must be `summary`; gives the time since the one before.
  int64_t next(const std::string& summary, int64_t limit_seconds = 600) {
    const auto request = server.await("", limit_seconds * kSecond);
    EXPECT_EQ(request ? request->summary() : "nothing", summary);
    const int64_t before = last.time_ms;
    last = request.value_or(CoapPacket{});
    return last.time_ms - before;
  }

  CoapPacket last;
};

TEST_F(Registration, LivesThroughUpdatesSilenceAndSuspension) {
  install_server(1, 101, server.uri(), 100);
  boot();
  next("POST /rd?ep=unit&lt=100&b=U&lwm2m=1.0");
  EXPECT_EQ(last.payload, "</1/1>,</2>,</3/0>,</16/0>");
  EXPECT_EQ(last.content_format, CoapPacket::kLinkFormat);

  EXPECT_THAT(next("POST /rd/1"), IsAboutSeconds(70));
  EXPECT_EQ(last.payload, "");
  EXPECT_FALSE(last.content_format);

  // The Update that a new lifetime calls for is lost, and its repeat still has the lifetime.
  farm.run_for(kSecond);
  server.forced_code = CoapPacket::kNoAnswer;
  EXPECT_EQ(server.put("/1/1/1", "60").code, 204);
  next("POST /rd/1?lt=60", 1);
  server.forced_code.reset();
  EXPECT_THAT(next("POST /rd/1?lt=60"), IsAboutSeconds(12));
  EXPECT_THAT(next("POST /rd/1"), IsAboutSeconds(18));

  server.forced_code = CoapPacket::kNoAnswer;
  EXPECT_THAT(next("POST /rd/1"), IsAboutSeconds(30));
  EXPECT_THAT(next("POST /rd/1"), IsAboutSeconds(12));
  EXPECT_THAT(next("POST /rd/1"), IsAboutSeconds(12));
  server.forced_code.reset();
  EXPECT_THAT(next("POST /rd?ep=unit&lt=60&b=U&lwm2m=1.0"), IsAboutSeconds(6));

  EXPECT_EQ(server.post("/1/1", tlv::resource(5, 120)).code, 204);
  agent.guard = 10;
  agent.events.clear();
  EXPECT_EQ(server.post("/1/1/4").code, 204);
  next("DELETE /rd/2", 1);
  farm.run_for(kSecond);
  EXPECT_EQ(server.post("/1/1/4").code, 204) << "and must not end the suspension for good";
  EXPECT_THAT(next("POST /rd?ep=unit&lt=60&b=U&lwm2m=1.0"), IsAboutSeconds(118));
  farm.run_for(kSecond);
  EXPECT_THAT(agent.events, ElementsAre("68 7 101", "SUSPENDED 101", "68 8 101", "68 9 101",
                                        "REGISTERING 101", "68 4 101", "REGISTERED 101"));
}

TEST_F(Registration, KeepsChangesMadeDuringAnUpdateForTheNext) {
  boot_registered();
  server.forced_code = CoapPacket::kNoAnswer;
  server.put("/1/1/1", "200");
  next("POST /rd/1?lt=200");
  EXPECT_THAT(next("POST /rd/1?lt=200"), IsAboutSeconds(12));
  server.put("/1/1/7", "UQ");
  server.post("/16");
  server.post("/1/1/8");
  server.answer(last, 204);
  next("POST /rd/1?b=UQ", 2);
  EXPECT_EQ(last.payload, "</1/1>,</2/1>,</3/0>,</16/0>,</16/1>");
  EXPECT_THAT(agent.events, ElementsAre("62 0", "60 3 101", "62 0"));
}

TEST_F(Registration, UpdatesAheadOfTheLifetime) {
  constexpr std::pair<uint32_t, int64_t> kCases[] = {{60, 30'000},
                                                     {61, 31'000},
                                                     {250, 220'000},
                                                     {251, 230'920},
                                                     {3600, 3'312'000},
                                                     {3601, 3'301'000},
                                                     {5'000'300, 5'000'000'000}};
  for (const auto& [lifetime, interval] : kCases) EXPECT_EQ(update_interval_ms(lifetime), interval);
}

TEST_F(Registration, BacksOffAndGivesUp) {
  const std::string request = "POST /rd?ep=unit&lt=300&b=U&lwm2m=1.0&sms=15551234";
  agent.settings.dm_attempt_timeout = 30;
  agent.settings.dm_max_attempts = 4;
  agent.settings.boot_max_attempts = 1;
  agent.settings.sms_in_reg = true;
  agent.settings.msisdn.assign("15551234");
  server.forced_code = CoapPacket::kNoAnswer;
  install_server(1, 101, server.uri());
  boot();
  next(request);
  for (const int seconds : {30, 150, 420}) EXPECT_THAT(next(request), IsAboutSeconds(seconds));
  EXPECT_FALSE(Lwm2mClient_ClientRunOutState(*client));
  // The last attempt times out after 30 s, and the next round waits as long again.
  farm.run_for(55 * kSecond);
  EXPECT_FALSE(Lwm2mClient_ClientRunOutState(*client));
  farm.run_for(10 * kSecond);
  EXPECT_TRUE(Lwm2mClient_ClientRunOutState(*client));
}

// With no retries allowed, each round of refusals makes the client wait longer for the next,
// and the bootstrap state is traced only when it changes.
TEST_F(Registration, WaitsLongerAfterEachRoundThatEveryServerRefused) {
  agent.settings.dm_attempt_timeout = 30;
  agent.settings.dm_max_attempts = 0;
  agent.settings.boot_max_attempts = 100;
  server.forced_code = 403;
  install_server(1, 101, server.uri());
  boot();
  const std::string request = "POST /rd?ep=unit&lt=300&b=U&lwm2m=1.0";
  next(request);
  // And the few steps in which the client takes in the refusal.
  for (const int seconds : {30, 60, 120, 240}) {
    EXPECT_THAT(next(request), IsAboutSeconds(seconds + 1));
  }
  EXPECT_EQ(support::trace_count("BOOTSTRAPPED"), 5u);
}

TEST_F(Registration, WithoutAServerTracesBootstrappedOnce) {
  boot();
  farm.run_for(60 * kSecond);
  EXPECT_EQ(support::trace_count("BOOTSTRAPPED"), 1u);
  EXPECT_THAT(server.requests, IsEmpty());
}

TEST_F(Registration, RegistersAgainWhenAnUpdateIsRefused) {
  boot_registered();
  server.forced_code = 404;
  server.post("/1/1/8");
  next("POST /rd/1", 1);
  EXPECT_THAT(next("POST /rd?ep=unit&lt=300&b=U&lwm2m=1.0"), IsAboutSeconds(30));
  farm.run_for(kSecond);
  EXPECT_THAT(agent.events, Contains("REG_FAILURE 101"));
  EXPECT_EQ(Lwm2mClient_GetRegistrationState(*client), OverallState::kRegisterFailed);
}

TEST_F(Registration, WarnsTheAgentAndWaitsForTheRadio) {
  agent.guard = 5;
  boot_registered(60);
  agent.radio_on = false;
  farm.run_for(23 * kSecond);
  EXPECT_THAT(agent.events, IsEmpty());
  farm.run_for(60 * kSecond);
  EXPECT_THAT(agent.events, ElementsAre("62 1"));
  EXPECT_THAT(server.requests, IsEmpty());
  agent.radio_on = true;
  next("POST /rd/1", 1);
}

TEST_F(Registration, DeregistersWithoutAnAnswerAndIgnoresLateOnes) {
  boot_registered();
  server.forced_code = CoapPacket::kNoAnswer;
  server.post("/1/1/8");
  next("POST /rd/1");
  const CoapPacket update = last;
  Lwm2mClient_Stop(*client);
  next("DELETE /rd/1", 1);
  agent.action = Action::kStopping;
  server.answer(update, 204);
  farm.run_for(kSecond);
  EXPECT_EQ(agent.action, Action::kClientDestroyed);
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {kServerObject}), Result::kPathAbsent);

  agent.action = Action::kRunning;
  server.forced_code.reset();
  boot();
  next("POST /rd?ep=unit&lt=300&b=U&lwm2m=1.0");
  farm.run_for(kSecond);
  server.forced_code = CoapPacket::kNoAnswer;
  Lwm2mClient_Deregister(*client);
  agent.action = Action::kStopping;
  agent.events.clear();
  next("DELETE /rd/2", 1);
  farm.run_for(4 * kSecond);
  EXPECT_THAT(agent.events, IsEmpty());
  farm.run_for(2 * kSecond);
  EXPECT_THAT(agent.events, ElementsAre("DEREGISTERED 101", "65 6 101"));
  EXPECT_EQ(server.get("/3/0/0").code, CoapPacket::kNoAnswer);
}

// The agent waits for the end of a deregistration, whether there was a registration or not. One
// that the Register under way makes after the De-register was asked goes at once.
TEST_F(Registration, EndsADeregistrationThatFindsNoRegistration) {
  install_server(1, 101, server.uri());
  agent.radio_on = false;
  boot();
  farm.run_for(kSecond);
  Lwm2mClient_Deregister(*client);
  EXPECT_THAT(agent.events, Contains("65 6 101")) << "before the Register left";
  // Once more, with the server's registration long over: the agent hears of the end again.
  agent.events.clear();
  Lwm2mClient_Deregister(*client);
  EXPECT_THAT(agent.events, ElementsAre("65 6 0"));

  agent.radio_on = true;
  agent.events.clear();
  server.forced_code = CoapPacket::kNoAnswer;
  Lwm2mClient_Register(*client);
  next("POST /rd?ep=unit&lt=300&b=U&lwm2m=1.0");
  const CoapPacket registering = last;
  agent.deregistering = true;
  Lwm2mClient_Deregister(*client);
  farm.run_for(kSecond);
  EXPECT_THAT(agent.events, ::testing::Not(Contains("65 6 101"))) << "its answer may come yet";
  server.forced_code.reset();
  server.answer(registering, 201);
  next("DELETE /rd/1", 2);
  farm.run_for(kSecond);
  EXPECT_THAT(agent.events, Contains("65 6 101"));
  EXPECT_FALSE(server.await("", 60 * kSecond)) << "nothing more";
}

TEST_F(Registration, ALateReplyFindsItsOwnServerOrNone) {
  install_server(1, 101, server.uri());
  install_server(2, 102, second.uri());
  server.forced_code = second.forced_code = CoapPacket::kNoAnswer;
  boot();
  const auto first_request = server.await("POST /rd?");
  const auto second_request = second.await("POST /rd?");
  ASSERT_TRUE(first_request && second_request);
  ASSERT_EQ(Lwm2mClient_DeleteObjectInstance(*client, {kServerObject, 1}), Result::kSuccess);
  agent.events.clear();
  server.answer(*first_request, 201);
  second.answer(*second_request, 201);
  farm.run_for(2 * kSecond);
  EXPECT_THAT(agent.events, ElementsAre("68 4 102", "REGISTERED 102"));
}

TEST_F(Registration, UpdatesAtOnceWhenTheClockIsSetBack) {
  boot_registered(86400);
  const int32_t rtc = kvax_rtc_open("/dev/rtc0", 0);
  KVAX_RTC_TIMEVAL time;
  ASSERT_EQ(kvax_rtc_ioctl(rtc, KVAX_RTC_GET_TIMEVAL, &time), 0);
  time.seconds += 1000;
  ASSERT_EQ(kvax_rtc_ioctl(rtc, KVAX_RTC_SET_TIMEVAL, &time), 0);
  server.post("/1/1/8");
  next("POST /rd/1", 1);
  time.seconds -= 900;
  ASSERT_EQ(kvax_rtc_ioctl(rtc, KVAX_RTC_SET_TIMEVAL, &time), 0);
  kvax_rtc_close(rtc);
  next("POST /rd/1", 2);
}

TEST_F(Registration, SendsALongLinkListWholeAndCutsALongerOneBetweenLinks) {
  install_server(1, 101, server.uri());
  boot();
  ASSERT_EQ(Lwm2mClient_DeclareObject(*client, 30000, "Many", {0, 200}), Result::kSuccess);
  for (int32_t id = 0; id < 200; ++id) Lwm2mClient_AddObjectInstance(*client, {30000, id});
  const auto request = server.await("POST /rd?");
  ASSERT_TRUE(request);
  EXPECT_GT(request->payload.size(), 1010u);
  EXPECT_LE(request->payload.size(), 1024u);
  EXPECT_THAT(request->payload, EndsWith(">"));
}

TEST_F(Registration, FollowsTheCarriersRules) {
  ScriptedServer& repository = add_server();
  agent.settings.profile = Profile::kVzw;
  agent.settings.acl_active = false;
  agent.settings.force_dm_lifetime = true;
  agent.settings.skip_vzw_repo = SkipRepository::kRetries;
  agent.settings.operator_psk.assign("00ff41");
  agent.settings.diagnostics_psk.assign("4142");
  agent.settings.diagnostics_identity.assign("351234");
  install_server(1, 102, server.uri(), 2592000);
  install_server(2, 101, second.uri());
  install_server(3, 1000, repository.uri());
  write_file("DEF/0_2", read_file("DEF/0_2") + "3_0=installed\n5_0=00\n");
  repository.forced_code = 403;
  boot();
  next("POST /rd?ep=unit&lt=2592000&b=U&lwm2m=1.0");
  next("POST /rd/1?lt=300", 3);
  EXPECT_EQ(value_of({0, 1, 5}), std::string("\0\xFF"
                                             "A",
                                             3));
  EXPECT_EQ(value_of({0, 2, 3}) + value_of({0, 2, 5}), "351234AB");
  EXPECT_EQ(server.get("/1/1/30000").payload, tlv::multiple(30000, {{0, 1}, {1, 30}}));
  EXPECT_EQ(server.get("/1/3/30000").payload, tlv::multiple(30000, {{0, 0}, {1, 30}}));
  farm.run_for(200 * kSecond);
  EXPECT_EQ(repository.requests.size(), 1u);

  agent.settings.skip_vzw_repo = SkipRepository::kAlways;
  boot();
  farm.run_for(60 * kSecond);
  EXPECT_EQ(repository.requests.size(), 1u);
}

TEST_F(Registration, UsesTheFactorysServerWithoutAnyFiles) {
  agent.settings.operator_directory_mode = false;
  wire_of(server).use_dtls("factory", "factory key");
  factory.server_uri.assign(server.uri());
  boot();
  next("POST /rd?ep=unit&lt=300&b=UQ&lwm2m=1.0");
  EXPECT_THAT(last.payload, HasSubstr("</1/1>,</2/0>"));
  EXPECT_EQ(server.get("/1/1/5").payload, "86400");
  EXPECT_EQ(server.get("/2/0/2").payload, tlv::multiple(2, {{101, 15}, {102, 15}, {1000, 15}}));
  EXPECT_EQ(server.put("/1/1/1", "90").code, 204);
  EXPECT_FALSE(exists("CUR"));

  const size_t handshakes = support::trace_count("Handshake complete");
  Lwm2mClient_Register(*client);
  EXPECT_TRUE(server.await("POST /rd?ep=unit&lt=90"));
  EXPECT_GT(support::trace_count("Handshake complete"), handshakes);
}

}  // namespace
}  // namespace lwm2m::testing
