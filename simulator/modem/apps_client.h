// The modem as a client of the services that the firmware offers to it.
//
// Control commands. Each gives the response's status and then its other fields, or "no answer":
//   apps-file open FLAGS PATH | close FD | write FD HEX | read FD LENGTH | size PATH | command TEXT
//   apps-alarm set SECONDS | delete
//   apps-parser COMMAND PARAM1 PARAM2 PARAM7 [HEX]: the parser service's result, error and data
// `apps-alarm count` gives the number of alarm indications since the power came on.
#pragma once

#include <optional>

#include "platform/qmi.h"

namespace modem {

// Connects at the first use, and stays connected.
class AppsClient {
 public:
  constexpr explicit AppsClient(platform::qmi::Service service,
                                platform::qmi::IndicationCallback callback = nullptr)
      : service_(service), callback_(callback) {}

  // Nothing when the service is not up, or does not answer in time.
  template <typename M>
  std::optional<typename M::Response> ask(const typename M::Request& request) {
    typename M::Response response;
    if (platform::qmi::send_sync<M>(client(), request, response, kTimeoutMs) !=
        platform::qmi::Error::kNone) {
      return std::nullopt;
    }
    return response;
  }

 private:
  static constexpr uint32_t kTimeoutMs = 2000;

  platform::qmi::Client client();

  platform::qmi::Service service_;
  platform::qmi::IndicationCallback callback_;
  platform::qmi::Client client_ = platform::qmi::Client::kNone;
};

void add_apps_client_commands();

}  // namespace modem
