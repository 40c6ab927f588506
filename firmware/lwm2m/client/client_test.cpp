#include "lwm2m/client/testing.h"
#include "lwm2m/common/log.h"

namespace lwm2m::testing {
namespace {

using enum ResourceType;
using Interface = ClientTest;

TEST_F(Interface, ChecksTheOrderAndTheLimitsOfTheSetUp) {
  client = Lwm2mClient_Allocate(agent, transport);
  EXPECT_EQ(Lwm2mClient_SetTraceLevel(4), Result::kInvalidTraceLevel);
  EXPECT_EQ(Lwm2mClient_SetEndpointClientName(*client, std::string(128, 'e')), Result::kTooLong);
  EXPECT_EQ(Lwm2mClient_SetListenAddress(*client, "::", 6001), Result::kSuccess);
  EXPECT_EQ(Lwm2mClient_SetFactoryBootstrapUri(*client, ""), Result::kSuccess);
  EXPECT_EQ(Lwm2mClient_Start(*client, 1), Result::kNotReady);
  EXPECT_EQ(Lwm2mClient_DeclareObject(*client, 3, "Device", kMandatory), Result::kNotStarted);
  EXPECT_FALSE(Lwm2mClient_RunOnce(*client));

  EXPECT_EQ(Lwm2mClient_SetEndpointClientName(*client, std::string(127, 'e')), Result::kSuccess);
  Result result = Result::kFailed;
  for (size_t spare = 0; result == Result::kFailed; spare += 256) {
    const kvax::testing::HeapHog hog(spare);
    result = Lwm2mClient_Start(*client, 1);
  }
  EXPECT_EQ(result, Result::kSuccess);
  EXPECT_EQ(Lwm2mClient_SetEndpointClientName(*client, "late"), Result::kAlreadyRunning);
  EXPECT_EQ(Lwm2mClient_DeclareObject(*client, 3, "Device", {2, 1}), Result::kInvalidDefinition);
  EXPECT_EQ(Lwm2mClient_DeclareObject(*client, 3, "Device", kMandatory), Result::kSuccess);
  EXPECT_EQ(Lwm2mClient_DeclareObject(*client, 3, "Device", kMandatory), Result::kFailed);
  EXPECT_EQ(Lwm2mClient_DeclareObject(*client, 3, "Other", kOptional), Result::kFailed);
  EXPECT_EQ(Lwm2mClient_DeclareResource(*client, {4, kNoId, 0}, "X", kString, kOptional, kRead),
            Result::kInvalidDefinition);
  EXPECT_EQ(Lwm2mClient_DefineObject(*client, {3, "Device", kMandatory}), Result::kAlreadyDefined);
  EXPECT_EQ(Lwm2mClient_DefineObject(*client, {3, "Device", kOptional}),
            Result::kInvalidDefinition);
  EXPECT_EQ(Lwm2mClient_DefineObject(*client, {3, "Other", kMandatory}),
            Result::kInvalidDefinition);
  constexpr ResourceSpec kTypedAction[] = {{0, "Go", kInteger, kOptional, kExecute}};
  EXPECT_EQ(Lwm2mClient_DefineObject(*client, {4, "Odd", kOptional, kTypedAction}),
            Result::kInvalidDefinition);
  EXPECT_EQ(Lwm2mClient_DeclareObject(*client, 4, "Even", kOptional), Result::kSuccess);
  factory.server_id = 65535;
  EXPECT_EQ(Lwm2mClient_LoadBootstrapInfo(*client, factory), Result::kMissingArgument);
}

TEST_F(Interface, DoesNothingWhileTheAgentIsDisabled) {
  agent.enabled = false;
  install_server(1, 101, server.uri());
  boot();
  EXPECT_FALSE(server.await("", 5 * kSecond));
  agent.enabled = true;
  EXPECT_TRUE(server.await("POST /rd?"));
}

TEST_F(Interface, ServesResourcesFromTheCallersMemory) {
  boot_registered();
  struct Row {
    int16_t number;
    int16_t guard = 7;
  } rows[2] = {{-3}, {4}};
  char name[4] = "ab";
  void* const names[] = {name};
  Lwm2mClient_DeclareObject(*client, 50, "Memory", kOptional);
  Lwm2mClient_DeclareResource(*client, {50, kNoId, 0}, "Numbers", kInteger, {1, 2}, kReadWrite);
  Lwm2mClient_DeclareResource(*client, {50, kNoId, 1}, "Name", kString, kMandatory, kReadWrite);
  EXPECT_EQ(Lwm2mClient_AddObjectInstance(*client, {50, 0}), Result::kCreateFailed)
      << "no handlers";
  Lwm2mClient_SetResourceStorageStrided(*client, {50, kNoId, 0}, rows, sizeof(int16_t),
                                        sizeof(Row));
  Lwm2mClient_SetResourceStorageArray(*client, {50, kNoId, 1}, names, sizeof name);
  ASSERT_EQ(Lwm2mClient_AddObjectInstance(*client, {50, 0}), Result::kSuccess);

  EXPECT_EQ(server.post("/50/0", tlv::multiple(0, {{1, -300}}) + tlv::resource(1, "full")).code,
            204);
  EXPECT_EQ(server.post("/50/0", tlv::multiple(0, {{0, 40000}})).code, 500);
  EXPECT_EQ(server.put("/50/0/1", "large").code, 500);
  EXPECT_EQ(Lwm2mClient_Write(*client, {50, 0, 0, 2}, ValueView::of(1)), Code::kBadRequest);
  EXPECT_EQ(server.get("/50/0").payload,
            tlv::multiple(0, {{0, -3}, {1, -300}}) + tlv::resource(1, "full"));
  EXPECT_EQ(rows[0].guard + rows[1].guard, 14);
  EXPECT_EQ(Lwm2mClient_ReadValue(*client, {50, 0, 1})->text(), "full");
  EXPECT_FALSE(Lwm2mClient_ReadValue(*client, {50, 0, 2})) << "not defined";
}

// As objects that are described at run time do.
TEST_F(Interface, LetsAHandlerCreateAndDeleteItsOwnInstance) {
  boot_registered();
  const auto handler = [](const Call& call, Operation operation, ValueView, Value&) {
    const bool creating = operation == Operation::kCreateInstance;
    if (std::exchange(call.context_as<bool>(), creating) != creating) {
      creating ? Lwm2mClient_AddObjectInstance(call.client, call.path)
               : Lwm2mClient_DeleteObjectInstance(call.client, call.path);
    }
    return creating ? Code::kCreated : Code::kDeleted;
  };
  bool alive = false;
  Lwm2mClient_DeclareObject(*client, 50, "Dynamic", kOptional);
  Lwm2mClient_SetObjectHandler(*client, 50, handler, &alive);
  Lwm2mClient_DefineResource(*client, 50,
                             {0, "Value", kInteger, kMandatory, kReadWrite, kObjectStoreHandlers});
  EXPECT_EQ(server.post("/50", tlv::resource(0, 5)).code, 201);
  EXPECT_EQ(server.get("/50/0/0").payload, "5");
  EXPECT_EQ(server.remove("/50/0").code, 202);
  EXPECT_EQ(server.get("/50/0").code, 404);
}

TEST_F(Interface, TracesUnderTheAgentsNameAndWithinItsLevel) {
  set_agent_name_source([] { return std::string_view("VLQ"); });
  LWM2M_INFO("100%s\n", "%d");
  EXPECT_TRUE(support::traced("--VLQ 100%d"));

  boot();
  Lwm2mClient_SetTraceLevel(0);
  Lwm2mClient_Register(*client);
  EXPECT_FALSE(support::traced("Lwm2mClient_Register"));
  Lwm2mClient_SetTraceLevel(1);
  Lwm2mClient_Register(*client);
  EXPECT_TRUE(support::traced("Lwm2mClient_Register"));
}

}  // namespace
}  // namespace lwm2m::testing
