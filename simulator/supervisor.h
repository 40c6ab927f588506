// The board. It owns what outlives a power-on, the ports and the control socket, and forks one
// child for each: a restart resets every static, and a power cut is a kill.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/linux/control.h"
#include "simulator/control_socket.h"
#include "simulator/options.h"

namespace simulator {

class Supervisor {
 public:
  explicit Supervisor(const Options& options);
  ~Supervisor();

  // Returns at SIGTERM, SIGINT or SIGHUP.
  void run();

 private:
  void wait_for_anything();
  bool handle_signals();
  void relay_replies();
  void execute(const ControlSocket::Command& command);
  std::optional<platform::host::Reply> execute_here(std::string_view line);

  bool powered() const { return child_ != 0; }
  void power_on();
  void cut_power();
  void child_ended(int wait_status);
  void forget_child(const char* state);
  void replug_diag_port();

  Options options_;
  platform::host::UniqueFd signals_;
  ControlSocket control_;

  pid_t child_ = 0;
  LineStream to_child_;
  std::deque<ControlSocket::Caller> awaiting_child_;
  const char* state_ = "off";
  unsigned boots_ = 0;
  std::vector<std::string> boot_commands_;
};

}  // namespace simulator
