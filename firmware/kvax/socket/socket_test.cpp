/*
 * Exercises the BSD-style socket calls against the platform's network, with contexts brought up by
 * the tests. The datagram tests cover binding to a port and a cid, the writing of addresses, and
 * how waits end. The Stream fixture builds one TCP connection from cid 2 to a server on cid 1, and
 * its tests then send, select, reset or drop it. The helpers turn a result into 0 or the task's
 * error number, so a test can compare outcomes directly.
 */
#include "kvax/socket.h"

#include "kvax/os/testing.h"
#include "kvax/pdp/testing.h"

namespace kvax::testing {
namespace {

using platform::uptime_ms;
using platform::host::to_text;
using support::control;

constexpr uint16_t kPort = 6002;

KVAX_SOCKET_ADDRESS_IN ipv4(const std::string& text, uint16_t port) {
  KVAX_SOCKET_ADDRESS_IN address{0, KVAX_SOCKET_AF_INET, kvax_socket_htons(port)};
  EXPECT_EQ(kvax_socket_bsd_inet_addr(KVAX_SOCKET_AF_INET, text.c_str(), &address.address), 1);
  return address;
}

KVAX_SOCKET open_socket(int32_t type, int32_t family = KVAX_SOCKET_AF_INET) {
  return kvax_socket_bsd_socket(family, type, 0);
}

// These give 0 or the error.
int error_of(int32_t result) { return result < 0 ? kvax_socket_errno() : 0; }

// Binds to every local address at the one port the tests share, so a conflict over that port can
// be provoked.
int bind_any(KVAX_SOCKET socket) {
  const auto any = ipv4("0.0.0.0", kPort);
  return error_of(kvax_socket_bsd_bind(socket, &any, sizeof any));
}

int connect_to(KVAX_SOCKET socket, const KVAX_SOCKET_ADDRESS_IN& peer) {
  return error_of(kvax_socket_bsd_connect(socket, &peer, sizeof peer));
}

int send_to(KVAX_SOCKET socket, const UdpPeer& peer) {
  const auto address = ipv4("127.0.0.1", peer.port());
  return error_of(kvax_socket_bsd_send_to(socket, "ping", 4, 0, &address, sizeof address));
}

// Gives 0 for a byte read, but also for the end of a stream, since neither is a negative result.
int read_error(KVAX_SOCKET socket) {
  char byte;
  return error_of(kvax_socket_bsd_recv(socket, &byte, 1, 0));
}

int set_option(KVAX_SOCKET socket, int32_t option, int32_t value) {
  return kvax_socket_bsd_set_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, option, &value, sizeof value);
}

// The call's result is not looked at: a failed read shows as the -1 that `value` starts with.
int32_t get_option(KVAX_SOCKET socket, int32_t option) {
  int32_t value = -1;
  int32_t length = sizeof value;
  kvax_socket_bsd_get_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, option, &value, &length);
  return value;
}

void make_non_blocking(KVAX_SOCKET socket) {
  const int32_t on = 1;
  ASSERT_EQ(kvax_socket_set_flag_opt(socket, KVAX_SOCKET_FIONBIO, &on), 0);
}

TEST(Datagram, ThePortAndTheCidMayBeBoundInEitherOrder) {
  UdpPeer peer;
  const KVAX_SOCKET early = open_socket(KVAX_SOCKET_DGRAM);
  // No context is up yet, so cid 2 has no address to bind to.
  EXPECT_EQ(kvax_socket_set_cid(early, 2), -1);
  ASSERT_EQ(bind_any(early), 0);
  EXPECT_EQ(send_to(early, peer), KVAX_SOCKET_ENETUNREACH);
  bring_up(1);
  bring_up(2);
  // Naming the cid after the port must keep port 6002, which the loop below checks from the
  // receiver's side.
  ASSERT_EQ(kvax_socket_set_cid(early, 2), 0);

  const KVAX_SOCKET late = open_socket(KVAX_SOCKET_DGRAM);
  ASSERT_EQ(kvax_socket_set_cid(late, 1), 0);
  ASSERT_EQ(bind_any(late), 0);
  // The first two share the port only because each is bound to the address of its own cid. A third
  // socket without a cid claims the port on all addresses and collides.
  EXPECT_EQ(bind_any(open_socket(KVAX_SOCKET_DGRAM)), KVAX_SOCKET_EADDRINUSE);

  for (const auto& [socket, cid] : {std::pair{early, 2}, {late, 1}}) {
    ASSERT_EQ(send_to(socket, peer), 0);
    EXPECT_EQ(peer.receive(), "ping");
    EXPECT_EQ(to_text(peer.sender().ip), address_of(cid));
    EXPECT_EQ(peer.sender().port, kPort);
    peer.reply("pong");
    EXPECT_EQ(read_error(socket), 0);
  }
}

