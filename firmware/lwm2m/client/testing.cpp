#include "lwm2m/client/testing.h"

#include "kvax/fs/file.h"

namespace lwm2m::testing {
namespace {

const std::string kWorkingPath = "lwm2m/VLQ/";
constexpr std::string_view kNetwork = "://192.0.2.";

Code note_execution(const Call& call, util::Bytes arguments) {
  call.context_as<TestAgent>().executed.emplace_back(util::as_text(arguments));
  return util::as_text(arguments) == "fail" ? Code::kInternalError : Code::kOk;
}

Code read_maker(const Call&, Value& out) { return out.set_text("Varlo"); }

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

RequestType type_of(const CoapPacket& packet) {
  if (packet.observe)
    return packet.observe == 0u ? RequestType::kObserve : RequestType::kCancelObserve;
  constexpr RequestType kByMethod[] = {RequestType::kGet, RequestType::kPost, RequestType::kPut,
                                       RequestType::kDelete};
  return kByMethod[packet.code - CoapPacket::kGet];
}

std::optional<uint32_t> option_of(ContentType type) {
  if (type == ContentType::kNone) return std::nullopt;
  return number(type);
}

Address address_of(uint8_t host, bool secure) {
  return {Address::Family::kIpv4, {192, 0, 2, host}, 5683, secure};
}

}  // namespace

class MemoryTransport::End final : public support::Wire {
 public:
  End(MemoryTransport& transport, uint8_t host) : transport_(transport), host_(host) {}

  std::string uri() const override {
    return "coap" + std::string(kNetwork) + std::to_string(host_);
  }
  // Through the encoding and back, which keeps the scripted server's own CoAP code honest.
  void send(const CoapPacket& packet) override {
    transport_.inbox_.emplace_back(host_, CoapPacket::decode(packet.encode()).value());
  }
  std::optional<CoapPacket> receive(bool) override {
    std::deque<CoapPacket>& outbox = transport_.outboxes_[host_];
    if (outbox.empty()) return std::nullopt;
    const CoapPacket packet = outbox.front();
    outbox.pop_front();
    return packet;
  }

 private:
  MemoryTransport& transport_;
  uint8_t host_;
};

std::unique_ptr<support::Wire> MemoryTransport::make_wire() {
  return std::make_unique<End>(*this, ++wires_);
}

bool MemoryTransport::start(std::string_view, uint16_t, TransportListener& listener) {
  listener_ = &listener;
  return true;
}

void MemoryTransport::stop() {
  listener_ = nullptr;
  inbox_.clear();
  tags_.clear();
}

std::optional<Address> MemoryTransport::resolve(std::string_view uri) {
  const size_t at = uri.find(kNetwork);
  if (at == std::string_view::npos) return std::nullopt;
  return address_of(uri[at + kNetwork.size()] - '0', uri.starts_with("coaps"));
}

void MemoryTransport::send(int method, const ClientRequest& request) {
  identity = util::as_text(request.psk.identity);
  key = util::as_text(request.psk.key);
  std::string_view query = request.uri.substr(request.uri.find('/', sizeof "coaps://"));
  const std::string path(util::take_until(query, '?'));
  tags_[++last_id_] = request.tag;
  outboxes_[resolve(request.uri).value().host[3]].push_back(
      {.code = method,
       .path = path,
       .query = std::string(query),
       .payload = std::string(util::as_text(request.payload)),
       .content_format = option_of(request.content_type),
       .id = last_id_});
}

std::optional<uint16_t> MemoryTransport::notify(const Notification& notification) {
  outboxes_[notification.peer.host[3]].push_back(
      {.code = 205,
       .payload = std::string(util::as_text(notification.payload)),
       .content_format = option_of(notification.content_type),
       .observe = notification.sequence,
       .type = CoapPacket::kNon,
       .id = ++last_id_,
       .token = std::string(util::as_text(notification.token))});
  return last_id_;
}

void MemoryTransport::answer(const Address& peer, const CoapPacket& packet) {
  const std::string query = packet.query.empty() ? "" : "?" + packet.query;
  const auto format = packet.code == CoapPacket::kGet ? packet.accept : packet.content_format;
  const Response response = listener_->handle_request(
      {type_of(packet), peer, packet.path.empty() ? "/" : packet.path, query,
       util::as_bytes(packet.token), static_cast<ContentType>(format.value_or(0)),
       util::as_bytes(packet.payload)});
  if (response.code == Code::kNoResponse) return;
  CoapPacket reply{.code = number(response.code),
                   .content_format = option_of(response.content_type),
                   .type = CoapPacket::kAck,
                   .id = packet.id,
                   .token = packet.token};
  (response.code == Code::kCreated ? reply.location : reply.payload) = response.payload.text();
  outboxes_[peer.host[3]].push_back(reply);
}

void MemoryTransport::process() {
  if (inbox_.empty()) return;
  const auto [host, packet] = inbox_.front();
  inbox_.pop_front();
  const auto known = listener_->find_peer(address_of(host, false));
  const Address peer = address_of(host, decrypts && known && known->secure);
  if (packet.is_request()) {
    answer(peer, packet);
  } else if (packet.type == CoapPacket::kRst) {
    listener_->handle_reset(peer, packet.id);
  } else if (auto tag = tags_.extract(packet.id)) {
    listener_->handle_reply({tag.mapped(), static_cast<Code>(packet.code), packet.location});
  }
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

bool TestAgent::get_custom_value(const Path& path, Value& out) {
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

void ClientTest::power_off() { Lwm2mClient_Free(std::exchange(client, nullptr)); }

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
