#include "kvax/ftpc/ftpc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "kvax/fs.h"
#include "kvax/ftpc/engine.h"
#include "kvax/os/task.h"
#include "kvax/os/testing.h"
#include "kvax/os/timer.h"
#include "kvax/pdp/testing.h"
#include "support/network/peer_process.h"

namespace kvax::testing {
namespace {

using support::control;
using support::network::HostFolder;
using support::network::PeerProcess;

constexpr uint8_t kCid = 1;
constexpr size_t kMegabyte = 1 << 20;

std::string random_bytes(size_t size) {
  std::mt19937 generator(size);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string host_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_host_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string module_file(const char* path) {
  std::string bytes;
  KVAX_FS_FILE* stream = kvax_fs_fopen(path, "rb");
  if (!stream) return "(missing)";
  char piece[4096];
  for (size_t count; (count = kvax_fs_fread(piece, 1, sizeof piece, stream)) > 0;) {
    bytes.append(piece, count);
  }
  kvax_fs_fclose(stream);
  return bytes;
}

void write_module_file(const char* path, const std::string& bytes) {
  KVAX_FS_FILE* stream = kvax_fs_fopen(path, "wb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(kvax_fs_fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
  kvax_fs_fclose(stream);
}

KVAX_FTPC_XFER_INFO file_transfer(const char* path, uint32_t expected = 0) {
  KVAX_FTPC_XFER_INFO info{};
  info.kind = KVAX_FTPC_XFER_FILE;
  info.file = {path, expected};
  return info;
}

TEST(Clients, TwoAtMostHoldTheLatencyVote) {
  KVAX_FTPC_HANDLE* first = nullptr;
  KVAX_FTPC_HANDLE* second = nullptr;
  KVAX_FTPC_HANDLE* third = nullptr;
  EXPECT_EQ(kvax_ftpc_init(nullptr, nullptr, nullptr), -1);
  ASSERT_EQ(kvax_ftpc_init(&first, nullptr, nullptr), 1);
  EXPECT_EQ(kvax_ftpc_init(&first, nullptr, nullptr), -1);
  EXPECT_EQ(control("votes"), "FTPC_client=1");
  ASSERT_EQ(kvax_ftpc_init(&second, nullptr, nullptr), 1);
  EXPECT_EQ(kvax_ftpc_init(&third, nullptr, nullptr), 0);
  EXPECT_EQ(third, nullptr);

  EXPECT_EQ(kvax_ftpc_deinit(first), 1);
  EXPECT_EQ(control("votes"), "FTPC_client=1");
  EXPECT_EQ(kvax_ftpc_pwd(first, nullptr, 0), -1);
  EXPECT_EQ(kvax_ftpc_deinit(first), 1);
  EXPECT_EQ(kvax_ftpc_deinit(second), 1);
  EXPECT_EQ(control("votes"), "FTPC_client=0");
}

TEST(Clients, TheCidChangesOnlyWhileNotConnected) {
  KVAX_FTPC_HANDLE* client = nullptr;
  ASSERT_EQ(kvax_ftpc_init(&client, nullptr, nullptr), 1);
  uint8_t cid = 0;
  EXPECT_EQ(kvax_ftpc_set_opt(client, KVAX_FTPC_OPT_GET_CID, reinterpret_cast<uintptr_t>(&cid)), 1);
  EXPECT_EQ(cid, 1);
  EXPECT_EQ(kvax_ftpc_set_opt(client, KVAX_FTPC_OPT_SET_CID, static_cast<uintptr_t>(-3)), 0);
  EXPECT_EQ(kvax_ftpc_set_opt(client, KVAX_FTPC_OPT_SET_CID, 3), 1);
  EXPECT_EQ(kvax_ftpc_set_opt(client, KVAX_FTPC_OPT_GET_CID, 0), 0);
  EXPECT_EQ(kvax_ftpc_set_opt(client, KVAX_FTPC_OPT_GET_CID, reinterpret_cast<uintptr_t>(&cid)), 1);
  EXPECT_EQ(cid, 3);
  EXPECT_EQ(kvax_ftpc_connect(client, nullptr), -1);
  EXPECT_EQ(kvax_ftpc_pwd(client, nullptr, 0), 0);  // Not connected.
  kvax_ftpc_deinit(client);
}

// A client of pyftpdlib on loopback, over cid 1.
class WithServer : public LeakCheckedTest {
 protected:
  struct Options {
    int cuts = 0;
    size_t cut_after = 0;
    size_t quota = 1 << 30;
    double stall = 0;
  };

  void start(const Options& options) {
    platform::host::set_clock_speed(1);
    if (!is_up(kCid)) bring_up(kCid);
    server_.emplace(std::vector<std::string>{
        "/usr/bin/python3", RK_FTP_PEER, "--root", root_.path(), "--log", log_path(), "--cuts",
        std::to_string(options.cuts), "--cut-after", std::to_string(options.cut_after), "--quota",
        std::to_string(options.quota), "--stall", std::to_string(options.stall)});
    ASSERT_EQ(kvax_ftpc_init(&client_, record_event, this), 1);
    const std::string host = "localhost:" + std::to_string(server_->port());
    ASSERT_EQ(kvax_ftpc_connect(client_, host.c_str()), 1);
    ASSERT_EQ(kvax_ftpc_login(client_, "user", "secret"), 1);
  }
  void TearDown() override {
    if (client_) {
      EXPECT_EQ(kvax_ftpc_deinit(client_), 1);
    }
    LeakCheckedTest::TearDown();
  }

  std::string log_path() const { return (log_.path() / "commands").string(); }
  std::string commands() const { return host_file(log_path()); }
  size_t count(const std::string& command) const {
    std::istringstream lines(commands());
    size_t found = 0;
    for (std::string line; std::getline(lines, line);) found += line == command;
    return found;
  }

  static void record_event(void*, uint32_t event, uint32_t length, void* buffer, void* context) {
    auto& test = *static_cast<WithServer*>(context);
    test.events_.push_back(event);
    if (event == KVAX_FTPC_RX_EVT) test.received_.append(static_cast<char*>(buffer), length);
  }

  HostFolder root_;
  HostFolder log_;
  std::optional<PeerProcess> server_;
  KVAX_FTPC_HANDLE* client_ = nullptr;
  std::vector<uint32_t> events_;
  std::string received_;
};

TEST_F(WithServer, ALoginNeedsTheRightPassword) {
  start({});
  ASSERT_EQ(kvax_ftpc_quit(client_), 1);
  EXPECT_EQ(kvax_ftpc_quit(client_), 0);
  EXPECT_EQ(kvax_ftpc_last_reply(client_), nullptr);
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  ASSERT_EQ(kvax_ftpc_connect(client_, host.c_str()), 1);
  EXPECT_EQ(kvax_ftpc_login(client_, "user", "wrong"), 0);
  EXPECT_EQ(kvax_ftpc_login(client_, std::string(58, 'u').c_str(), "x"), -1);
  EXPECT_EQ(kvax_ftpc_login(client_, "user", nullptr), -1);
  EXPECT_EQ(kvax_ftpc_login(client_, "user", "secret"), 1);
  EXPECT_FALSE(support::traced("PASS secret"));
  EXPECT_FALSE(support::traced("wrong"));
}

TEST_F(WithServer, FoldersAndNamesAreManaged) {
  start({});
  write_host_file(root_.path() / "a.bin", std::string(1234, 'a'));
  char text[64];
  ASSERT_EQ(kvax_ftpc_pwd(client_, text, sizeof text), 1);
  EXPECT_STREQ(text, "/");
  ASSERT_EQ(kvax_ftpc_mkdir(client_, "pub"), 1);
  ASSERT_EQ(kvax_ftpc_chdir(client_, "pub"), 1);
  ASSERT_EQ(kvax_ftpc_pwd(client_, text, 4), 1);
  EXPECT_STREQ(text, "/pu");
  ASSERT_EQ(kvax_ftpc_cdup(client_), 1);
  EXPECT_EQ(kvax_ftpc_chdir(client_, "none"), 0);
  EXPECT_EQ(kvax_ftpc_mkdir(client_, nullptr), -1);
  EXPECT_EQ(kvax_ftpc_rmdir(client_, std::string(1019, 'p').c_str()), -1);

  uint32_t size = 0;
  ASSERT_EQ(kvax_ftpc_size(client_, "a.bin", &size, 'I'), 1);
  EXPECT_EQ(size, 1234U);
  EXPECT_EQ(kvax_ftpc_size(client_, "none", &size, 'I'), 0);
  ASSERT_EQ(kvax_ftpc_mdtm(client_, "a.bin", text, sizeof text), 1);
  EXPECT_EQ(std::strlen(text), 14U) << text;
  ASSERT_EQ(kvax_ftpc_rename(client_, "a.bin", "b.bin"), 1);
  EXPECT_EQ(kvax_ftpc_rename(client_, "a.bin", "c.bin"), 0);
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "b.bin"));
  ASSERT_EQ(kvax_ftpc_rmdir(client_, "pub"), 1);
}

TEST_F(WithServer, ALineEndInAnArgumentIsRefused) {
  start({});
  write_host_file(root_.path() / "keep", "kept");
  const auto info = file_transfer("got");
  auto copy = info;
  for (const char* text : {"x\r\nDELE keep", "x\nDELE keep", "x\rDELE keep"}) {
    EXPECT_EQ(kvax_ftpc_chdir(client_, text), -1);
    EXPECT_EQ(kvax_ftpc_mkdir(client_, text), -1);
    EXPECT_EQ(kvax_ftpc_rename(client_, "keep", text), -1);
    EXPECT_EQ(kvax_ftpc_get(client_, &copy, text, 'I'), -1);
    EXPECT_EQ(kvax_ftpc_login(client_, text, "x"), -1);
    EXPECT_EQ(kvax_ftpc_login(client_, "user", text), -1);
  }
  EXPECT_EQ(count("DELE"), 0U);
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "keep"));
}

