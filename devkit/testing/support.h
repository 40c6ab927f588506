// What the kit's tests share.
#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "devkit/tchannel.h"
#include "devkit/testing/peer.h"
#include "devkit/text.h"
#include "devkit/treporter.h"

namespace devkit::testing {

using ::testing::HasSubstr;
using ::testing::Not;

// Enough to go round both rings, and to fill them at once.
constexpr size_t kBulkSize = 3 << 20;

// Runs a test in a folder of its own, with a reporter that writes "log.txt" there.
class KitTest : public ::testing::Test {
 protected:
  KitTest();
  ~KitTest() override;

  // What was logged since the last call.
  static std::string take_log();

  std::unique_ptr<TReporter> reporter_;

 private:
  const std::filesystem::path home_ = std::filesystem::current_path();
  std::filesystem::path folder_;
};

// False if the condition stays false for far longer than any machine needs.
bool eventually(const std::function<bool()>& condition);

// Every byte value, in an order that does not repeat with a ring's size.
std::string pattern(size_t size);
std::string read_file(const std::string& name);
void append_to_file(const std::string& name, std::string_view bytes);

TConfig config_for(ChannelType type, const std::string& port = "");

int32_t send(TChannel& channel, std::string_view bytes);
void send(Peer& peer, std::string_view bytes);
// Both wait for that many bytes, and give what there is if they do not come.
std::string receive(TChannel& channel, size_t count);
std::string receive(Peer& peer, size_t count);

uint32_t lines_of(TDevice& device);
inline bool lines_become(TDevice& device, uint32_t lines) {
  return eventually([&] { return lines_of(device) == lines; });
}

// Sends bytes to a far end that echoes, and compares what comes back. It reads slowly: only when
// the receive ring is full, or nothing is left to send.
::testing::AssertionResult echoes(TChannel& channel, size_t size);

// Makes a peer send back what it receives, for as long as this lives.
class Echo {
 public:
  explicit Echo(Peer& peer) : thread_([this, &peer] { run(peer); }) {}
  ~Echo() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(Peer& peer) const;

  std::atomic<bool> stop_ = false;
  os::Thread thread_;
};

}  // namespace devkit::testing
