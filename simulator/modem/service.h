// What the modem's QMI services share: a thread, a table of handlers, a short delay before every
// answer, and the faults that a test can ask for:
//
//   fault modem refuse|silent|normal SERVICE [MESSAGE]
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/linux/scheduling.h"
#include "platform/qmi.h"

namespace modem {

namespace qmi = platform::qmi;

inline constexpr platform::Micros kAnswerDelay = 20;
// The error in the result of a refused request.
inline constexpr uint16_t kErrorInternal = 3;

// A service lasts until the power goes: never destroy one.
class Service {
 public:
  enum class Mood { kNormal, kRefusing, kSilent };

  // `name` is what control commands call it.
  Service(qmi::Service id, const std::string& name);

  // Answers M with what `handler` returns.
  template <typename M>
  void on(std::function<typename M::Response(const typename M::Request&)> handler) {
    on_request<M>([handler](const typename M::Request& body, const qmi::Request& request) {
      request.respond<M>(handler(body));
    });
  }

  // For a handler that needs to know the client, or that answers later.
  template <typename M>
  void on_request(std::function<void(const typename M::Request&, const qmi::Request&)> handler) {
    handlers_[M::kId] = [handler](const qmi::Request& request, bool refuse) {
      const auto* body = request.as<M>();
      if (body == nullptr) return request.reject();
      if (!refuse) return handler(*body, request);
      typename M::Response refusal{};
      refusal.result = qmi::Result::failure(kErrorInternal);
      request.respond<M>(refusal);
    };
  }

  // Handlers and jobs run one at a time on the service's thread, and may wait.
  platform::host::WorkQueue& jobs() { return jobs_; }
  qmi::Server& server() { return server_; }

  // For one message, or for all.
  void set_mood(Mood mood, std::optional<qmi::MessageId> message);

 private:
  void handle(const qmi::Request& request);

  qmi::Server server_;
  platform::host::WorkQueue jobs_;
  std::map<qmi::MessageId, std::function<void(const qmi::Request&, bool refuse)>> handlers_;
  Mood mood_ = Mood::kNormal;
  std::map<qmi::MessageId, Mood> message_moods_;
};

}  // namespace modem
