/*
 * Plays bootstraps from the first request to the registration that follows, with scripted servers
 * in place of real ones and a simulated clock. Most tests boot, wait for the client's request,
 * write a Security and a Server instance and send the Finish. A registration then proves that the
 * written account works, and a second boot shows what was saved. Others break the sequence off, by
 * silence, deregistration or a power cut, and check that nothing half-written is used.
 */
#include "kvax/fs.h"
#include "lwm2m/client/testing.h"

namespace lwm2m::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Outcome = RestoredState::Outcome;

// The length is given because the key holds a zero byte, at which a plain C string would end after
// "top".
const std::string kKey("top\0secret\nkey\xFF", 15);
const std::string kKeyAsHex = "746F70007365637265740A6B6579FF";

class Bootstrapping : public ClientTest {
 protected:
  // The server accepts only this identity and key, the same that provision() writes by default.
  Bootstrapping() {
    wire_of(server).use_dtls("device-7", kKey);
    install_bootstrap_server(bootstrapper.uri());
  }

  // The constructor has already installed this server without DTLS, so the list is emptied before
  // it is installed again.
  void secure_bootstrapper(const std::string& identity) {
    wire_of(bootstrapper).use_dtls(identity, "factory key");
    write_file("DEF/object_list", "");
    install_bootstrap_server(bootstrapper.uri());
  }

  // A failed ASSERT leaves only this helper; the calling test carries on.
  void boot_and_ask() {
    boot();
    ASSERT_TRUE(bootstrapper.await("POST /bs?ep=unit", 10 * kSecond));
  }

  // Short server id 101 ties the two instances together: it is resource 10 of the Security
  // instance and resource 0 of the Server instance. Lifetime 90 and binding U come back in the
  // registration as "lt=90&b=U".
  void provision(const std::string& key = kKey, int account = 1) {
    const std::string security = tlv::resource(0, server.uri()) + tlv::resource(1, 0) +
                                 tlv::resource(2, 0) + tlv::resource(3, "device-7") +
                                 tlv::resource(5, key) + tlv::resource(8, "sms secret") +
                                 tlv::resource(10, 101);
    EXPECT_EQ(bootstrapper.put("/0/" + std::to_string(account), security, CoapPacket::kTlv).code,
              204);
    const std::string settings =
        tlv::resource(0, 101) + tlv::resource(1, 90) + tlv::resource(7, "U");
    EXPECT_EQ(bootstrapper.put("/1", tlv::instance(1, settings), CoapPacket::kTlv).code, 204);
  }

  // Only a client that has the right key gets through the handshake.
  void expect_registration() {
    EXPECT_TRUE(server.await("POST /rd?ep=unit&lt=90&b=U", 10 * kSecond));
  }

  ScriptedServer& bootstrapper = second;
};

