// A peer program on loopback for tests of the network families: it is started with its argument
// list, tells its port on the first line of its output, and ends with the object.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace support::network {

// A folder of the host that is removed with the object.
class HostFolder {
 public:
  HostFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rk-peer-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
    EXPECT_FALSE(path_.empty());
  }
  ~HostFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class PeerProcess {
 public:
  // A peer whose port is known in advance prints nothing to be read.
  explicit PeerProcess(const std::vector<std::string>& arguments, uint16_t known_port = 0) {
    int output[2];
    if (pipe(output) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(known_port != 0 ? open("/dev/null", O_WRONLY) : output[1], STDOUT_FILENO);
      close(output[0]);
      close(output[1]);
      std::vector<char*> argv;
      argv.reserve(arguments.size() + 1);
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(output[1]);
    if (known_port != 0) {
      port_ = known_port;
      close(output[0]);
    } else if (FILE* stream = fdopen(output[0], "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, stream)) port_ = std::atoi(line);
      std::fclose(stream);
    } else {
      close(output[0]);
    }
    EXPECT_GT(port_, 0) << arguments.front() << " did not start";
  }
  ~PeerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  uint16_t port() const { return static_cast<uint16_t>(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace support::network