TEST(Datagram, AnAddressIsWrittenOnlyAsFarAsThereIsRoom) {
  bring_up(1);
  const KVAX_SOCKET socket = open_socket(KVAX_SOCKET_DGRAM, KVAX_SOCKET_AF_INET6);
  ASSERT_EQ(kvax_socket_set_cid(socket, 1), 0);
  // The length passed in is the room, and 28 is the full size of an IPv6 address structure. A room
  // of 16 gets the first 16 bytes, 0 stands for the whole structure, 40 leaves the last 12 bytes
  // alone, and -1 writes nothing. The length handed back is 28 each time.
  for (const auto& [room, written] : {std::pair{16, 16}, {0, 28}, {40, 28}, {-1, 0}}) {
    std::vector<uint8_t> bytes(40, 0xEE);
    int32_t length = room;
    ASSERT_EQ(kvax_socket_bsd_get_sock_name(socket, bytes.data(), &length), 0);
    EXPECT_EQ(length, 28);
    // Searching from the back finds the last byte that changed, and its distance from the start is
    // the count of bytes written. With no change the result is 0.
    EXPECT_EQ(
        std::find_if(bytes.rbegin(), bytes.rend(), [](int byte) { return byte != 0xEE; }).base() -
            bytes.begin(),
        written);
  }

  KVAX_SOCKET_ADDRESS_IN6 own, source;
  char bytes[8];
  kvax_socket_bsd_get_sock_name(socket, &own, nullptr);
  // Sixteen bytes are too few for an IPv6 address, so the call fails before anything is sent.
  EXPECT_EQ(error_of(kvax_socket_bsd_send_to(socket, "v6", 2, 0, &own, 16)), KVAX_SOCKET_EINVAL);
  // The socket sends to its own address, so the datagram comes back to it and the source can be
  // checked.
  EXPECT_EQ(kvax_socket_bsd_send_to(socket, "v6", 2, 0, &own, sizeof own), 2);
  EXPECT_EQ(kvax_socket_bsd_recv_from(socket, bytes, sizeof bytes, 0, &source, nullptr), 2);
  EXPECT_STREQ(kvax_socket_bsd_inet_ntop(source.family, source.address, bytes, sizeof bytes),
               "::1");
}

