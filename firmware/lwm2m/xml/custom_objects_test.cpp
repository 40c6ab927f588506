#include "lwm2m/xml/custom_objects.h"

#include <string>

#include "kvax/fs/file.h"
#include "lwm2m/agent/primitives.h"
#include "lwm2m/agent/task_table.h"
#include "lwm2m/client/testing.h"
#include "lwm2m/xml/dynamic_object.h"
#include "lwm2m/xml/service_mgmt.h"
#include "lwm2m/xml/store.h"
#include "lwm2m/xml/xml_files.h"

namespace lwm2m::xml {
namespace {

using namespace std::string_literals;
using testing::CoapPacket;
using testing::kSecond;
using testing::MemoryWire;
using testing::ScriptedServer;
namespace tlv = testing::tlv;

constexpr int32_t kTank = 30001;
constexpr Path kLevel = {kTank, 0, 0, 0};     // R integer, set by programs
constexpr Path kLabels = {kTank, 0, 1};       // RW strings, 10 instances
constexpr Path kDrain = {kTank, 0, 2};        // E
constexpr Path kSetPoint = {kTank, 0, 3, 0};  // W integer, read by programs
constexpr Path kAlarm = {kTank, 0, 4, 0};     // RW boolean
constexpr const char* kWorkingPath = "lwm2m/VLQ/";

// The agent of the maker, with the hooks that the firmware's agent gives its client.
class StoreAgent final : public Agent {
 public:
  bool varlo_lwm2m_get_value(const Path& path) override {
    return custom_value_known(AgentId::kVlq, path);
  }
  bool varlo_lwm2m_get_custom(const Path& path, Value& out) override {
    return custom_value(AgentId::kVlq, path, out);
  }
  void create_instance(const Path& path) override { create_custom_instance(client, path); }
  bool is_dynamic_object(int32_t object) override { return is_custom_object(client, object); }

  Lwm2mClient* client = nullptr;
};

void describe_tank() {
  XmlHandle* handle = nullptr;
  ASSERT_EQ(kvax_lwm2m_xml_init(
                &handle, [](XmlHandle*, uint32_t, void*) {}, nullptr),
            1);
  ObjectDescription tank;
  ASSERT_EQ(kvax_lwm2m_xml_object_init(handle, &tank, kTank, "Tank", "", "", 1, 1, 0, 0), 1);
  using enum DescriptionType;
  using enum DescriptionOperations;
  struct Row {
    uint16_t id;
    const char* name;
    uint8_t single;
    DescriptionType type;
    DescriptionOperations operations;
  };
  constexpr Row kRows[] = {
      {0, "Level", 1, kInteger, kR},  {1, "Labels", 0, kString, kRW},
      {2, "Drain", 1, kOther, kE},    {3, "Set point", 1, kInteger, kW},
      {4, "Alarm", 1, kBoolean, kRW}, {5, "Count", 1, kUnsignedInteger, kR},
      {6, "Ratio", 1, kFloat, kRW},   {7, "Offset", 1, kInteger, kRW},
  };
  for (const Row& row : kRows) {
    ASSERT_EQ(kvax_lwm2m_xml_resource_add(handle, &tank, row.id, row.name, 1, row.single, row.type,
                                          row.operations, "", "", ""),
              1);
  }
  ASSERT_EQ(kvax_lwm2m_xml_add(handle, &tank, kClientXmlFolder), 1);
  kvax_lwm2m_xml_deinit(handle);
}

class CustomObjects : public kvax::testing::LeakCheckedTest {
 protected:
  CustomObjects()
      : farm(testing::kTurnMs, [this] {
          if (!client) return;
          poll_observations(*client);
          Lwm2mClient_RunOnce(*client);
        }) {}

  void SetUp() override {
    LeakCheckedTest::SetUp();
    agent.settings.operator_directory_mode = true;
    agent::init_task_table();
    ASSERT_EQ(agent::set_task_agent_id(nullptr, AgentId::kVlq), 0);
    ASSERT_NE(agent::client_config(), nullptr);
    agent::set_current_action(nullptr, Action::kRunning);
    agent::init_primitive_queue(AgentId::kVlq);
    describe_tank();
    install("0_1", "0_0=" + server.uri() + "\r\n1_0=0\r\n2_0=3\r\n10_0=101\r\n");
    install("1_1", "0_0=101\r\n1_0=86400\r\n7_0=U\r\n");
    boot();
  }

  void TearDown() override {
    power_off();
    agent::release_primitive_queue(AgentId::kVlq);
    agent::release_agent_record();
    LeakCheckedTest::TearDown();
  }