TEST_F(Bootstrapping, GivesABinaryKeyThatSurvivesARestartAndIsNeverShown) {
  secure_bootstrapper("factory");
  boot_and_ask();
  EXPECT_EQ(restored.outcome, Outcome::kBootstrapNeeded);
  EXPECT_EQ(bootstrapper.remove("/").code, 202);
  provision();
  // Even the bootstrap server, which has just written the key, cannot read it back.
  EXPECT_EQ(bootstrapper.get("/0/1/5").code, 404);
  EXPECT_EQ(bootstrapper.observe("/0/1").code, 404);
  EXPECT_EQ(bootstrapper.post("/bs").code, 204);
  expect_registration();
  farm.run_for(kSecond);
  EXPECT_THAT(agent.events, ElementsAre("68 1 0", "BOOTSTRAPPING!", "68 2 0", "BOOTSTRAPPED!",
                                        "REGISTERING 101", "68 4 101", "REGISTERED 101"));
  EXPECT_EQ(server.get("/16/0/1").code, 205) << "the device's own objects outlive DELETE /";
  EXPECT_EQ(read_file("BST/object_list"), "0_0\n0_1\n1_1\n");

  boot();
  EXPECT_EQ(restored.outcome, Outcome::kNoBootstrapNeeded);
  expect_registration();
  EXPECT_EQ(value_of({0, 1, 8}), "sms secret");
  EXPECT_THAT(bootstrapper.requests, IsEmpty());

  EXPECT_EQ(server.put("/1/1/1", "90").code, 204);
  // Finding "coaps" shows that each text has content; otherwise the search for secrets would pass
  // on an empty file. The last pattern is the key's first four bytes in lower case, which the
  // upper-case form would miss.
  for (const std::string& text : {read_file("BST/0_1"), read_file("CUR/0_1"), support::trace()}) {
    EXPECT_THAT(text, HasSubstr("coaps"));
    for (const char* secret : {"secret", kKeyAsHex.c_str(), "746f7000"}) {
      EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
  }
}

// "43414645" is hexadecimal text for the four characters "CAFE", which are the server's key.
// Decoding once more would turn those into the two bytes CA FE and the handshake would fail, so
// the registration after the second boot shows that loading does not decode again.
TEST_F(Bootstrapping, DecodesAKeyThatComesAsHexadecimalTextOnlyOnce) {
  boot_and_ask();
  wire_of(server).use_dtls("device-7", "CAFE");
  provision("43414645");
  EXPECT_EQ(bootstrapper.put("/16/2/1", "5").code, 204) << "creates the instance";
  bootstrapper.post("/bs");
  expect_registration();
  boot();
  expect_registration();
  EXPECT_EQ(server.get("/16/2/1").payload, "5");
}

TEST_F(Bootstrapping, IsFinishedOnlyByTheBootstrapServer) {
  ScriptedServer& stranger = add_server();
  boot_and_ask();
  provision();
  // A stranger gets no answer at all, while the bootstrap server gets an error code for a wrong
  // method.
  EXPECT_EQ(stranger.post("/bs").code, CoapPacket::kNoAnswer);
  EXPECT_EQ(stranger.put("/0/1/0", stranger.uri()).code, CoapPacket::kNoAnswer);
  EXPECT_EQ(bootstrapper.get("/bs").code, 405);
  EXPECT_EQ(bootstrapper.post("/bs").code, 204);
  expect_registration();
  // After the Finish the roles are fixed: the registered server may not finish a bootstrap, and
  // the bootstrap server can neither finish twice nor write any more.
  EXPECT_EQ(server.post("/bs").code, 401);
  EXPECT_EQ(bootstrapper.post("/bs").code, 400);
  EXPECT_EQ(bootstrapper.put("/0/1/0", stranger.uri()).code, 401) << "the maker's profile";

  wire_of(server).drop_dtls();
  EXPECT_EQ(server.get("/3/0/0").code, CoapPacket::kNoAnswer) << "plain, from a secure server";
}

TEST_F(Bootstrapping, MayOverwriteItsOwnAccount) {
  boot_and_ask();
  // Account 0 replaces the instance that holds the bootstrap server's own URI. The Finish must
  // still be accepted, so its sender cannot be checked against that instance.
  provision(kKey, 0);
  EXPECT_EQ(bootstrapper.post("/bs").code, 204);
  expect_registration();
}

TEST_F(Bootstrapping, SavesWhenTheFinishOvertakesTheAnswer) {
  // The request stays unanswered until after the Finish. The late 204 must not set the client back
  // to waiting, or it would neither register nor save the write that follows.
  bootstrapper.forced_code = CoapPacket::kNoAnswer;
  boot();
  const auto request = bootstrapper.await("POST /bs");
  provision();
  EXPECT_EQ(bootstrapper.post("/bs").code, 204);
  bootstrapper.answer(request.value(), 204);
  expect_registration();
  EXPECT_EQ(server.put("/16/0/0", "later").code, 204);
  EXPECT_EQ(Lwm2mClient_GetRegistrationState(*client), OverallState::kRegistered);

  boot();
  expect_registration();
  EXPECT_EQ(value_of({kSample, 0, 0}), "later");
}

// Stopped before its Finish, a bootstrap leaves nothing that a later registration would use.
TEST_F(Bootstrapping, DropsWhatItWroteWhenDeregisteredBeforeTheFinish) {
  boot_and_ask();
  provision();
  // This marker tells an unfinished directory from a complete one; it is gone after a good Finish.
  EXPECT_TRUE(exists("BST/unfinished"));
  Lwm2mClient_Deregister(*client);
  EXPECT_FALSE(exists("BST"));
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {0, 1}), Result::kPathAbsent);
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {1, 1}), Result::kPathAbsent);
  // A server that has not heard of it goes on.
  provision();
  EXPECT_EQ(bootstrapper.post("/bs").code, 400);

  Lwm2mClient_Register(*client);
  // Registering again must also drop what the server wrote after the deregistration.
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {1, 1}), Result::kPathAbsent);
  EXPECT_TRUE(bootstrapper.await("POST /bs?ep=unit", 40 * kSecond));
  EXPECT_THAT(server.requests, IsEmpty());
  provision();
  EXPECT_EQ(bootstrapper.post("/bs").code, 204);
  expect_registration();
  EXPECT_FALSE(exists("BST/unfinished"));
}

TEST_F(Bootstrapping, StartsOverAfterAFailureAndRunsOut) {
  boot_and_ask();
  // The pause shows that the wait counts from the last write: counted from the request, the next
  // attempt would come about 11 seconds after the write, not 31.
  farm.run_for(20 * kSecond);
  provision();
  const int64_t last_write = farm.now_ms();
  EXPECT_TRUE(exists("BST"));
  bootstrapper.forced_code = CoapPacket::kNoAnswer;
  const auto again = bootstrapper.await("POST /bs");
  EXPECT_THAT(again.value().time_ms - last_write, IsAboutSeconds(31));
  EXPECT_FALSE(exists("BST"));
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {0, 1}), Result::kPathAbsent);
  EXPECT_THAT(server.requests, IsEmpty());

  bootstrapper.forced_code = 400;
  const auto third = bootstrapper.await("POST /bs", 200 * kSecond);
  EXPECT_THAT(third.value().time_ms - again->time_ms, IsAboutSeconds(121));
  EXPECT_FALSE(Lwm2mClient_ClientRunOutState(*client));
  // The third request is refused with 400, but the client takes in that answer only at its next
  // turn, so the attempts are not used up before.
  farm.run_for(kTurnMs);
  EXPECT_TRUE(Lwm2mClient_ClientRunOutState(*client));
}

