// How the dispatcher answers the odd requests of the messaging, SIM and power families.
#include "checks.h"
#include "library/call.h"
#include "records/power.h"
#include "records/sim.h"
#include "records/sms.h"

using namespace kvax::rm;

namespace {

constexpr int8_t kUntouched = 77;

template <typename Op>
KVAX_REQIND_RESULT_E raw(Op operation, typename Op::Request request, int8_t& result) {
  typename Op::Response response{.result = kUntouched};
  request.size = Op::kRequestSize;
  response.size = Op::kResponseSize;
  KVAX_RM_REQUEST record{.family = Op::kFamily,
                         .subfamily = operation.subfamily,
                         .request = &request,
                         .response = &response};
  const auto status = static_cast<KVAX_REQIND_RESULT_E>(kvax_rm_request(&record));
  result = response.result;
  return status;
}

void ignore(void*, uint32_t, uint32_t, void*, void*) {}

void check_sms() {
  KVAX_SMS_HANDLE sms = nullptr;
  int8_t result = 0;
  CHECK(kvax_sms_init(&sms, ignore, nullptr) == KVAX_SUCCESS);
  const HandleValue handle = to_word(sms);
  // A get action in the set subfamily, and a set action in the get one, call nothing.
  CHECK(raw(sms::kGetConf, {.handle = handle, .action = 2}, result) == KVAX_REQIND_HANDLED);
  CHECK(result == kUntouched);
  CHECK(raw(sms::kSetConf, {.handle = handle, .action = 1}, result) == KVAX_REQIND_HANDLED);
  CHECK(result == kUntouched);
  CHECK(raw(sms::kSetConf, {.handle = handle, .action = 4, .values = {0, 0, 9, 0}}, result) ==
            KVAX_REQIND_HANDLED &&
        result == KVAX_FAILURE);
  CHECK(kvax_sms_deinit(sms) == KVAX_SUCCESS);
}

void check_sim() {
  KVAX_SIM_HANDLE sim = nullptr;
  int8_t result = 0;
  CHECK(kvax_sim_init(&sim, ignore, nullptr) == KVAX_SUCCESS);
  const HandleValue handle = to_word(sim);
  CHECK(raw(sim::kDeinit, {.handle = handle}, result) == KVAX_REQIND_ERROR_NOT_SERVED);
  CHECK(raw(sim::kUnused, {.handle = handle}, result) == KVAX_REQIND_ERROR_NOT_SERVED);
  CHECK(raw(sim::kSendCryptoResp, {.handle = handle}, result) == KVAX_REQIND_HANDLED &&
        result == KVAX_SUCCESS);
}

void check_power() {
  KVAX_POWER_HANDLE power = nullptr;
  int8_t result = 0;
  CHECK(kvax_power_init(&power, nullptr, nullptr) == KVAX_SUCCESS);
  CHECK(raw(power::kAct, {.handle = to_word(power), .action = 2}, result) ==
        KVAX_REQIND_ERROR_FAMILY);
  CHECK(static_cast<uint8_t>(result) == 255);
  CHECK(kvax_power_deinit(power) == KVAX_SUCCESS);
}

}  // namespace

static void run_checks(void) {
  check_sms();
  check_sim();
  check_power();
}
