// The streaming download of 16 MiB over a pty, log file and all, against the bare exchange of the
// same blocks with a short answer to each.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "bench/ratio.h"
#include "installer/download/streaming.h"
#include "installer/host/kit_host.h"
#include "installer/link/hdlc.h"
#include "installer/testing/samples.h"

namespace {

using namespace wzk;

constexpr size_t kImageSize = 16 << 20;
constexpr size_t kBlock = SDLOAD_STREAM_WRITE_BUF;
constexpr size_t kShortAnswer = 8;

// A raw pty with a thread at the module's end, which is given all that it reads.
class Line {
 public:
  explicit Line(const std::function<void(int module_end, ByteSpan received)>& serve)
      : module_end_(posix_openpt(O_RDWR | O_NOCTTY)) {
    unlockpt(module_end_);
    path = ptsname(module_end_);
    pc_end = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(pc_end, &raw);
    cfmakeraw(&raw);
    tcsetattr(pc_end, TCSANOW, &raw);
    module_ = std::thread([this, serve] {
      uint8_t buffer[4096];
      for (ssize_t count; (count = read(module_end_, buffer, sizeof buffer)) > 0;) {
        serve(module_end_, {buffer, static_cast<size_t>(count)});
      }
    });
  }

  ~Line() {
    close(pc_end);
    module_.join();
    close(module_end_);
  }

  std::string path;
  int pc_end;

 private:
  int module_end_;
  std::thread module_;
};

void put(int end, ByteSpan bytes) {
  if (write(end, bytes.data(), bytes.size()) != std::ssize(bytes)) std::abort();
}

void bare_exchange(benchmark::State& state) {
  const Bytes block(kBlock);
  Bytes answer(kShortAnswer);
  size_t received = 0;
  const Line line([&](int end, ByteSpan bytes) {
    received += bytes.size();
    if (received % kBlock == 0) put(end, slice(block, 0, kShortAnswer));
  });
  for (auto _ : state) {
    for (size_t sent = 0; sent < kImageSize; sent += kBlock) {
      put(line.pc_end, block);
      if (read(line.pc_end, answer.data(), answer.size()) <= 0) std::abort();
    }
  }
}
BENCHMARK(bare_exchange)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every reply's code is that of its request plus one. A hello's also needs a block size.
Bytes reply_to(uint8_t request) {
  Packet reply = Packet().u8(request + 1u).le32(0);
  if (request == 1) reply.padded({}, 30).le32(kBlock).padded({}, 9);
  return encode_frame(reply.bytes());
}

// The wait for the module's reboot is no part of the transfer.
struct HurriedHost : KitHost {
  void pause(uint32_t) override {}
};

void streaming_download(benchmark::State& state) {
  Bytes image(kImageSize);
  std::generate(image.begin(), image.end(), std::mt19937());
  const Bytes package = testing::make_package(
      {{ElementType::kPartitionTable, Bytes(16)}, {ElementType::kPartitionImage, image, "0:APPS"}});
  Toc toc;
  readToc(package, toc);

  Bytes frame;
  const Line line([&](int end, ByteSpan bytes) {
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    if (frame.size() < 2 || frame.back() != kFlag) return;
    put(end, reply_to(frame[1]));
    frame.clear();
  });
  const auto log = std::filesystem::temp_directory_path() / format("wzk-bench-%d.log", getpid());
  HurriedHost host;
  host.startReporter(log);
  set_console([](const std::string&) {});
  Session session(host);
  session.settings.diagPortName = line.path;
  for (auto _ : state) {
    session.open_port(Probe::kNo);
    if (DoStreamDownload(session, toc, {}) != 0) state.SkipWithError("the download failed");
  }
  std::filesystem::remove(log);
}
BENCHMARK(streaming_download)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run(argc, argv, {{"streaming 16 MiB", "streaming_download", "bare_exchange", 2.0}});
}