TEST_F(WithServer, ADownloadCutTwiceRestartsAndArrivesWhole) {
  start({.cuts = 2, .cut_after = 300'000});
  const std::string sent = random_bytes(kMegabyte);
  write_host_file(root_.path() / "image.bin", sent);
  auto info = file_transfer("image.bin", kMegabyte);
  ASSERT_EQ(kvax_ftpc_get(client_, &info, "image.bin", 'I'), 1);
  EXPECT_TRUE(module_file("image.bin") == sent);
  EXPECT_EQ(count("REST"), 2U);
  EXPECT_EQ(count("RETR"), 3U);
}

TEST_F(WithServer, AStalledServerIsWaitedForAndHoldsUpOnlyTheCallingTask) {
  start({.cut_after = 100'000, .stall = 3});
  const std::string sent = random_bytes(kMegabyte);
  write_host_file(root_.path() / "image.bin", sent);
  uint32_t ticks = 0;
  bool done = false;
  const auto tick = [&] {
    for (; !done; ++ticks) sleep_ms(100);
  };
  Task counter;
  ASSERT_TRUE(counter.create(above_test(), tick));
  auto info = file_transfer("image.bin", kMegabyte);
  ASSERT_EQ(kvax_ftpc_get(client_, &info, "image.bin", 'I'), 1);
  done = true;
  EXPECT_TRUE(module_file("image.bin") == sent);
  EXPECT_GE(ticks, 25U);
  EXPECT_EQ(count("REST"), 0U);
  sleep_ms(200);
}

TEST_F(WithServer, ACutDownloadIsAFailureUnlessARestartCompletesIt) {
  start({.cuts = 1, .cut_after = 100'000});
  write_host_file(root_.path() / "image.bin", random_bytes(kMegabyte));
  auto unknown_size = file_transfer("image.bin");
  EXPECT_EQ(kvax_ftpc_get(client_, &unknown_size, "image.bin", 'I'), 0);
  EXPECT_STRNE(kvax_ftpc_last_reply(client_), "");
  EXPECT_EQ(std::string(kvax_ftpc_last_reply(client_), 3), "426");

  // The file is shorter than promised: the pass that brings nothing ends the download.
  auto too_long = file_transfer("image.bin", kMegabyte + 1);
  EXPECT_EQ(kvax_ftpc_get(client_, &too_long, "image.bin", 'I'), 0);
  EXPECT_EQ(count("RETR"), 3U);
}

TEST_F(WithServer, AnAsciiFileWithALongLineRoundTrips) {
  start({});
  const std::string text = "first\n" + std::string(20'000, 'x') + "\n\nlast\r\nend";
  write_module_file("text.txt", text);
  auto upload = file_transfer("text.txt");
  ASSERT_EQ(kvax_ftpc_put(client_, &upload, "text.txt", 'A'), 1);
  std::string on_wire = text;
  for (size_t at = 0; (at = on_wire.find('\n', at)) != std::string::npos; at += 2) {
    if (at == 0 || on_wire[at - 1] != '\r')
      on_wire.insert(at, 1, '\r');
    else
      --at;
  }
  // The server keeps its own line ends: LF on this host.
  std::string stored = on_wire;
  for (size_t at; (at = stored.find("\r\n")) != std::string::npos;) stored.erase(at, 1);
  EXPECT_TRUE(host_file(root_.path() / "text.txt") == stored);

  auto download = file_transfer("back.txt");
  ASSERT_EQ(kvax_ftpc_get(client_, &download, "text.txt", 'A'), 1);
  EXPECT_TRUE(module_file("back.txt") == stored);
}

TEST_F(WithServer, AnUploadBeyondTheQuotaFails) {
  start({.quota = 10'000});
  write_module_file("big.bin", random_bytes(50'000));
  auto upload = file_transfer("big.bin");
  EXPECT_EQ(kvax_ftpc_put(client_, &upload, "big.bin", 'I'), 0);
  EXPECT_EQ(std::string(kvax_ftpc_last_reply(client_), 3), "552");
  auto missing = file_transfer(nullptr);
  EXPECT_EQ(kvax_ftpc_put(client_, &missing, "big.bin", 'I'), 0);
  EXPECT_EQ(count("STOR"), 1U);
}

TEST_F(WithServer, ADownloadThatCannotStartLeavesNoFile) {
  start({});
  auto info = file_transfer("none.bin");
  EXPECT_EQ(kvax_ftpc_get(client_, &info, "none.bin", 'I'), 0);
  EXPECT_EQ(module_file("none.bin"), "(missing)");
  KVAX_FTPC_XFER_INFO bad{};
  bad.kind = 2;
  EXPECT_EQ(kvax_ftpc_get(client_, &bad, "none.bin", 'I'), -1);
}

TEST_F(WithServer, AListingGoesIntoAFile) {
  start({});
  write_host_file(root_.path() / "one", "1");
  write_host_file(root_.path() / "two", "2");
  auto info = file_transfer("names.txt");
  ASSERT_EQ(kvax_ftpc_list(client_, &info, nullptr), 1);
  EXPECT_EQ(module_file("names.txt"), "one\ntwo\n");
}

// A download into memory has five passes to complete.
TEST_F(WithServer, AMemoryDownloadIsJudgedByTheBytesThatArrived) {
  const std::string sent = random_bytes(100'000);
  for (const auto& [cuts, result] : {std::pair{4, 1}, {5, 0}}) {
    SCOPED_TRACE(cuts);
    start({.cuts = cuts, .cut_after = 10'000});
    write_host_file(root_.path() / "data.bin", sent);
    uint8_t buffer[3000];
    KVAX_FTPC_XFER_INFO info{};
    info.kind = KVAX_FTPC_XFER_MEM;
    info.mem = {buffer, sizeof buffer, static_cast<uint32_t>(sent.size())};
    received_.clear();
    events_.clear();
    EXPECT_EQ(kvax_ftpc_get(client_, &info, "data.bin", 'I'), result);
    EXPECT_EQ(events_.front(), static_cast<uint32_t>(KVAX_FTPC_RX_START_EVT));
    EXPECT_EQ(events_.back(), static_cast<uint32_t>(KVAX_FTPC_RX_END_EVT));
    if (result == 1) {
      EXPECT_TRUE(received_ == sent);
    }
    kvax_ftpc_deinit(std::exchange(client_, nullptr));
    server_.reset();
  }
}

TEST_F(WithServer, AnUploadFromMemoryTakesEachRefill) {
  start({});
  struct Source {
    std::vector<std::string> pieces{"abc", "defg", "h"};
    size_t next = 0;
    char buffer[16];
    KVAX_FTPC_XFER_INFO info{};
  } source;
  const auto refill = [](void*, uint32_t event, uint32_t, void*, void* context) {
    auto& own = *static_cast<Source*>(context);
    if (event != KVAX_FTPC_TX_EVT && event != KVAX_FTPC_TX_START_EVT) return;
    if (own.next == own.pieces.size()) {
      own.info.mem.size = 0;
      return;
    }
    const std::string& piece = own.pieces[own.next++];
    std::memcpy(own.buffer, piece.data(), piece.size());
    own.info.mem.size = static_cast<uint32_t>(piece.size());
  };
  source.info.kind = KVAX_FTPC_XFER_MEM;
  source.info.mem = {reinterpret_cast<uint8_t*>(source.buffer), 0, 0};
  // The family uploads files only; the engine takes memory too.
  EXPECT_EQ(kvax_ftpc_put(client_, &source.info, "mem.bin", 'I'), -1);

  const KVAX_SOCKET socket = ftpc::ftpc_socket_bsd_socket_global_cid(kCid);
  KVAX_SOCKET_ADDRESS_IN server{0, KVAX_SOCKET_AF_INET, kvax_socket_htons(server_->port()),
                                kvax_socket_htonl(INADDR_LOOPBACK)};
  ASSERT_EQ(kvax_socket_bsd_connect(socket, &server, sizeof server), 0);
  auto control = ftpc::make_control_connection(socket, kCid);
  ASSERT_EQ(ftpc::ftpc_read_resp('2', *control), 1);
  ASSERT_EQ(ftpc::FtpSendCmd("USER user", '3', *control), 1);
  ASSERT_EQ(ftpc::FtpSendCmd("PASS secret", '2', *control), 1);
  const ftpc::Transfer transfer{client_, control.get(), refill, &source, ftpc::TransferType::kStore,
                                'I'};
  ASSERT_EQ(ftpc::ftpc_xfer_mem(source.info, "mem.bin", transfer), 1);
  ftpc::ftpc_close(control.release());
  EXPECT_EQ(host_file(root_.path() / "mem.bin"), "abcdefgh");
}

// ---- A scripted server, for replies that pyftpdlib never sends

class ScriptedServer {
 public:
  // Each command line that starts with a key gets the value as its reply.
  explicit ScriptedServer(std::string greeting, std::map<std::string, std::string> replies)
      : replies_(std::move(replies)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, greeting = std::move(greeting)] { serve(greeting); });
  }
  ~ScriptedServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void serve(const std::string& greeting) {
    const int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    send(peer, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    std::string input;
    char bytes[512];
    for (ssize_t count; (count = recv(peer, bytes, sizeof bytes, 0)) > 0;) {
      input.append(bytes, count);
      for (size_t end; (end = input.find("\r\n")) != std::string::npos; input.erase(0, end + 2)) {
        const std::string line = input.substr(0, end);
        std::string reply = "502 no\r\n";
        for (const auto& [key, value] : replies_) {
          if (line.starts_with(key)) reply = value;
        }
        send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    close(peer);
  }

  std::map<std::string, std::string> replies_;
  int listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A listener of the host whose queue is full, so that the host drops every SYN that comes to it:
// a connect neither succeeds nor fails. The fillers connect one at a time, each once the one
// before is queued, so that none needs the host's SYN cookies.
class UnansweredPort {
 public:
  UnansweredPort() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in own{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof own;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&own), size), 0);
    EXPECT_EQ(::listen(listener_, kBacklog), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&own), &size), 0);
    port_ = ntohs(own.sin_port);
    for (uint32_t queued; (queued = this->queued()) <= kBacklog;) {
      fillers_.push_back(::socket(AF_INET, SOCK_STREAM, 0));
      EXPECT_EQ(::connect(fillers_.back(), reinterpret_cast<sockaddr*>(&own), size), 0);
      EXPECT_TRUE(support::eventually([&] { return this->queued() > queued; }));
    }
  }
  ~UnansweredPort() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }

  uint16_t port() const { return port_; }

 private:
  static constexpr uint32_t kBacklog = 1;

  // What the host's table of sockets says of the listener: the connections in its queue. The
  // table, unlike a socket option, reads the same under an emulator of another processor.
  uint32_t queued() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const bool ours = std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == port_;
      if (state == "0A" && ours)
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no listener on port " << port_;
    return kBacklog + 1;
  }

  int listener_;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST(Connecting, AConnectThatIsNeverAnsweredEndsWithinTheEnginesOwnMinute) {
  using namespace kvax::ftpc;
  platform::host::set_clock_speed(platform::host::kSimulatedTime);
  if (!is_up(kCid)) bring_up(kCid);
  const UnansweredPort port;
  // Its send time-out is 0, so that a connect of the platform's would wait for ever.
  const KVAX_SOCKET socket = ftpc_socket_bsd_socket_global_cid(kCid);
  ASSERT_GE(socket, 0);
  KVAX_SOCKET_ADDRESS_IN peer{.family = KVAX_SOCKET_AF_INET,
                              .port = kvax_socket_htons(port.port())};
  peer.address = htonl(INADDR_LOOPBACK);
  char reply[kReplySize] = {};
  const uint64_t start = uptime_ms();
  EXPECT_FALSE(connect_within_limit(socket, peer, reply));
  EXPECT_STREQ(reply, "no connection within 60 s\n");
  EXPECT_GE(uptime_ms() - start, kConnectLimitMs);
  EXPECT_EQ(kvax_socket_bsd_close(socket), 0);
}

TEST(Replies, OddRepliesAreReadWhole) {
  platform::host::set_clock_speed(1);
  bring_up(kCid);
  ScriptedServer server("220-Welcome\r\n220-to the\r\n220 server\r\n",
                        {{"USER", "331 Password\r\n"},
                         {"PASS", "230-Fine\r\n 230 not yet\r\n230 Logged in\r\n"},
                         {"PWD", "257 \"" + std::string(3000, 'p') + "\"\r\n"},
                         {"CWD", "250 Done\r\n"},
                         {"TYPE", "200 Type set\r\n"},
                         {"PASV", "227 Entering Passive Mode 127,0,0,1,4,1\r\n"}});
  KVAX_FTPC_HANDLE* client = nullptr;
  ASSERT_EQ(kvax_ftpc_init(&client, nullptr, nullptr), 1);
  ASSERT_EQ(kvax_ftpc_connect(client, ("localhost:" + std::to_string(server.port())).c_str()), 1);
  EXPECT_STREQ(kvax_ftpc_last_reply(client), "220 server\n");
  ASSERT_EQ(kvax_ftpc_login(client, "user", "secret"), 1);
  EXPECT_STREQ(kvax_ftpc_last_reply(client), "230 Logged in\n");

  // The tail of a reply too long to keep is no reply of its own.
  char path[64];
  EXPECT_EQ(kvax_ftpc_pwd(client, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), std::string(63, 'p'));
  EXPECT_EQ(kvax_ftpc_chdir(client, "pub"), 1);
  EXPECT_STREQ(kvax_ftpc_last_reply(client), "250 Done\n");

  auto info = file_transfer(nullptr);
  EXPECT_EQ(kvax_ftpc_get(client, &info, "file", 'I'), 0);
  EXPECT_EQ(kvax_ftpc_deinit(client), 1);
}

}  // namespace
}  // namespace kvax::testing