TEST_F(Bootstrapping, WaitsOutTheHoldOff) {
  boot();
  // Security resource 11 is the hold-off in seconds. It is set after the boot and still delays the
  // first request.
  set_integer({0, 0, 11}, 40);
  EXPECT_THAT(bootstrapper.await("POST /bs").value().time_ms, IsAboutSeconds(40));
}

TEST_F(Bootstrapping, RunsOutAtTheLimitOfAlerts) {
  // The client is let in as "factory" in the first test; here the server expects another identity,
  // so each handshake fails and adds alerts.
  secure_bootstrapper("somebody else");
  boot();
  farm.run_for(60 * kSecond);
  EXPECT_FALSE(Lwm2mClient_ClientRunOutState(*client));
  // The limit is compared when the question is asked, so lowering it takes effect on alerts
  // already counted.
  agent.settings.dtls_max_alerts = 3;
  EXPECT_TRUE(Lwm2mClient_ClientRunOutState(*client));
  Lwm2mClient_ResetDtlsAlerts(*client);
  EXPECT_FALSE(Lwm2mClient_ClientRunOutState(*client));
}

TEST_F(Bootstrapping, OnTheCarrierProfileRestartsOnceAndSavesTenInstances) {
  agent.settings.profile = Profile::kVzw;
  agent.settings.agent_id = AgentId::kVzw;
  install("2_40", "0_0=3\n1_0=0\n3_0=101\n");
  boot_and_ask();
  provision();
  // With 0_1 and 1_1 from provision(), instances 0_2 to 0_9 make ten; 0_10 is the eleventh and is
  // not saved.
  for (int id = 2; id <= 10; ++id) bootstrapper.put("/0/" + std::to_string(id) + "/10", "9");
  EXPECT_THAT(agent.events, Not(Contains("restart")));
  EXPECT_EQ(bootstrapper.post("/bs").code, 204);
  EXPECT_THAT(agent.events, ElementsAre("68 1 0", "68 2 0", "restart"));
  EXPECT_TRUE(exists("BST/0_9"));
  EXPECT_FALSE(exists("BST/0_10"));
  EXPECT_FALSE(exists("BST/0_0"));
  EXPECT_EQ(Lwm2mClient_CheckPath(*client, {2, 40, 3}), Result::kSuccess);

  boot();
  EXPECT_EQ(restored.saved_key.value().view(), kKeyAsHex);
}

TEST_F(Bootstrapping, NeverLeavesTheDeviceWithoutAWayToAServer) {
  // Each round cuts the power at a later operation and starts without bootstrap directories. The
  // loop ends with the first round that finishes before its cut is reached.
  for (unsigned operation = 1;; ++operation) {
    SCOPED_TRACE(operation);
    for (const char* directory : {"lwm2m/VLQ/BST", "lwm2m/VLQ/BST.new"}) kvax_fs_unlink(directory);
    const auto cut = support::run_until_power_cut(operation, [&] {
      boot_and_ask();
      provision();
      bootstrapper.post("/bs");
    });
    boot();
    // Asking for a new bootstrap is allowed only after a cut, and with no partial directory left;
    // in every other case the saved account must register.
    if (restored.outcome == Outcome::kBootstrapNeeded) {
      EXPECT_TRUE(cut);
      EXPECT_FALSE(exists("BST"));
    } else {
      expect_registration();
    }
    power_off();
    if (!cut) break;
  }
}

TEST_F(Bootstrapping, WritesNoKeyThatItCannotSeal) {
  agent.can_seal = false;
  boot_and_ask();
  provision();
  bootstrapper.post("/bs");
  // The key still serves the running client from memory; only the file is missing, so the next
  // boot has to bootstrap again.
  expect_registration();
  EXPECT_FALSE(exists("BST/0_1"));
  boot();
  EXPECT_EQ(restored.outcome, Outcome::kBootstrapNeeded);
}

TEST_F(Bootstrapping, RefusesTwoBootstrapServers) {
  // Resource 1 set to 1 marks a bootstrap server, and the constructor has already installed one.
  install("0_5", "0_0=coap://other\n1_0=1\n");
  boot();
  EXPECT_EQ(restored.outcome, Outcome::kSeveralBootstrapServers);
}

}  // namespace
}  // namespace lwm2m::testing