  static void install(const std::string& name, const std::string& text) {
    const std::string folder = std::string(kWorkingPath) + "DEF/";
    ASSERT_TRUE(kvax::fs::make_directories(folder));
    ASSERT_TRUE(kvax::fs::write_file((folder + name).c_str(), text));
    const auto list = kvax::fs::read_file((folder + "object_list").c_str());
    const std::string before = list ? std::string(util::as_text(list->span())) : "";
    ASSERT_TRUE(kvax::fs::write_file((folder + "object_list").c_str(), before + name + "\r\n"));
  }

  void power_off() {
    agent::set_client(nullptr);
    if (client) unload_custom_configuration(*client, AgentId::kVlq);
    Lwm2mClient_Free(std::exchange(client, nullptr));
    agent.client = nullptr;
    socket.incoming.clear();
    socket.sent.clear();
  }

  // Starts the client as the agent does and waits for its registration.
  void boot() {
    power_off();
    agent.client = client = Lwm2mClient_Allocate(agent, transport);
    ASSERT_NE(client, nullptr);
    Lwm2mClient_SetEndpointClientName(*client, "unit");
    Lwm2mClient_SetListenAddress(*client, "0.0.0.0", 6001);
    Lwm2mClient_SetWorkingPath(*client, kWorkingPath);
    const RestoredState restored = Lwm2mClient_RestoreFromFiles(*client);
    Lwm2mClient_SetFactoryBootstrapUri(*client, restored.server_uri);
    ASSERT_EQ(Lwm2mClient_Start(*client, 102), Result::kSuccess);
    BootstrapInformation factory;
    factory.server_id = 102;
    factory.lifetime = 300;
    factory.binding.assign("UQ");
    Vector<FilePath> unloaded;
    ASSERT_EQ(Lwm2mClient_LoadBootstrapInfo(*client, factory, &unloaded), Result::kSuccess);
    Lwm2mClient_WriteToFileEnable(*client, true);
    agent::set_client(client);
    load_custom_configuration(*client, AgentId::kVlq, unloaded);
    register_with_server();
  }

  void register_with_server() {
    const auto registration = server.await("POST /rd?");
    ASSERT_TRUE(registration);
    registered_objects = registration->payload;
    farm.run_for(kSecond);
  }

  std::string read(const std::string& path) { return server.get(path).payload; }
  std::string value_of(const Path& path) {
    Value value;
    EXPECT_EQ(Lwm2mClient_Read(*client, path, value), Code::kContent);
    return std::string(value.text());
  }
  Code write(const Path& path, std::string_view text) {
    return Lwm2mClient_Write(*client, path, text);
  }

  static std::string int32(int32_t value) {
    return std::string(reinterpret_cast<char*>(&value), 4);
  }

  StoreAgent agent;
  testing::MemorySocket socket;
  CoapBinding transport{agent, socket};
  support::ServerFarm farm;
  ScriptedServer& server = farm.add(std::make_unique<MemoryWire>(socket, std::string("192.0.2.1")));
  Lwm2mClient* client = nullptr;
  std::string registered_objects;
};

TEST_F(CustomObjects, ADescribedObjectIsServedAndNotifiesWhatProgramsSet) {
  EXPECT_NE(registered_objects.find("</30001>"), std::string::npos) << registered_objects;
  EXPECT_NE(registered_objects.find("</33211/0>"), std::string::npos);
  ASSERT_EQ(varlo_dynamic_instance_create(client, kTank, 0), 0);
  EXPECT_EQ(varlo_dynamic_instance_create(client, kTank, 0), -1);
  EXPECT_TRUE(support::traced("Create Instance /30001/0 failed. Already exist."));
  EXPECT_EQ(varlo_dynamic_instance_create(client, 30009, 0), -1) << "not described";
  EXPECT_EQ(varlo_dynamic_object_check(client, kTank), 0);
  EXPECT_EQ(varlo_dynamic_object_check(client, kServerObject), -1);
  EXPECT_TRUE(
      support::traced("Dynamic Object Check failed for /1. Object is not dynamically managed."));
  EXPECT_EQ(varlo_dynamic_object_check(client, 30009), -1);
  EXPECT_TRUE(support::traced("Dynamic Object Check failed for /30009. Object is not defined."));

  const CoapPacket first = server.observe("/30001/0/0");
  EXPECT_EQ(first.code, 205);
  EXPECT_EQ(first.payload, "0");
  const int32_t level = 42;
  ASSERT_EQ(varlo_lwm2m_set_custom(kLevel, ValueView::of(level)), kCustomDone);
  const auto notification = server.await_notification(5 * kSecond);
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->payload, "42");
  EXPECT_EQ(notification->token, first.token);

  EXPECT_EQ(server.post("/30001/0/2").code, 204);
  const auto info = agent::get_primitive(AgentId::kVlq);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->code, agent::PrimitiveCode::kInfoInd);
  const auto& record = std::get<agent::InformationRecord>(info->payload);
  EXPECT_EQ(record.type, kExecutedInfo);
  EXPECT_EQ(record.path, (Path{kTank, 0, 2, 0}));

