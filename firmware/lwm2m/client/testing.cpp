#include "lwm2m/client/testing.h"

#include "kvax/fs/file.h"

namespace lwm2m::testing {
namespace {

const std::string kWorkingPath = "lwm2m/VLQ/";

Code note_execution(const Call& call, util::Bytes arguments) {
  call.context_as<TestAgent>().executed.emplace_back(util::as_text(arguments));
  return util::as_text(arguments) == "fail" ? Code::kInternalError : Code::kOk;
}

Code read_maker(const Call&, Value& out) { return out.set_text("Varlo"); }

// Never 2.
Code check_picks(const Call&, ValueView value) {
  return value.integer() == 2 ? Code::kBadRequest : Code::kOk;
}

// Holds its values like the object store, and notes each write as one that acts would.
Code write_picks(const Call& call, ValueView value) {
  call.context_as<TestAgent>().written.push_back(call.path);
  Value unused;
  return object_store_handler(call, Operation::kWriteValue, value, unused);
}

using enum ResourceType;

constexpr ResourceSpec kSampleResources[] = {
    {0, "Text", kString, kMandatory, kReadWrite, kObjectStoreHandlers},
    {1, "Count", kInteger, kMandatory, kReadWrite, kObjectStoreHandlers},
    {2, "Level", kFloat, kMandatory, kReadWrite, kObjectStoreHandlers},
    {3, "Switch", kBoolean, kMandatory, kReadWrite, kObjectStoreHandlers},
    {4, "Blob", kOpaque, kOptional, kReadWrite, kObjectStoreHandlers},
    {5, "When", kTime, kOptional, kReadWrite, kObjectStoreHandlers},
    {6, "Link", kObjectLink, kOptional, kReadWrite, kObjectStoreHandlers},
    {7, "List", kInteger, {0, 3}, kReadWrite, kObjectStoreHandlers},
    {8, "Serial", kInteger, kMandatory, kRead, kObjectStoreHandlers},
    {9, "Go", kNone, kOptional, kExecute, {.execute = note_execution}},
    {10,
     "Picks",
     kInteger,
     {0, 3},
     kReadWrite,
     {.write = write_picks, .check = check_picks, .generic = object_store_handler}},
    {300, "Note", kString, kOptional, kReadWrite, kObjectStoreHandlers},
};
constexpr ObjectSpec kSampleObject = {kSample, "Sample", {0, 4}, kSampleResources};

constexpr ResourceSpec kDeviceResources[] = {
    {0, "Manufacturer", kString, kMandatory, kRead, {.read = read_maker}}};
constexpr ObjectSpec kDevice = {kDeviceObject, "Device", kMandatory, kDeviceResources};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

void MemoryWire::use_dtls(const std::string& identity, const std::string& key) {
  dtls_.emplace();
  dtls_->identity = identity;
  dtls_->key = key;
}

void MemoryWire::forget_session() {
  if (dtls_) use_dtls(std::string(dtls_->identity), std::string(dtls_->key));
}

void MemoryWire::send_datagram(const std::string& datagram) {
  socket_.incoming.push_back({address(), {datagram.begin(), datagram.end()}});
}

void MemoryWire::flush_records() {
  for (const std::string& record : dtls_->take_sent()) send_datagram(record);
}

void MemoryWire::send(const CoapPacket& packet) {
  if (!dtls_) return send_datagram(packet.encode());
  dtls_->send(packet.encode());
  flush_records();
}

std::optional<CoapPacket> MemoryWire::receive(bool) {
  for (auto next = socket_.sent.begin(); next != socket_.sent.end();) {
    if (!next->peer.same_endpoint(address())) {
      ++next;
      continue;
    }
    const std::string datagram(util::as_text(next->bytes));
    next = socket_.sent.erase(next);
    if (!dtls_) return CoapPacket::decode(datagram).value();
    dtls_->receive(datagram);
    flush_records();
    if (!dtls_->delivered.empty()) {
      return CoapPacket::decode(std::exchange(dtls_->delivered, {}).front()).value();
    }
  }
  return std::nullopt;
}

bool TestAgent::indicate(const Indication& indication) {
  if (indication.primitive == Primitive::kResetToutInd) return true;
  std::string text = std::to_string(static_cast<int>(indication.primitive));
  if (indication.primitive == Primitive::kUpdateRegInd)
    text += indication.update_coming ? " 1" : " 0";
  if (indication.event != ServerEvent::kNone) {
    text += " " + std::to_string(static_cast<int>(indication.event)) + " " +
            std::to_string(indication.short_server_id);
  }
  events.push_back(text);
  return true;
}

void TestAgent::report_status(const char* text, std::optional<uint16_t> server, bool forced) {
  events.push_back(text + (server ? " " + std::to_string(*server) : "") + (forced ? "!" : ""));
}

int TestAgent::on_value_changed(const Path& path) {
  changes.push_back(path);
  return 0;
}

bool TestAgent::varlo_lwm2m_get_custom(const Path& path, Value& out) {
  return succeeded(out.set_text(custom_values.at(path)));
}

void TestAgent::create_instance(const Path& path) { Lwm2mClient_AddObjectInstance(*client, path); }

// Enough of a cipher to tell a sealed key from a plain one.
bool TestAgent::seal(util::Bytes secret, Value& sealed) {
  if (!can_seal || !succeeded(sealed.set(secret))) return false;
  uint8_t pad = 0x5A;
  for (uint8_t& byte : sealed.bytes()) byte ^= pad += 37;
  return true;
}

bool TestAgent::unseal(util::Bytes sealed, Value& secret) { return seal(sealed, secret); }

ClientTest::ClientTest()
    : farm(kTurnMs, [this] {
        if (client) Lwm2mClient_RunOnce(*client);
      }) {
  agent.settings.operator_directory_mode = true;
  agent.settings.acl_active = true;
  agent.settings.dm_max_attempts = 5;
  agent.settings.boot_max_attempts = 2;
  factory.server_id = 102;
  factory.lifetime = 300;
  factory.psk_identity.assign("factory");
  factory.psk_key.assign("factory key");
  factory.binding.assign("UQ");
  Lwm2mClient_SetTraceLevel(3);
}

void ClientTest::TearDown() {
  power_off();
  LeakCheckedTest::TearDown();
}

void ClientTest::write_file(const std::string& name, const std::string& text) {
  const std::string path = kWorkingPath + name;
  ASSERT_TRUE(kvax::fs::make_directories(path.substr(0, path.rfind('/'))));
  ASSERT_TRUE(kvax::fs::write_file(path.c_str(), replaced(text, "\n", "\r\n")));
}

std::string ClientTest::read_file(const std::string& name) {
  std::vector<uint8_t> buffer(16384);
  const auto content = kvax::fs::read_file((kWorkingPath + name).c_str(), buffer);
  return content ? replaced(std::string(util::as_text(*content)), "\r\n", "\n") : "";
}

bool ClientTest::exists(const std::string& name) {
  return kvax::fs::exists((kWorkingPath + name).c_str());
}

void ClientTest::install(const std::string& name, const std::string& text) {
  write_file("DEF/" + name, text);
  write_file("DEF/object_list", read_file("DEF/object_list") + name + "\n");
}

void ClientTest::install_server(int instance, int short_id, const std::string& uri, int lifetime) {
  const std::string id = std::to_string(short_id);
  install("0_" + std::to_string(instance), "0_0=" + uri + "\n1_0=0\n2_0=3\n10_0=" + id + "\n");
  install("1_" + std::to_string(instance),
          "0_0=" + id + "\n1_0=" + std::to_string(lifetime) + "\n7_0=U\n");
}

void ClientTest::install_bootstrap_server(const std::string& uri) {
  install("0_0", "0_0=" + uri + "\n1_0=1\n2_0=0\n10_0=0\n");
}

ScriptedServer& ClientTest::add_server() {
  auto wire = std::make_unique<MemoryWire>(socket, "192.0.2." + std::to_string(wires.size() + 1));
  wires.push_back(wire.get());
  return farm.add(std::move(wire));
}

void ClientTest::power_off() {
  Lwm2mClient_Free(std::exchange(client, nullptr));
  for (MemoryWire* wire : wires) wire->forget_session();
  socket.incoming.clear();
  socket.sent.clear();
}

void ClientTest::boot() {
  constexpr Result kSuccess = Result::kSuccess;
  power_off();
  agent.client = client = Lwm2mClient_Allocate(agent, transport);
  ASSERT_NE(client, nullptr);
  Lwm2mClient_SetEndpointClientName(*client, "unit");
  Lwm2mClient_SetListenAddress(*client, "0.0.0.0", 6001);
  Lwm2mClient_SetWorkingPath(*client, kWorkingPath);
  restored = Lwm2mClient_RestoreFromFiles(*client);
  Lwm2mClient_SetFactoryBootstrapUri(*client, restored.server_uri);
  ASSERT_EQ(Lwm2mClient_Start(*client, factory.server_id), kSuccess);

  Vector<FilePath> unloaded;
  if (restored.found) {
    Lwm2mClient_BeginBootstrap(*client);
    ASSERT_EQ(
        Lwm2mClient_SetSecurityPsk(*client, factory.psk_identity, util::as_bytes(factory.psk_key)),
        kSuccess);
  } else {
    ASSERT_EQ(Lwm2mClient_LoadBootstrapInfo(*client, factory, &unloaded), kSuccess);
    Lwm2mClient_WriteToFileEnable(*client, true);
  }
  ASSERT_EQ(Lwm2mClient_DefineObject(*client, kDevice), kSuccess);
  ASSERT_EQ(Lwm2mClient_DefineObject(*client, kSampleObject, &agent), kSuccess);
  ASSERT_EQ(Lwm2mClient_AddObjectInstance(*client, {kDeviceObject, 0}), kSuccess);
  ASSERT_EQ(Lwm2mClient_AddObjectInstance(*client, {kSample, 0}), kSuccess);
  for (const FilePath& file : unloaded) Lwm2mClient_RestoreObjectValues(*client, file.c_str());
}

void ClientTest::boot_registered(int lifetime) {
  install_server(1, 101, server.uri(), lifetime);
  boot();
  ASSERT_TRUE(server.await("POST /rd?"));
  farm.run_for(kSecond);
  agent.events.clear();
  agent.changes.clear();
}

void ClientTest::set(const Path& path, ValueView value) {
  EXPECT_EQ(Lwm2mClient_Write(*client, path, value), Code::kChanged);
}

std::string ClientTest::value_of(const Path& path) {
  Value value;
  EXPECT_EQ(Lwm2mClient_Read(*client, path, value), Code::kContent);
  return std::string(value.text());
}

}  // namespace lwm2m::testing
