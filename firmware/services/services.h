// The QMI services that the firmware offers to the modem. They start before OsHeap exists, and each
// serves one request at a time on a kernel thread of its own.
#pragma once

#include <cstdint>
#include <span>

#include "platform/qmi.h"

// Starts them all; the platform's start-up runs it in group 1.
void qmi_fw_service();

void qmi_fs_service_start();
void qmi_rtc_service_start();
void qmi_at_parser_service_start();

namespace services {

void start_thread(const char* name, std::span<uint8_t> stack, void (*serve)(void*));

// Answers with what `handler` makes of the request. A malformed one gets the default response,
// which says that it failed.
template <typename M>
void answer(const platform::qmi::Request& request,
            typename M::Response (*handler)(const typename M::Request&)) {
  const auto* body = request.as<M>();
  request.respond<M>(body ? handler(*body) : typename M::Response{});
}

}  // namespace services
