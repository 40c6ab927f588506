// For tests of the parser and of command modules: the parser, joined to the modem, and a host.
#pragma once

#include <string>
#include <utility>

#include "atp/modem/m2m_vsd.h"
#include "atp/parser/parser.h"
#include "atp/serial/carrier.h"
#include "kvax/os/task.h"
#include "services/services.h"
#include "support/module_test.h"

namespace atp::testing {

inline KVAX_ATP_HANDLE start_parser() {
  qmi_fw_service();
  m2m_vsd_driver_init();
  for (uint8_t device = 0; device < kVsdDeviceCount; ++device) {
    EXPECT_TRUE(platform::bridge::open(device, m2m_vsd_dev2port_id(device)));
  }
  KVAX_ATP_HANDLE handle = nullptr;
  const auto ignore = [](void*, uint32_t, uint32_t, void*, void*) {};
  EXPECT_EQ(kvax_atp_init(&handle, ignore, nullptr), KVAX_SUCCESS);
  EXPECT_EQ(kvax_atp_start_ports(handle), KVAX_SUCCESS);
  return handle;
}

// Takes the place of an instance's port, and does not echo.
class Host final : public Carrier {
 public:
  static constexpr size_t kRoom = 4095;

  explicit Host(uint8_t instance)
      : port_(static_cast<VSD_UPORT_E>(VSD_UPORT_AT0 + instance)),
        slot_(static_cast<VSD_LPORT_E>(VSD_LPORT_ATI0 + instance)) {
    provide_carrier(slot_, this);
    VSD_Attach(port_, slot_);
  }
  ~Host() {
    VSD_Attach(port_, HW_ASC_NULL);
    provide_carrier(slot_, nullptr);
  }

  bool running() const { return running_; }

  // Gives the module a moment, but reads nothing.
  void write(std::string_view bytes) {
    input_ += bytes;
    resume();
    kvax::sleep_ms(kMomentMs);
  }

  // All output, until a moment passes without any.
  std::string read() {
    std::string all;
    do {
      all += std::exchange(output_, {});
      indicate(VSD_IT_SENT);
      kvax::sleep_ms(kMomentMs);
    } while (!output_.empty());
    return all;
  }

  std::string ask(const std::string& line) {
    write(line + "\r");
    return read();
  }

 private:
  static constexpr uint32_t kMomentMs = 50;

  size_t transmit(util::Bytes bytes) override {
    const std::string_view taken = util::as_text(bytes).substr(0, transmit_room());
    output_ += taken;
    return taken.size();
  }
  size_t transmit_room() const override { return kRoom - output_.size(); }
  size_t receive(util::MutableBytes buffer) override {
    const size_t count = input_.copy(reinterpret_cast<char*>(buffer.data()), buffer.size());
    input_.erase(0, count);
    return count;
  }
  void resume() override {
    if (!input_.empty()) indicate(VSD_IT_RX_DATA, input_.size());
  }
  int32_t set_online(bool) override { return 0; }
  int32_t set_running(bool running) override {
    running_ = running;
    return 0;
  }

  VSD_UPORT_E port_;
  VSD_LPORT_E slot_;
  std::string input_;
  std::string output_;
  bool running_ = false;
};

}  // namespace atp::testing
