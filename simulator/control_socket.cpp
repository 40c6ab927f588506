/*
 * Serves line commands on a Unix socket from one poll loop, without threads. The loop polls what
 * add_descriptors lists, calls receive, then takes commands from next_command until it gives none,
 * and answers each through reply. The awaits_reply flag holds back a caller's further lines until
 * its reply, and a finished connection stays until its buffered lines are used up.
 */
#include "simulator/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace simulator {

using platform::host::UniqueFd;

ControlSocket::ControlSocket(const std::filesystem::path& path)
    : path_(path), listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  // A socket address is too short for many paths, so the folder is named by a descriptor.
  const UniqueFd folder(open(path.parent_path().c_str(), O_DIRECTORY | O_CLOEXEC));
  sockaddr_un address{.sun_family = AF_UNIX};
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder.get(),
                path.filename().c_str());
  // A socket file left by an earlier run would make bind fail.
  unlink(path.c_str());
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.get(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot listen on " + path.string());
  }
}

ControlSocket::~ControlSocket() { unlink(path_.c_str()); }

void ControlSocket::add_descriptors(std::vector<pollfd>& descriptors) const {
  descriptors.push_back({listener_.get(), POLLIN, 0});
  for (const auto& [caller, connection] : connections_) {
    // A closed connection polls as readable without end, and so does one with unread input, so
    // listing these would make the loop spin.
    if (connection.finished || connection.awaits_reply) continue;
    descriptors.push_back({connection.stream.fd(), POLLIN, 0});
  }
}

void ControlSocket::receive() {
  while (UniqueFd accepted{accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)}) {
    connections_[++last_caller_].stream = LineStream(std::move(accepted));
  }
  for (auto& [caller, connection] : connections_) {
    if (!connection.finished) connection.finished = !connection.stream.receive();
  }
}

std::optional<ControlSocket::Command> ControlSocket::next_command() {
  for (auto& [caller, connection] : connections_) {
    if (connection.awaits_reply) continue;
    if (auto line = connection.stream.next_line()) {
      connection.awaits_reply = true;
      return Command{caller, std::move(*line)};
    }
  }
  // Reached when no connection can give a line, so a finished one that awaits no reply has nothing
  // left to serve.
  std::erase_if(connections_, [](const auto& entry) {
    return entry.second.finished && !entry.second.awaits_reply;
  });
  return std::nullopt;
}

void ControlSocket::reply(Caller caller, std::string_view line) {
  const auto found = connections_.find(caller);
  // The caller may have gone.
  if (found == connections_.end()) return;
  found->second.awaits_reply = false;
  if (!found->second.stream.send(line)) found->second.finished = true;
}

// Leaves the socket file in place, since the parent still listens there.
void ControlSocket::close_descriptors() {
  listener_ = {};
  connections_.clear();
}

}  // namespace simulator
