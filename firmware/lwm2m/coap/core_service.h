// Translates between the CoAP messages that the engine receives and the client core's records.
#pragma once

#include "lwm2m/coap/engine.h"
#include "lwm2m/common/transport.h"

namespace lwm2m {

class CoreService final : public CoapService {
 public:
  explicit CoreService(TransportListener& core) : core_(core) {}

  bool serve(const Address& peer, const CoapMessage& request, CoapMessage& response,
             Value& storage) override;
  void on_reply(const CoapTransaction& request, const CoapMessage& reply) override;
  void on_reset(const Address& peer, uint16_t mid) override;
  std::optional<Address> sms_reply_address(int32_t server_instance) override;

 private:
  TransportListener& core_;
};

// Sets the payload with its format, or neither for ContentType::kNone.
void set_content(CoapMessage& message, ContentType type, util::Bytes payload);

}  // namespace lwm2m