  EXPECT_EQ(server.get("/30001/0/5").code, 404) << "a type that the client has not";
  EXPECT_EQ(value_of({kTank, 0, 1, 3}), "");
  EXPECT_EQ(Lwm2mClient_Write(*client, {kTank, 0, 1, 3}, std::string_view("tap")), Code::kChanged);
  EXPECT_EQ(value_of({kTank, 0, 1, 3}), "tap");
  EXPECT_EQ(server.get("/30001/0/1").code, 205);
}

// A boolean keeps whether the written number is above 0; numbers keep their value whatever
// width the server wrote them in.
TEST_F(CustomObjects, WritesAreConvertedByTypeAndWidth) {
  ASSERT_EQ(varlo_dynamic_instance_create(client, kTank, 0), 0);
  struct Case {
    int64_t written;
    const char* read;
  };
  for (const Case one : {Case{-5, "0"}, Case{7, "1"}, Case{0, "0"}}) {
    const auto written = static_cast<int32_t>(one.written);
    EXPECT_EQ(Lwm2mClient_Write(*client, kAlarm, ValueView::of(written)), Code::kChanged);
    EXPECT_EQ(read("/30001/0/4"), one.read) << one.written;
  }
  EXPECT_EQ(server.put("/30001/0/3", tlv::resource(3, -70000), CoapPacket::kTlv).code, 204);
  Value out;
  ASSERT_EQ(varlo_lwm2m_get_custom(kSetPoint, out), kCustomDone);
  EXPECT_EQ(std::string(out.text()), int32(-70000)) << "a program reads what the server wrote";
  EXPECT_EQ(server.put("/30001/0/3", tlv::resource(3, int64_t{1} << 40), CoapPacket::kTlv).code,
            500)
      << "too wide for the store";
}

TEST_F(CustomObjects, ValuesSurviveRestarts) {
  ASSERT_EQ(varlo_dynamic_instance_create(client, kTank, 0), 0);
  const int32_t level = 55;
  ASSERT_EQ(varlo_lwm2m_set_custom(kLevel, ValueView::of(level)), kCustomDone);
  ASSERT_EQ(server.put("/30001/0/3", tlv::resource(3, 12), CoapPacket::kTlv).code, 204);
  for (int restart = 1; restart <= 2; ++restart) {
    boot();
    EXPECT_EQ(read("/30001/0/0"), "55") << "restart " << restart;
    Value out;
    ASSERT_EQ(varlo_lwm2m_get_custom(kSetPoint, out), kCustomDone);
    EXPECT_EQ(std::string(out.text()), int32(12)) << "restart " << restart;
  }
  EXPECT_NE(registered_objects.find("</30001/0>"), std::string::npos) << registered_objects;
}

// The value files of described objects are loaded once the descriptions are: read-write values
// come back at the width of their resource, and the instance that the server made with them.
TEST_F(CustomObjects, ServerWrittenValuesAndInstancesComeBack) {
  const std::string alarm_on = tlv::resource(4, int64_t{1});
  ASSERT_EQ(server.post("/30001", tlv::instance(7, alarm_on), CoapPacket::kTlv).code, 201);
  ASSERT_EQ(server.put("/30001/7/4", tlv::resource(4, int64_t{0}), CoapPacket::kTlv).code, 204);
  ASSERT_EQ(server.put("/30001/7/4", alarm_on, CoapPacket::kTlv).code, 204);
  ASSERT_EQ(server.put("/30001/7/6", "1.5", CoapPacket::kText).code, 204);
  ASSERT_EQ(server.put("/30001/7/7", "-5", CoapPacket::kText).code, 204);
  const std::string ratio = read("/30001/7/6");
  ASSERT_EQ(ratio.substr(0, 3), "1.5");
  boot();
  EXPECT_NE(registered_objects.find("</30001/7>"), std::string::npos) << registered_objects;
  EXPECT_EQ(read("/30001/7/4"), "1");
  EXPECT_EQ(value_of({kTank, 7, 4, 0}), int32(1)) << "a boolean is kept in 4 bytes";
  EXPECT_EQ(read("/30001/7/6"), ratio) << "read back from the file as a single float";
  EXPECT_EQ(read("/30001/7/7"), "-5");
  kvax::fs::Directory listing("lwm2m/VLQ/CUR");
  while (const char* name = listing.next()) {
    EXPECT_FALSE(std::string_view(name).starts_with("cp_")) << name;
  }
}

