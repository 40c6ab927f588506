/*
 * Runs the board: one loop takes signals, control commands and the replies of a child process that
 * plays the powered module. Power commands and at-boot are carried out here; the others go to the
 * child over a socket pair, and their callers wait in a queue for its answers. Each power-on forks
 * a new child, and the way it exits decides whether the module restarts, is off or has halted.
 */
#include "simulator/supervisor.h"

#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/linux/board.h"
#include "platform/linux/pty.h"
#include "simulator/power_on.h"

namespace simulator {
namespace {

namespace host = platform::host;
using host::PowerEvent;
using host::Reply;
using host::UniqueFd;

// The commands that execute_here() serves, for `help` and for lines that misspell one.
std::optional<Reply> show_usage(host::Arguments&) { return std::nullopt; }
const host::ControlCommand kPower("power", "on|cut|cycle|state", show_usage);
const host::ControlCommand kAtBoot("at-boot", "COMMAND", show_usage);

constexpr char kDiagPort[] = "diag";

// The USB functions as the PC's device list describes them, for RK_PORT_LIST=DIR/ports/list.
constexpr std::pair<const char*, const char*> kUsbFunctions[] = {
    {"usb0", "RK520C1 USB Modem"},
    {"usb1", "RK520C1 USB AT Interface"},
    {kDiagPort, "RK520C1 USB Diagnostics"},
};

void list_usb_functions() {
  std::ofstream list(host::folder() / "ports" / "list");
  for (const auto& [port, description] : kUsbFunctions) list << port << '\t' << description << '\n';
}

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

UniqueFd catch_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, number);
  // Blocked signals stay pending until the descriptor is read. Unblocked, SIGTERM would end the
  // process before the destructor could cut the power.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a child that has just died must come back as an error, not as a signal that kills
  // the supervisor.
  std::signal(SIGPIPE, SIG_IGN);
  return UniqueFd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
}

}  // namespace

Supervisor::Supervisor(const Options& options)
    : options_(options), signals_(catch_signals()), control_(host::folder() / "control") {
  for (const char* name : host::kPortNames) {
    if (!host::port(name).ok()) fail("cannot make " + host::port(name).link().string());
  }
  list_usb_functions();
}

Supervisor::~Supervisor() {
  cut_power();
  for (const char* name : host::kPortNames) host::unplug(name);
}

void Supervisor::run() {
  if (options_.powered) power_on();
  std::printf("rk520: ready in %s\n", host::folder().c_str());
  // Output to a pipe is buffered, and a program waiting for this line would not see it. Text left
  // in the buffer would also be copied into the next child.
  std::fflush(stdout);

  while (handle_signals()) {
    relay_replies();
    control_.receive();
    while (const auto command = control_.next_command()) execute(*command);
    wait_for_anything();
  }
}

void Supervisor::wait_for_anything() {
  std::vector<pollfd> descriptors{{signals_.get(), POLLIN, 0}};
  // The child's socket is watched just while a reply is due. relay_replies() does not read it
  // otherwise, so poll() would keep returning at once.
  if (!awaiting_child_.empty()) descriptors.push_back({to_child_.fd(), POLLIN, 0});
  control_.add_descriptors(descriptors);
  poll(descriptors.data(), descriptors.size(), -1);
}

// False when it is time to end.
bool Supervisor::handle_signals() {
  signalfd_siginfo signal;
  while (read(signals_.get(), &signal, sizeof signal) == sizeof signal) {
    if (signal.ssi_signo != SIGCHLD) return false;
    int status = 0;
    // A child that cut_power() has reaped still leaves a SIGCHLD behind. After a power cycle that
    // signal finds the new child running, waitpid() gives 0, and the new child stays on record.
    if (powered() && waitpid(child_, &status, WNOHANG) == child_) child_ended(status);
  }
  return true;
}

// ---- Control commands

