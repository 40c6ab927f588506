// DIR/control and those connected to it. Each gets one reply for each line, in order.
#pragma once

#include <poll.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "simulator/line_stream.h"

namespace simulator {

class ControlSocket {
 public:
  using Caller = uint64_t;
  struct Command {
    Caller caller;
    std::string line;
  };

  explicit ControlSocket(const std::filesystem::path& path);
  ~ControlSocket();

  void add_descriptors(std::vector<pollfd>& descriptors) const;
  // Accepts and reads whatever is there, without waiting.
  void receive();
  // The next line of a caller who has had all earlier replies.
  std::optional<Command> next_command();
  void reply(Caller caller, std::string_view line);

  // For a forked child, which must not keep the connections open.
  void close_descriptors();

 private:
  struct Connection {
    LineStream stream;
    bool awaits_reply = false;
    bool finished = false;
  };

  std::filesystem::path path_;
  platform::host::UniqueFd listener_;
  std::map<Caller, Connection> connections_;
  Caller last_caller_ = 0;
};

}  // namespace simulator
