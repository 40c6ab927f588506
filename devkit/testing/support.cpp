#include "devkit/testing/support.h"

#include <chrono>
#include <random>

#include "devkit/os/clock.h"
#include "devkit/os/file.h"

namespace devkit::testing {
namespace {

constexpr char kLogFile[] = "log.txt";
constexpr size_t kPieceSize = 100003;  // no divisor of a ring, so that pieces straddle its end

std::span<uint8_t> space_of(std::string& text) {
  return {reinterpret_cast<uint8_t*>(text.data()), text.size()};
}

std::string take(TChannel& channel, size_t limit) {
  std::string bytes(limit, '\0');
  bytes.resize(std::max(channel.Rx(bytes.data(), static_cast<int32_t>(limit), false), 0));
  return bytes;
}

std::string take(Peer& peer, size_t limit) {
  std::string bytes(limit, '\0');
  bytes.resize(peer.receive(space_of(bytes)));
  return bytes;
}

std::string gather(auto& source, size_t count) {
  std::string bytes;
  eventually([&] {
    bytes += take(source, std::min(count - bytes.size(), kPieceSize));
    return bytes.size() == count;
  });
  return bytes;
}

}  // namespace

KitTest::KitTest() {
  for (int attempt = 0;; ++attempt) {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() / ("devkit-" + std::to_string(now + attempt));
    if (std::filesystem::create_directory(folder_)) break;
  }
  std::filesystem::current_path(folder_);
  reporter_ = std::make_unique<TReporter>(kLogFile, false);
  GlobalReporter = reporter_.get();
  os::start_sockets();
}

KitTest::~KitTest() {
  reporter_.reset();
  std::filesystem::current_path(home_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string KitTest::take_log() {
  std::string log = read_file(kLogFile);
  std::remove(kLogFile);
  return log;
}

bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    os::sleep_ms(1);
  }
  return true;
}

std::string pattern(size_t size) {
  std::minstd_rand random;
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() >> 8);
  return bytes;
}

std::string read_file(const std::string& name) {
  const os::File file = os::open_file(name, "rb");
  std::string bytes(file ? std::filesystem::file_size(name) : 0, '\0');
  if (file) bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  return bytes;
}

void append_to_file(const std::string& name, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), os::open_file(name, "ab").get());
}

TConfig config_for(ChannelType type, const std::string& port) {
  TConfig config;
  config.ChnlType = type;
  config.ChnlPort = port;
  config.ChnlHost = "127.0.0.1";
  return config;
}

int32_t send(TChannel& channel, std::string_view bytes) {
  return channel.Tx(bytes.data(), static_cast<int32_t>(bytes.size()), false);
}

void send(Peer& peer, std::string_view bytes) {
  EXPECT_TRUE(eventually([&] {
    bytes.remove_prefix(peer.send(bytes_of(bytes)));
    return bytes.empty();
  }));
}

std::string receive(TChannel& channel, size_t count) { return gather(channel, count); }

std::string receive(Peer& peer, size_t count) { return gather(peer, count); }

uint32_t lines_of(TDevice& device) {
  uint32_t lines = 0;
  EXPECT_EQ(device.GetLines(lines), 0);
  return lines;
}

::testing::AssertionResult echoes(TChannel& channel, size_t size) {
  // A transport that works in frames stops when a whole one no longer fits.
  constexpr int32_t kFull = Ring::kCapacity - 2048;
  const std::string sent = pattern(size);
  std::string_view unsent = sent;
  std::string received;
  eventually([&] {
    unsent.remove_prefix(std::max(send(channel, unsent.substr(0, kPieceSize)), 0));
    if (unsent.empty() || channel.RxCount() > kFull) received += take(channel, kPieceSize);
    return received.size() >= size;
  });
  if (received == sent) return ::testing::AssertionSuccess();
  const auto same = std::mismatch(sent.begin(), sent.end(), received.begin(), received.end());
  return ::testing::AssertionFailure() << received.size() << " of " << size << " bytes came back, "
                                       << same.first - sent.begin() << " of them in order";
}

void Echo::run(Peer& peer) const {
  std::string backlog;
  size_t returned = 0;
  std::array<uint8_t, 0x4000> buffer;
  while (!stop_) {
    const size_t in = peer.receive(buffer);
    backlog.append(buffer.begin(), buffer.begin() + in);
    const auto unsent = bytes_of(backlog).subspan(returned);
    const size_t out =
        unsent.empty() ? 0 : peer.send(unsent.first(std::min(unsent.size(), buffer.size())));
    returned += out;
    if (in == 0 && out == 0) os::sleep_ms(1);
  }
}

}  // namespace devkit::testing