TEST_F(CustomObjects, AFolderListLoadsOnlyWhatItNamesAndEachAgentHasAFolder) {
  const std::string other =
      "<LWM2M><Object ObjectType=\"MODefinition\"><Name>Other</Name>"
      "<ObjectID>30002</ObjectID><Resources></Resources></Object></LWM2M>";
  ASSERT_TRUE(kvax::fs::write_file("XML/30002.xml", other));
  ASSERT_TRUE(kvax::fs::write_file("XML/white_listed", std::string_view("30001.xml  \r\n")));
  ASSERT_TRUE(kvax::fs::make_directories("VLQ/XML"));
  std::string own = other;
  own.replace(own.find("30002"), 5, "30003");
  ASSERT_TRUE(kvax::fs::write_file("VLQ/XML/own.xml", own));
  boot();
  EXPECT_NE(registered_objects.find("</30001>"), std::string::npos) << registered_objects;
  EXPECT_EQ(registered_objects.find("</30002>"), std::string::npos) << "not on the list";
  EXPECT_NE(registered_objects.find("</30003>"), std::string::npos) << "the agent's own";
}

TEST_F(CustomObjects, PresetsHoldFromTheFirstStart) {
  Value out;
  EXPECT_EQ(varlo_lwm2m_get_custom({3, 0, 9, 0}, out), kCustomDone);
  EXPECT_EQ(out.view().integer(), 100);
  EXPECT_EQ(varlo_lwm2m_get_custom({3, 0, 17, 0}, out), kCustomDone);
  EXPECT_EQ(out.text(), "CellularModule");
  const int32_t battery = 80;
  ASSERT_EQ(varlo_lwm2m_set_custom({3, 0, 9}, ValueView::of(battery)), kCustomDone);
  boot();
  ASSERT_EQ(varlo_lwm2m_get_custom({3, 0, 9, 0}, out), kCustomDone);
  EXPECT_EQ(out.view().integer(), 80);
}

TEST_F(CustomObjects, ServiceManagementSetsThePollingAndItsCriticalPaths) {
  EXPECT_EQ(read("/33211/0/2"), "1800");
  EXPECT_EQ(server.put("/33211/0/2", tlv::resource(2, 600), CoapPacket::kTlv).code, 204);
  EXPECT_EQ(agent::client_config()->polling_period, 600u);

  EXPECT_EQ(write({33211, 0, 3, 0}, "/0/0/1"), Code::kInternalError) << "no object 0";
  EXPECT_EQ(write({33211, 0, 3, 0}, "/3/x"), Code::kInternalError);
  EXPECT_EQ(write({33211, 0, 3, 1}, "/30001/0/0"), Code::kChanged);
  EXPECT_EQ(value_of({33211, 0, 3, 1}), "/30001/0/0");
  EXPECT_EQ(write({33211, 0, 3, 1}, ""), Code::kChanged);
  EXPECT_EQ(value_of({33211, 0, 3, 1}), "");

  const int32_t two = 2;
  const int32_t one = 1;
  EXPECT_EQ(Lwm2mClient_Write(*client, {33211, 0, 0, 0}, ValueView::of(two)), Code::kInternalError);
  EXPECT_EQ(Lwm2mClient_Write(*client, {33211, 0, 0, 2}, ValueView::of(one)), Code::kChanged);
  EXPECT_EQ(server.get("/33211/0/1").payload, tlv::multiple(1, {{0, 0}, {1, 0}, {2, 1}}));
  EXPECT_EQ(Lwm2mClient_Write(*client, {33211, 0, 0, 0}, ValueView::of(one)), Code::kChanged)
      << "GNSS starts";
  EXPECT_EQ(value_of({33211, 0, 1, 0}), std::string("\x01\0\0\0\0\0\0\0", 8));
  const int32_t zero = 0;
  EXPECT_EQ(Lwm2mClient_Write(*client, {33211, 0, 0, 0}, ValueView::of(zero)), Code::kChanged);
  EXPECT_EQ(server.remove("/33211/0").code, 405);
}

// Nothing tells the client that the period changed but the polling, which re-reads the
// critical paths between the passes that re-read everything.
TEST_F(CustomObjects, PollingRereadsCriticalPaths) {
  ASSERT_EQ(varlo_dynamic_instance_create(client, kTank, 0), 0);
  EXPECT_EQ(server.put("/33211/0/2", tlv::resource(2, 1000), CoapPacket::kTlv).code, 204);
  EXPECT_EQ(write({33211, 0, 3, 0}, "/30001/0/0"), Code::kChanged);
  EXPECT_EQ(write({33211, 0, 3, 1}, "/33211/0/2"), Code::kChanged);
  server.observe("/30001/0/0");
  server.observe("/33211/0/2");
  while (server.await_notification(4 * kSecond)) {
  }
  agent::client_config()->polling_period = 1001;
  const auto notification = server.await_notification(5 * kSecond);
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->payload, "1001");
  EXPECT_FALSE(server.await_notification(10 * kSecond)) << "the tank's level has not changed";
}

}  // namespace
}  // namespace lwm2m::xml