TEST(Datagram, ReadsWaitAsTheirModeSays) {
  const KVAX_SOCKET socket = open_socket(KVAX_SOCKET_DGRAM);
  ASSERT_EQ(set_option(socket, KVAX_SOCKET_SO_RCVTIMEO, 30'000), 0);
  const uint64_t start = uptime_ms();
  EXPECT_EQ(read_error(socket), 35);
  EXPECT_EQ(uptime_ms() - start, 30'000U);
  make_non_blocking(socket);
  EXPECT_EQ(read_error(socket), 35);
  // The total has not grown since the first read, so the non-blocking one returned at once, in
  // spite of the receive timeout still set.
  EXPECT_EQ(uptime_ms() - start, 30'000U);
  EXPECT_EQ(set_option(socket, 0x0010, 1), -1);
}

TEST(Datagram, AWaitEndsWithItsSocketOrItsTask) {
  const KVAX_SOCKET socket = open_socket(KVAX_SOCKET_DGRAM);
  int error = 0;
  const auto read = [&] { error = read_error(socket); };
  Task doomed, reader;
  ASSERT_TRUE(doomed.create(above_test(), read));
  ASSERT_TRUE(reader.create(above_test(), read));
  // This reader ends inside its wait. The other must still be woken by the close that follows.
  doomed.terminate();
  EXPECT_EQ(kvax_socket_bsd_close(socket), 0);
  // If the new socket got the old handle, the reader that has not run yet could go on with a
  // socket that is not its own.
  EXPECT_NE(open_socket(KVAX_SOCKET_DGRAM), socket);
  sleep_ms(10);
  EXPECT_EQ(error, KVAX_SOCKET_EBADF);
  EXPECT_EQ(kvax_socket_errno(), 0) << "each task has its own error";
}

// A connection from cid 2 to a server on cid 1.
class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    bring_up(1);
    bring_up(2);
    // Bound to all addresses, so the client can reach it at the address of cid 1.
    ASSERT_EQ(bind_any(listener_), 0);
    ASSERT_EQ(kvax_socket_bsd_listen(listener_, 1), 0);
    ASSERT_EQ(kvax_socket_set_cid(client_, 2), 0);
    // A blocking connect before the accept, all in one task: the listener's queue completes the
    // connection, so this does not deadlock.
    ASSERT_EQ(connect_to(client_, ipv4(address_of(1), kPort)), 0);
    KVAX_SOCKET_ADDRESS_IN from;
    ASSERT_GT(server_ = kvax_socket_bsd_accept(listener_, &from, nullptr), 0);
    // Only the addresses are compared. The client's port was picked by the platform, and the 0
    // here is just a filler.
    EXPECT_EQ(from.address, ipv4(address_of(2), 0).address);
  }

  const KVAX_SOCKET listener_ = open_socket(KVAX_SOCKET_STREAM);
  const KVAX_SOCKET client_ = open_socket(KVAX_SOCKET_STREAM);
  KVAX_SOCKET server_ = KVAX_SOCKET_INVALID;
};

TEST_F(Stream, ABlockingSendDeliversEverything) {
  platform::host::set_clock_speed(1);
  std::string sent(8 << 20, '\0'), received;
  // The marks take the low byte of their position, so they run 0, 251, 246 and so on, and repeat
  // only after 256 steps, or 64,256 bytes. A lost or swapped piece of 16,384 bytes shows up.
  for (size_t i = 0; i < sent.size(); i += 251) sent[i] = static_cast<char>(i);
  const auto write = [&] {
    EXPECT_EQ(kvax_socket_bsd_send(client_, sent.data(), sent.size(), 0), 8 << 20);
    // The close ends the reading loop, which stops when a receive gives 0.
    kvax_socket_bsd_close(client_);
  };
  Task writer;
  ASSERT_TRUE(writer.create(above_test(), write));
  char piece[16384];
  for (int size; (size = kvax_socket_bsd_recv(server_, piece, sizeof piece, 0)) > 0;)
    received.append(piece, size);
  // A plain truth value, because a failed EXPECT_EQ would print megabytes of text.
  EXPECT_TRUE(received == sent);
}

TEST_F(Stream, SelectLeavesTheReadySockets) {
  KVAX_SOCKET_FD_SET set;
  // Fills the set afresh on every call, since select takes out the sockets that are not ready.
  const auto select = [&] {
    kvax_socket_fd_zero(&set);
    for (const KVAX_SOCKET socket : {listener_, client_, server_}) kvax_socket_fd_set(socket, &set);
    const KVAX_SOCKET_TIMEVAL timeout{2, 500'000};
    return kvax_socket_bsd_select(0, &set, nullptr, nullptr, &timeout);
  };
  const uint64_t start = uptime_ms();
  EXPECT_EQ(select(), 0);
  EXPECT_EQ(uptime_ms() - start, 2500U);

  kvax_socket_bsd_send(client_, "abc", 3, 0);
  EXPECT_EQ(select(), 1);
  EXPECT_EQ(kvax_socket_fd_isset(server_, &set), 1);
  EXPECT_EQ(kvax_socket_fd_isset(client_, &set), 0);
  // Select only looks: the three bytes are still waiting to be read.
  EXPECT_EQ(get_option(server_, KVAX_SOCKET_SO_RXDATA), 3);
  kvax_socket_bsd_close(client_);
  // The lambda still puts the closed client in the set, and one bad handle fails the whole call.
  EXPECT_EQ(select(), -1);
}

TEST_F(Stream, AResetIsAnErrorAndNoSignal) {
  // Lingering is on with zero seconds, so the close resets the connection instead of ending it in
  // order.
  const KVAX_SOCKET_LINGER at_once{1, 0};
  kvax_socket_bsd_set_sock_opt(client_, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_LINGER, &at_once,
                               sizeof at_once);
  kvax_socket_bsd_close(client_);
  EXPECT_EQ(read_error(server_), KVAX_SOCKET_ECONNRESET);
  // On a POSIX host, writing to a broken connection can raise a signal that kills the process.
  // Here it must come back as an error.
  EXPECT_EQ(error_of(kvax_socket_bsd_send(server_, "x", 1, 0)), KVAX_SOCKET_ESHUTDOWN);
}

TEST_F(Stream, ADroppedCallEndsTheReadsOnIt) {
  int error = 0;
  const auto read = [&] { error = read_error(client_); };
  Task reader;
  ASSERT_TRUE(reader.create(above_test(), read));
  control("data drop 2");
  sleep_ms(10);
  EXPECT_EQ(error, KVAX_SOCKET_ECONNABORTED);
  // The server's side is on cid 1, which stays up, so it sees a reset rather than an aborted call.
  EXPECT_EQ(read_error(server_), KVAX_SOCKET_ECONNRESET);
}

TEST_F(Stream, ARefusalIsReportedInBothModes) {
  // Port 6003, one above the listener's, where nothing accepts connections.
  const auto nobody = ipv4(address_of(1), kPort + 1);
  EXPECT_EQ(connect_to(open_socket(KVAX_SOCKET_STREAM), nobody), KVAX_SOCKET_ECONNREFUSED);

  const KVAX_SOCKET socket = open_socket(KVAX_SOCKET_STREAM);
  make_non_blocking(socket);
  EXPECT_EQ(connect_to(socket, nobody), KVAX_SOCKET_EINPROGRESS);
  KVAX_SOCKET_FD_SET set{1, {socket}};
  // The null timeout waits without limit. A refused connection makes the socket writable, and the
  // reason is then fetched as its pending error.
  EXPECT_EQ(kvax_socket_bsd_select(0, nullptr, &set, nullptr, nullptr), 1);
  EXPECT_EQ(get_option(socket, KVAX_SOCKET_SO_ERROR), KVAX_SOCKET_ECONNREFUSED);
}

}  // namespace
}  // namespace kvax::testing
