#include "services/services.h"

#include "kvax/trace/trace.h"
#include "platform/kernel.h"

KVAX_TRACE_SOURCE("qmi_fw_service", KVAX_TRACE_MODULE_QMI);

void qmi_fw_service() {
  qmi_fs_service_start();
  qmi_rtc_service_start();
  qmi_at_parser_service_start();
}

void services::start_thread(const char* name, std::span<uint8_t> stack, void (*serve)(void*)) {
  constexpr platform::Priority kPriority = 10;
  platform::Thread* thread = nullptr;
  const platform::ThreadConfig config{
      .name = name, .entry = serve, .priority = kPriority, .stack = stack};
  if (platform::Thread::create(config, &thread) != platform::Status::kOk) {
    KVAX_TRACE_ERROR("Unable to start %s", name);
    return;
  }
  thread->resume();
}
