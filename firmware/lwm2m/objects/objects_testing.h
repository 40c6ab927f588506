// A client that an agent has set up with the objects of a profile, for the objects' tests.
#pragma once

#include <string>

#include "lwm2m/client/testing.h"
#include "lwm2m/objects/object_interface.h"
#include "lwm2m/objects/registry.h"

namespace lwm2m::objects::testing {

using support::CoapPacket;

constexpr int32_t kNone = kNoId;

class Objects : public lwm2m::testing::ClientTest {
 protected:
  // Starts the client as the agent does, with the objects of the profile.
  void start(Profile profile) {
    config.profile = profile;
    varlo_lwm2m_mgmt_release_client(client);
    power_off();
    installed.clear();
    agent.client = client = Lwm2mClient_Allocate(agent, transport);
    ASSERT_NE(client, nullptr);
    Lwm2mClient_SetEndpointClientName(*client, "unit");
    Lwm2mClient_SetListenAddress(*client, "0.0.0.0", 6001);
    Lwm2mClient_SetWorkingPath(*client, "lwm2m/VLQ/");
    restored = Lwm2mClient_RestoreFromFiles(*client);
    Lwm2mClient_SetFactoryBootstrapUri(*client, restored.server_uri);
    ASSERT_EQ(Lwm2mClient_Start(*client, factory.server_id), Result::kSuccess);
    ASSERT_EQ(Lwm2mClient_LoadBootstrapInfo(*client, factory), Result::kSuccess);
    install_objects({*client, config}, installed);
    EXPECT_FALSE(support::traced("not installed")) << "every object of the profile goes in";
  }

  void TearDown() override {
    varlo_lwm2m_mgmt_release_client(client);
    power_off();
    installed = {};
    lwm2m::testing::ClientTest::TearDown();
  }

  std::string read(const Path& path) {
    Value value;
    const Code code = Lwm2mClient_Read(*client, path, value);
    return succeeded(code) ? std::string(value.text()) : "(" + std::to_string(number(code)) + ")";
  }
  int64_t read_number(const Path& path) {
    const std::optional<Value> value = Lwm2mClient_ReadValue(*client, path);
    return value ? value->view().integer().value_or(-1) : -1;
  }
  Code write(const Path& path, std::string_view text) {
    return Lwm2mClient_Write(*client, path, ValueView(text));
  }
  bool exists(const Path& path) const {
    return Lwm2mClient_CheckPath(*client, path) == Result::kSuccess;
  }

  Lwm2mClientConfig config;
  InstalledObjects installed;
};

}  // namespace lwm2m::objects::testing
