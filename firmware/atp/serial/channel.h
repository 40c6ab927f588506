// The serial channels: one for each host port that serves AT commands. A single task, HW_ASC_Main,
// moves the bytes of all of them between the devices and the rings, and echoes.
#pragma once

#include <array>
#include <atomic>
#include <optional>

#include "atp/serial/carrier.h"
#include "atp/serial/ring.h"
#include "atp/serial/tal_io.h"
#include "kvax/os/sync.h"

inline constexpr int32_t kHwAscOpenFailed = -3;
inline constexpr int32_t kHwAscNoMemory = 254;
inline constexpr int32_t kHwAscBadChannel = 255;

// Opens the channel unless it is open, and for the first one starts the task. 0 on success.
int32_t HW_ASC_Init(uint8_t channel);

namespace atp {

class Channel final : public Carrier {
 public:
  // What the consumer stores here and no hardware heeds.
  struct Notes {
    bool mode_flag = false;
    std::array<bool, 4> lines{};
    uint8_t escape_character = '+';
    uint16_t escape_guard_time = 0;
    uint16_t escape_timeout = 0;
  };

  constexpr explicit Channel(VSD_LPORT_E number) : device_(number) {}

  // Null for a port that is no channel, or whose channel is not in use.
  static Channel* find(VSD_LPORT_E port);

  size_t transmit(util::Bytes bytes) override;
  size_t transmit_room() const override;
  size_t receive(util::MutableBytes buffer) override;
  void resume() override;
  int32_t set_online(bool online) override;
  int32_t set_running(bool running) override;
  void set_listener(VSD_UPORT_E port) override;

  void set_prompt(bool open) { prompt_open_ = open; }
  // On-line input that holds this character is followed by VSD_IT_FOC_CHAR.
  void set_watch_character(std::optional<uint8_t> character) { watch_character_ = character; }
  bool configure(const VsdPortConfig& config);
  const VsdPortConfig& config() const { return config_; }
  // The port is opened without it, so it is on only once a setting asked for it.
  bool hardware_flow_control() const {
    return config_.flow != VsdPortConfig::kFlowNone &&
           config_.flow != VsdPortConfig::kFlowUnchanged;
  }
  Notes& notes() { return notes_; }

  size_t received() const;
  bool transmit_empty() const;
  const TalIo& device() const { return device_; }

  // Leaves the device's input to `reader`, which is called on the driver's thread whenever some has
  // arrived. Output goes through the channel as before.
  void lend_input(void (*reader)());
  // What the reader has left is read at the next resume().
  void take_input_back() { borrower_ = nullptr; }

 private:
  friend int32_t(::HW_ASC_Init)(uint8_t);

  // kTaken: the host reads what the device holds.
  enum class Work : uint8_t { kReceive = 3, kTransmit = 4, kTaken = 5 };
  enum class Source : uint8_t { kKick = 0, kDriver = 1 };
  struct Message;
  struct Server;
  static Server server_;

  static bool start_server();
  [[noreturn]] static void HW_ASC_Main();
  static void on_device_event(VSD_LPORT_E number, TalIo::Event event);

  int32_t open();
  std::atomic<bool>& is_queued(Work work, Source source);
  int32_t post(Work work, Source source);
  void post_for_driver(Work work);
  void HW_ASC_Kick(Work work);

  size_t HW_ASC_Tx(util::Bytes bytes);
  size_t HW_ASC_QueueWrite(util::Bytes bytes);
  size_t HW_ASC_Rx(util::MutableBytes buffer);
  void HW_ASC_Rx_Resume();

  void HW_ASC_ProcessRx(Source source);
  void HW_ASC_ProcessTx(Source source);
  void tell_writer_of_reading();
  void take_input();
  void discard_input();

  TalIo device_;
  VsdPortConfig config_{.echo = VsdPortConfig::Echo::kOn};
  Notes notes_;
  std::optional<uint8_t> watch_character_;
  void (*borrower_)() = nullptr;

  bool online_ = false;
  bool running_ = false;
  bool prompt_open_ = false;
  bool armed_ = true;  // The reader wants the next VSD_IT_RX_DATA.
  bool transmit_busy_ = false;
  bool writer_found_it_full_ = false;          // Until the device takes the next piece.
  std::array<std::atomic<bool>, 6> queued_{};  // By work, then source.

  kvax::StaticMutex rings_mutex_;
  Ring receive_ring_;
  Ring transmit_ring_;
};

}  // namespace atp
