// The client core's transport: CoAP over UDP or DTLS, and requests that arrive by SMS.
//
//   UdpSocket socket;
//   CoapBinding binding(agent, socket);
//   Lwm2mClient* client = Lwm2mClient_Allocate(agent, binding);
#pragma once

#include "kvax/os/heap.h"
#include "lwm2m/coap/datagram_socket.h"
#include "lwm2m/common/agent.h"
#include "lwm2m/common/transport.h"

namespace lwm2m {

enum class CoapCode : uint8_t;

class CoapBinding final : public Transport {
 public:
  // Both must outlive the binding.
  CoapBinding(Agent& agent, DatagramSocket& socket);
  ~CoapBinding() override;

  bool start(std::string_view local_address, uint16_t port, TransportListener& listener) override;
  void stop() override;
  void process() override;

  void post(const ClientRequest& request) override;
  void remove(const ClientRequest& request) override;
  std::optional<uint16_t> notify(const Notification& notification) override;

  std::optional<Address> resolve(std::string_view uri) override;
  void close_secure_session(std::string_view uri) override;
  bool set_cid(uint8_t cid) override;
  uint32_t highest_alert_count() override;
  void reset_alert_counts() override;

 private:
  struct Stack;

  void send_request(CoapCode method, const ClientRequest& request);

  Agent& agent_;
  DatagramSocket& socket_;
  kvax::UniquePtr<Stack> stack_;  // From start() to stop().
};

}  // namespace lwm2m