void Supervisor::execute(const ControlSocket::Command& command) {
  if (const auto reply = execute_here(command.line)) {
    control_.reply(command.caller, reply->line());
  } else if (powered() && to_child_.send(command.line)) {
    // serve_control() answers lines in the order they come, so the next reply belongs to the
    // caller at the front.
    awaiting_child_.push_back(command.caller);
  } else {
    control_.reply(command.caller, Reply{false, "the module is off"}.line());
  }
}

std::optional<Reply> Supervisor::execute_here(std::string_view line) {
  host::Arguments words(line);
  const std::string_view command = words.word();
  const std::string_view rest = words.rest();
  if (command == "at-boot" && !rest.empty()) {
    boot_commands_.emplace_back(rest);
    return Reply{};
  }
  if (command != "power") return std::nullopt;
  if (rest == "state") return Reply{.text = std::string(state_) + ' ' + std::to_string(boots_)};
  if (rest != "on" && rest != "cut" && rest != "cycle") return host::control(line);

  // "cycle" passes both tests. "on" leaves a running module alone, since power_on() then returns
  // at once.
  if (rest != "on") cut_power();
  if (rest != "cut") power_on();
  return Reply{};
}

void Supervisor::relay_replies() {
  if (awaiting_child_.empty()) return;
  to_child_.receive();
  while (const auto line = to_child_.next_line()) {
    control_.reply(awaiting_child_.front(), *line);
    awaiting_child_.pop_front();
  }
}

// ---- Power

void Supervisor::power_on() {
  if (powered()) return;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail("cannot power on");
  to_child_ = LineStream(UniqueFd(ends[0]));
  LineStream to_supervisor{UniqueFd(ends[1])};

  const pid_t child = fork();
  if (child < 0) fail("cannot power on");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    control_.close_descriptors();
    // The fork gave the child a copy of the supervisor's end too. Left open, it would keep the
    // child from seeing the stream close.
    to_child_ = {};
    run_power_on(options_, boot_commands_, to_supervisor);
  }
  child_ = child;
  // The child took its own copy at the fork, so what was meant for one power-on can be cleared
  // here, as the boot commands are below.
  options_.download_mode = false;
  state_ = "on";
  ++boots_;
  boot_commands_.clear();
}

void Supervisor::cut_power() {
  if (!powered()) return;
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  forget_child("cut");
}

void Supervisor::child_ended(int wait_status) {
  // Just a normal exit carries an event; a death by signal is passed on as 0.
  switch (PowerEvent{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 0}) {
    case PowerEvent::kRestart:
    case PowerEvent::kDownload:
      // Must come before power_on(), which does nothing while a child is on record. The download
      // mode is set in between, for the new child to inherit.
      forget_child("off");
      replug_diag_port();
      options_.download_mode = PowerEvent{WEXITSTATUS(wait_status)} == PowerEvent::kDownload;
      return power_on();
    case PowerEvent::kOff:
      return forget_child("off");
    case PowerEvent::kCut:
      return forget_child("cut");
    case PowerEvent::kHalt:
      return forget_child("halted");
  }
  std::fprintf(stderr, "rk520: the module crashed (wait status %#x)\n", wait_status);
  forget_child("crashed");
}

// A module that resets leaves the USB bus, and comes back with its diagnostic function as a new
// port under the same name. The host then sees its port vanish.
void Supervisor::replug_diag_port() {
  host::unplug(kDiagPort);
  if (!host::port(kDiagPort).ok()) fail("cannot make " + host::port(kDiagPort).link().string());
}

void Supervisor::forget_child(const char* state) {
  // Replies that the child wrote before it ended may still be in the socket, so they go out first.
  // The callers left over get an error, and the emptied queue keeps the next child's replies from
  // going to them.
  relay_replies();
  for (const auto caller : std::exchange(awaiting_child_, {})) {
    control_.reply(caller, Reply{false, "the module went down"}.line());
  }
  to_child_ = {};
  child_ = 0;
  state_ = state;
}

}  // namespace simulator
