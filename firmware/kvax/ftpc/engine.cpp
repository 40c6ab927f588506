// The FTP exchanges. Replies and data come from the network: every length is checked against
// the room that it goes into, and a transfer counts as done only when the server confirmed it or
// every expected byte has arrived.

#include "kvax/ftpc/engine.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "kvax/fs.h"
#include "kvax/os/task.h"
#include "kvax/os/timer.h"
#include "kvax/trace/trace.h"

KVAX_TRACE_SOURCE("kvax_ftpc_utility", KVAX_TRACE_MODULE_FTPC);

#define FTPC_LOG(format, ...) KVAX_TRACE_LOG("Ftpc_Log: " format, ##__VA_ARGS__)
#define FTPC_ERR(format, ...) KVAX_TRACE_ERROR("Ftpc_Err: " format, ##__VA_ARGS__)
#define FTPC_DEBUG(format, ...) KVAX_TRACE_DEBUG("Ftpc_Debug: " format, ##__VA_ARGS__)

namespace kvax::ftpc {
namespace {

constexpr size_t kLineEnd = 2;  // CR LF
// What fits after "RETR " and the like with the line end.
constexpr size_t kMaxCommandWithPath = 1021;
constexpr uint32_t kMemoryPassLimit = 5;
constexpr uint32_t kUploadPauseMs = 500;
constexpr uint16_t kMaxEventLength = UINT16_MAX;
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kUsPerMs = 1000;

constexpr const char* kCommandWords[] = {nullptr, "NLST", "LIST", "RETR", "STOR"};

bool is_data(const Connection& connection) { return connection.direction != Direction::kControl; }

Connection& control_of(Connection& connection) {
  return connection.control ? *connection.control : connection;
}

void set_reply(Connection& control, const char* text) {
  std::snprintf(control.reply, sizeof control.reply, "%s", text);
}

uint32_t timeout_ms(const KVAX_SOCKET_TIMEVAL& time) {
  return time.seconds * kMsPerSecond + time.microseconds / kUsPerMs;
}

// Readiness of a data connection. False stops the transfer, also once it has been idle too long.
// Without an idle call the socket's own time-outs bound each wait.
bool wait_ready(Connection& connection) {
  if (!is_data(connection) || !connection.idle) return true;
  for (;;) {
    KVAX_SOCKET_FD_SET set;
    kvax_socket_fd_zero(&set);
    kvax_socket_fd_set(connection.socket, &set);
    KVAX_SOCKET_TIMEVAL timeout = connection.idle_time;
    const bool reading = connection.direction == Direction::kRead;
    const int32_t ready = kvax_socket_bsd_select(0, reading ? &set : nullptr,
                                                 reading ? nullptr : &set, nullptr, &timeout);
    if (ready > 0) {
      connection.idle_ms = 0;
      return true;
    }
    if (ready < 0) {
      std::snprintf(control_of(connection).reply, kReplySize, "socket error %d\n",
                    static_cast<int>(kvax_socket_errno()));
      connection.failed = true;
      return false;
    }
    connection.idle_ms += timeout_ms(connection.idle_time);
    if (connection.idle_ms >= kDataIdleLimitMs) {
      std::snprintf(control_of(connection).reply, kReplySize, "data connection idle for %u s\n",
                    static_cast<unsigned>(connection.idle_ms / kMsPerSecond));
      FTPC_ERR("%s", control_of(connection).reply);
      connection.failed = true;
      return false;
    }
    if (connection.idle(&connection, connection.transferred, connection.idle_argument) == 0) {
      return false;
    }
  }
}

// A control connection waits for its reply until the reply's deadline, whatever the server sends
// meanwhile: a greeting of endless lines is as late as none.
bool wait_reply(Connection& control) {
  if (is_data(control)) return true;
  const uint64_t now = uptime_ms();
  const uint64_t left = control.reply_deadline_ms > now ? control.reply_deadline_ms - now : 0;
  KVAX_SOCKET_FD_SET set;
  kvax_socket_fd_zero(&set);
  kvax_socket_fd_set(control.socket, &set);
  KVAX_SOCKET_TIMEVAL timeout{static_cast<int32_t>(left / kMsPerSecond),
                              static_cast<int32_t>(left % kMsPerSecond * kUsPerMs)};
  const int32_t ready = left > 0 ? kvax_socket_bsd_select(0, &set, nullptr, nullptr, &timeout) : 0;
  if (ready > 0) return true;
  if (ready == 0) {
    std::snprintf(control.reply, kReplySize, "no whole reply within %u s\n",
                  static_cast<unsigned>(kReplyLimitMs / kMsPerSecond));
  } else {
    std::snprintf(control.reply, kReplySize, "socket error %d\n",
                  static_cast<int>(kvax_socket_errno()));
  }
  FTPC_ERR("%s", control.reply);
  return false;
}

// One receive into the free end of the buffer: its count, 0 at the end, -1 on a failure or stop.
int32_t fill(Connection& connection) {
  if (connection.get == connection.put) connection.get = connection.put = 0;
  if (!wait_ready(connection) || !wait_reply(connection)) return -1;
  const int32_t count = net_read(connection.socket, connection.buffer.data() + connection.put,
                                 connection.buffer.size() - connection.put);
  if (count < 0) {
    FTPC_ERR("net_read %d", static_cast<int>(kvax_socket_errno()));
    connection.failed = true;
    return -1;
  }
  if (count == 0) connection.ended = true;
  connection.put += static_cast<size_t>(count);
  return count;
}

// One line into `out`, up to and including LF, CR LF becoming LF; when `out` fills first, the
// part that fits. Gives the bytes in `out` and adds the bytes taken from the wire to `wire`;
// -1 when the stream ended or failed before any byte.
int32_t read_line(Connection& connection, std::span<char> out, uint32_t& wire) {
  const size_t room = out.size() - 1;
  size_t count = 0;
  for (;;) {
    while (connection.get < connection.put && count < room) {
      const char byte = static_cast<char>(connection.buffer[connection.get++]);
      ++wire;
      out[count++] = byte;
      if (byte != '\n') continue;
      if (count >= kLineEnd && out[count - kLineEnd] == '\r') out[--count - 1] = '\n';
      out[count] = '\0';
      return static_cast<int32_t>(count);
    }
    if (count == room) {
      // A CR at the edge may start a line end that the next read turns into LF.
      if (count > 1 && out[count - 1] == '\r') {
        --count;
        --connection.get;
        --wire;
      }
      out[count] = '\0';
      return static_cast<int32_t>(count);
    }
    if (connection.ended || fill(connection) <= 0) {
      out[count] = '\0';
      return count > 0 ? static_cast<int32_t>(count) : -1;
    }
  }
}

// A reply line into the reply text. The tail of a line too long for it is dropped, so that it
// cannot pass for the next reply.
bool read_reply_line(Connection& control) {
  uint32_t wire = 0;
  const int32_t count = read_line(control, control.reply, wire);
  if (count < 0) return false;
  for (bool whole = count > 0 && control.reply[count - 1] == '\n'; !whole;) {
    char tail[kReplySize];
    const int32_t more = read_line(control, tail, wire);
    if (more < 0) return false;
    whole = more > 0 && tail[more - 1] == '\n';
  }
  FTPC_LOG("%s", control.reply);
  return true;
}

// The counts of the idle call; false when it says stop.
bool account(Connection& connection, uint32_t wire) {
  connection.transferred += wire;
  if (!connection.idle || connection.interval == 0) return true;
  connection.since_call += wire;
  if (connection.since_call <= connection.interval) return true;
  connection.since_call = 0;
  return connection.idle(&connection, connection.transferred, connection.idle_argument) != 0;
}

// The buffered ASCII output of an upload, whole; false on a failure.
bool flush_output(Connection& data) {
  if (data.put == 0) return true;
  if (!wait_ready(data)) return false;
  const size_t length = std::exchange(data.put, 0);
  return ftpc_net_write(data.socket, data.buffer.data(), length) == static_cast<int32_t>(length);
}

bool put_ascii_byte(Connection& data, char byte) {
  if (data.put == data.buffer.size() && !flush_output(data)) return false;
  data.buffer[data.put++] = static_cast<uint8_t>(byte);
  return true;
}

int32_t write_ascii(Connection& data, std::string_view text) {
  for (const char byte : text) {
    if (byte == '\n' && !data.last_was_cr && !put_ascii_byte(data, '\r')) return -1;
    if (!put_ascii_byte(data, byte)) return -1;
    data.last_was_cr = byte == '\r';
  }
  return static_cast<int32_t>(text.size());
}

// The data connection goes to the server of the control connection, whatever host the passive
// reply names: a server that named another one would have the client fetch that host's bytes.
std::optional<KVAX_SOCKET_ADDRESS_IN> data_address(const PassiveAddress& passive,
                                                   const Connection& control) {
  KVAX_SOCKET_ADDRESS_IN peer{};
  int32_t length = sizeof peer;
  if (kvax_socket_bsd_get_peer_name(control.socket, &peer, &length) < 0 ||
      peer.family != KVAX_SOCKET_AF_INET) {
    FTPC_ERR("kvax_socket_bsd_get_peer_name");
    return std::nullopt;
  }
  if (std::memcmp(&peer.address, passive.host.data(), passive.host.size()) != 0) {
    FTPC_LOG("PASV names %u.%u.%u.%u: the data connection goes to the server",
             static_cast<unsigned>(passive.host[0]), static_cast<unsigned>(passive.host[1]),
             static_cast<unsigned>(passive.host[2]), static_cast<unsigned>(passive.host[3]));
  }
  peer.port = kvax_socket_htons(passive.port);
  return peer;
}

}  // namespace

bool bound_waits(KVAX_SOCKET socket, uint32_t limit_ms) {
  const auto limit = static_cast<int32_t>(limit_ms);
  for (const int32_t option : {KVAX_SOCKET_SO_SNDTIMEO, KVAX_SOCKET_SO_RCVTIMEO}) {
    if (kvax_socket_bsd_set_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, option, &limit, sizeof limit) <
        0) {
      return false;
    }
  }
  return true;
}

namespace {

bool set_blocking(KVAX_SOCKET socket, bool blocking) {
  const int32_t non_blocking = blocking ? 0 : 1;
  return kvax_socket_set_flag_opt(socket, KVAX_SOCKET_FIONBIO, &non_blocking) >= 0;
}

void explain(char* reply, const char* format, int value) {
  char text[kReplySize];
  std::snprintf(text, sizeof text, format, value);
  FTPC_ERR("%s", text);
  if (reply) std::snprintf(reply, kReplySize, "%s", text);
}

// Waits for a connect under way until the deadline: whether it ended in a connection.
bool finish_connect(KVAX_SOCKET socket, uint64_t deadline_ms, char* reply) {
  for (uint64_t now; (now = uptime_ms()) < deadline_ms;) {
    const uint64_t left = deadline_ms - now;
    KVAX_SOCKET_FD_SET writable;
    KVAX_SOCKET_FD_SET failed;
    kvax_socket_fd_zero(&writable);
    kvax_socket_fd_zero(&failed);
    kvax_socket_fd_set(socket, &writable);
    kvax_socket_fd_set(socket, &failed);
    KVAX_SOCKET_TIMEVAL timeout{static_cast<int32_t>(left / kMsPerSecond),
                                static_cast<int32_t>(left % kMsPerSecond * kUsPerMs)};
    const int32_t ready = kvax_socket_bsd_select(0, nullptr, &writable, &failed, &timeout);
    if (ready < 0) {
      explain(reply, "socket error %d\n", static_cast<int>(kvax_socket_errno()));
      return false;
    }
    if (ready == 0) continue;
    int32_t error = KVAX_SOCKET_EUNKNOWN;
    int32_t length = sizeof error;
    if (kvax_socket_bsd_get_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_ERROR, &error,
                                     &length) < 0 ||
        error != KVAX_SOCKET_NO_ERROR) {
      explain(reply, "connection failed: socket error %d\n", static_cast<int>(error));
      return false;
    }
    return true;
  }
  explain(reply, "no connection within %d s\n", static_cast<int>(kConnectLimitMs / kMsPerSecond));
  return false;
}

}  // namespace

bool connect_within_limit(KVAX_SOCKET socket, const KVAX_SOCKET_ADDRESS_IN& peer, char* reply) {
  const uint64_t deadline_ms = uptime_ms() + kConnectLimitMs;
  if (!set_blocking(socket, false)) return false;
  bool connected = kvax_socket_bsd_connect(socket, &peer, sizeof peer) == 0;
  if (!connected && kvax_socket_errno() == KVAX_SOCKET_EINPROGRESS) {
    connected = finish_connect(socket, deadline_ms, reply);
  } else if (!connected) {
    explain(reply, "connection failed: socket error %d\n", static_cast<int>(kvax_socket_errno()));
  }
  return set_blocking(socket, true) && connected;
}

namespace {

KVAX_SOCKET connect_data_socket(const PassiveAddress& passive, Connection& control) {
  const auto address = data_address(passive, control);
  if (!address) return KVAX_SOCKET_INVALID;
  const KVAX_SOCKET socket = ftpc_socket_bsd_socket_global_cid(control.cid);
  if (socket < 0) return KVAX_SOCKET_INVALID;
  const int32_t reuse = 1;
  if (kvax_socket_bsd_set_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_REUSEADDR, &reuse,
                                   sizeof reuse) < 0 ||
      !bound_waits(socket, kDataIdleLimitMs)) {
    FTPC_ERR("kvax_socket_bsd_set_sock_opt");
  } else if (!connect_within_limit(socket, *address, control.reply)) {
    FTPC_ERR("kvax_socket_bsd_connect");
  } else {
    return socket;
  }
  kvax_socket_bsd_close(socket);
  return KVAX_SOCKET_INVALID;
}

// Passive mode: the server names the address that the data connection goes to.
Connection* open_data_connection(Connection& control, Direction direction, char representation) {
  if (direction != Direction::kRead && direction != Direction::kWrite) {
    std::snprintf(control.reply, kReplySize, "Invalid direction %d\n", static_cast<int>(direction));
    return nullptr;
  }
  if (representation != kAscii && representation != kImage) {
    std::snprintf(control.reply, kReplySize, "Invalid mode %c\n", representation);
    return nullptr;
  }
  if (FtpSendCmd("PASV", '2', control) != 1) return nullptr;
  const auto passive = parse_passive(control.reply);
  if (!passive) return nullptr;
  const KVAX_SOCKET socket = connect_data_socket(*passive, control);
  if (socket < 0) return nullptr;

  auto data = try_make_unique<Connection>();
  if (!data || (representation == kAscii && !data->buffer.allocate(kBufferSize))) {
    FTPC_ERR("%s", data ? "kvax_os_malloc" : "kvax_os_calloc");
    kvax_socket_bsd_close(socket);
    return nullptr;
  }
  data->socket = socket;
  data->direction = direction;
  data->control = &control;
  data->idle_time = control.idle_time;
  data->idle_argument = control.idle_argument;
  data->interval = control.interval;
  data->cid = control.cid;
  const bool has_idle_time = control.idle_time.seconds != 0 || control.idle_time.microseconds != 0;
  if (has_idle_time || control.interval != 0) data->idle = control.idle;
  control.data = data.release();
  return control.data;
}

bool send_type(Connection& control, char representation) {
  char line[kCommandSize];
  std::snprintf(line, sizeof line, "TYPE %c", representation);
  return FtpSendCmd(line, '2', control) == 1;
}

bool send_restart(Connection& control, uint32_t offset) {
  char line[kCommandSize];
  std::snprintf(line, sizeof line, "REST %u", static_cast<unsigned>(offset));
  return FtpSendCmd(line, '3', control) == 1;
}

// For a data connection that never carried a transfer: no completion reply will come.
void discard_data_connection(Connection& control) {
  UniquePtr<Connection> data(std::exchange(control.data, nullptr));
  if (data) kvax_socket_bsd_close(data->socket);
}

Direction direction_of(TransferType type) {
  return type == TransferType::kStore ? Direction::kWrite : Direction::kRead;
}

// ---- Files

struct LocalFile {
  KVAX_FS_FILE* stream = nullptr;  // Null: the data is only counted.
  const char* path = nullptr;
};

bool open_local(LocalFile& file, const char* path, const Transfer& transfer) {
  Connection& control = *transfer.control;
  const bool store = transfer.type == TransferType::kStore;
  if (!path) {
    set_reply(control, store ? "stdin unsupported\r\n" : "using stdout\r\n");
    return !store;
  }
  char mode[3] = {store ? 'r' : 'w', transfer.representation == kImage ? 'b' : '\0', '\0'};
  file.stream = kvax_fs_fopen(path, mode);
  file.path = path;
  if (!file.stream) {
    std::snprintf(control.reply, kReplySize, "cannot open %s: error %d\r\n", path,
                  static_cast<int>(kvax_fs_get_errno_value()));
    return false;
  }
  return true;
}

bool close_local(LocalFile& file) {
  if (!file.stream) return true;
  const bool flushed = kvax_fs_fflush(file.stream) == 0;
  return kvax_fs_fclose(std::exchange(file.stream, nullptr)) == 0 && flushed;
}

bool store_file(LocalFile& file, Connection& data, Buffer& piece) {
  for (;;) {
    const size_t count = kvax_fs_fread(piece.data(), 1, piece.size(), file.stream);
    if (count == 0) return kvax_fs_feof(file.stream) != 0;
    if (ftpc_write(piece.data(), count, data) != static_cast<int32_t>(count)) return false;
  }
}

// ---- Restarts

// Where a download stands after each pass, and whether another pass may help.
class Download {
 public:
  Download(uint32_t expected, uint32_t pass_limit) : expected_(expected), pass_limit_(pass_limit) {}

  // Takes the pass that has just ended on the connection, and closes it.
  void end_pass(Connection*& data) {
    ++passes_;
    const uint32_t before = received_;
    received_ += data->transferred;
    const bool clean = !data->failed;
    Connection& control = *data->control;
    confirmed_ = ftpc_close(std::exchange(data, nullptr)) == 1 && clean;
    // A server that reports the transfer failed is believed, however many bytes came.
    refused_ = control.reply[0] == '4' || control.reply[0] == '5';
    progressed_ = received_ > before;
  }

  bool complete() const {
    return !refused_ && (expected_ == 0 ? confirmed_ : received_ >= expected_);
  }
  // A pass that brought nothing would only repeat itself.
  bool worth_restart() const {
    return expected_ != 0 && received_ < expected_ && progressed_ && passes_ < pass_limit_;
  }
  uint32_t received() const { return received_; }
  // Whether the pass under way has brought more than the size: a server that ignored the restart
  // and sent the file from its start again, or one whose file is not what its size said.
  bool overflows(const Connection& data) const {
    if (expected_ == 0 || uint64_t{received_} + data.transferred <= expected_) return false;
    set_reply(*data.control, "more bytes than the size\n");
    FTPC_ERR("more than the %u bytes of the size", static_cast<unsigned>(expected_));
    return true;
  }

 private:
  uint32_t expected_;
  uint32_t pass_limit_;
  uint32_t passes_ = 0;
  uint32_t received_ = 0;
  bool confirmed_ = false;
  bool refused_ = false;
  bool progressed_ = false;
};

// One pass of a download into the file; false when writing the file failed or more bytes came
// than the size.
bool receive_into_file(LocalFile& file, Connection& data, Buffer& piece, const Download& state) {
  for (int32_t count; (count = ftpc_read(piece.data(), piece.size(), data)) > 0;) {
    FTPC_DEBUG("Received: %d", static_cast<int>(count));
    if (state.overflows(data)) return false;
    if (file.stream &&
        kvax_fs_fwrite(piece.data(), 1, count, file.stream) != static_cast<size_t>(count)) {
      FTPC_ERR("info->path write");
      return false;
    }
  }
  return true;
}

// Runs passes until the download is complete or cannot go on; `pass` reads one.
template <typename Pass>
bool download(Download& state, Connection*& data, const char* remote_path, const Transfer& transfer,
              Pass pass) {
  for (;;) {
    if (!pass(*data)) {
      ftpc_close(std::exchange(data, nullptr));
      return false;
    }
    state.end_pass(data);
    if (!state.worth_restart()) return state.complete();
    FTPC_LOG("Restart transfer from offset %u", static_cast<unsigned>(state.received()));
    if (ftpc_access(remote_path, transfer.type, transfer.representation, *transfer.control, &data,
                    state.received()) != 1) {
      FTPC_ERR("ftpc_access error");
      return false;
    }
  }
}

constexpr uint32_t kUnlimitedPasses = UINT32_MAX;

}  // namespace

UniquePtr<Connection> make_control_connection(KVAX_SOCKET socket, uint8_t cid) {
  auto control = try_make_unique<Connection>();
  if (!control || !control->buffer.allocate(kBufferSize)) return nullptr;
  control->socket = socket;
  control->cid = cid;
  return control;
}

int32_t FtpSendCmd(const char* command, char expected, Connection& control) {
  if (is_data(control)) return 0;
  const std::string_view text(command);
  if (text.size() + kLineEnd + 1 > kCommandSize || !is_command_safe(text)) return 0;
  char line[kCommandSize];
  const int length = std::snprintf(line, sizeof line, "%s\r\n", command);
  // A password never reaches the trace.
  const bool secret = text.starts_with("PASS");
  FTPC_DEBUG("FtpSendCmd %s", secret ? "PASS" : command);
  if (ftpc_net_write(control.socket, line, static_cast<size_t>(length)) <= 0) {
    FTPC_ERR("ftpc_net_write");
    set_reply(control, "not connected\n");
    return 0;
  }
  return ftpc_read_resp(expected, control);
}

int32_t ftpc_read_resp(char expected, Connection& connection) {
  connection.reply_deadline_ms = uptime_ms() + kReplyLimitMs;
  if (!read_reply_line(connection)) return 0;
  if (const auto prefix = closing_prefix(connection.reply)) {
    do {
      if (!read_reply_line(connection)) return 0;
    } while (!closes(connection.reply, *prefix));
  }
  return connection.reply[0] == expected ? 1 : 0;
}

int32_t ftpc_access(const char* path, TransferType type, char representation, Connection& control,
                    Connection** data, uint32_t restart_offset) {
  const bool is_file = type == TransferType::kRetrieve || type == TransferType::kStore;
  if (is_file && !path) {
    set_reply(control, "Missing path argument for file transfer\n");
    return 0;
  }
  const auto index = static_cast<size_t>(type);
  if (index == 0 || index >= std::size(kCommandWords)) {
    std::snprintf(control.reply, kReplySize, "Invalid open type %d\n", static_cast<int>(type));
    return 0;
  }
  if (!send_type(control, representation)) return 0;

  char command[kCommandSize];
  const int length =
      path ? std::snprintf(command, sizeof command, "%s %s", kCommandWords[index], path)
           : std::snprintf(command, sizeof command, "%s", kCommandWords[index]);
  if (length < 0 || static_cast<size_t>(length) > kMaxCommandWithPath) return 0;

  FTPC_DEBUG("Open data port...\r\n");
  Connection* opened = open_data_connection(control, direction_of(type), representation);
  if (!opened) return 0;
  const bool restarted = type != TransferType::kRetrieve || restart_offset == 0 ||
                         send_restart(control, restart_offset);
  if (!restarted || FtpSendCmd(command, '1', control) != 1) {
    discard_data_connection(control);
    return 0;
  }
  *data = opened;
  return 1;
}

int32_t ftpc_read(void* buffer, size_t size, Connection& data) {
  // An ASCII line needs room for its terminating NUL as well.
  constexpr size_t kLeastLineRoom = 2;
  const bool ascii = !data.buffer.empty();
  if (data.direction != Direction::kRead || size < (ascii ? kLeastLineRoom : 1)) return 0;
  uint32_t wire = 0;
  int32_t count;
  if (ascii) {
    count = read_line(data, {static_cast<char*>(buffer), size}, wire);
  } else {
    if (!wait_ready(data)) return 0;
    count = net_read(data.socket, buffer, size);
    if (count < 0) {
      FTPC_ERR("net_read %d", static_cast<int>(kvax_socket_errno()));
      data.failed = true;
    }
    if (count == 0) data.ended = true;
    wire = count > 0 ? static_cast<uint32_t>(count) : 0;
  }
  if (count <= 0) return 0;
  return account(data, wire) ? count : 0;
}

int32_t ftpc_write(const void* buffer, size_t length, Connection& data) {
  if (data.direction != Direction::kWrite) return 0;
  int32_t count;
  if (!data.buffer.empty()) {
    count = write_ascii(data, {static_cast<const char*>(buffer), length});
  } else {
    count = wait_ready(data) ? ftpc_net_write(data.socket, buffer, length) : -1;
  }
  if (count <= 0) {
    data.failed = true;
    return 0;
  }
  account(data, static_cast<uint32_t>(count));
  return count;
}

int32_t ftpc_close(Connection* connection) {
  if (!connection) return 0;
  UniquePtr<Connection> record(connection);
  if (!is_data(*connection)) {
    if (connection->data) {
      UniquePtr<Connection> data(std::exchange(connection->data, nullptr));
      kvax_socket_bsd_close(data->socket);
    }
    kvax_socket_bsd_close(connection->socket);
    return 1;
  }
  const bool flushed = connection->direction != Direction::kWrite || connection->buffer.empty() ||
                       flush_output(*connection);
  kvax_socket_bsd_close(connection->socket);
  Connection& control = *connection->control;
  control.data = nullptr;
  record.reset();
  if (control.reply[0] == '4' || control.reply[0] == '5') return 0;
  return ftpc_read_resp('2', control) == 1 && flushed ? 1 : 0;
}

int32_t ftpc_xfer_file(const char* local_path, uint32_t expected_size, const char* remote_path,
                       const Transfer& transfer) {
  LocalFile file;
  if (!open_local(file, local_path, transfer)) return 0;
  const bool store = transfer.type == TransferType::kStore;
  Connection* data = nullptr;
  if (ftpc_access(remote_path, transfer.type, transfer.representation, *transfer.control, &data,
                  0) != 1) {
    close_local(file);
    if (local_path && transfer.type == TransferType::kRetrieve) kvax_fs_remove(local_path);
    return 0;
  }
  Buffer piece;
  if (!piece.allocate(kBufferSize)) {
    ftpc_close(data);
    close_local(file);
    return 0;
  }
  bool done;
  if (store) {
    done = store_file(file, *data, piece);
    done = ftpc_close(data) == 1 && done;
  } else {
    Download state(expected_size, kUnlimitedPasses);
    done = download(state, data, remote_path, transfer,
                    [&](Connection& pass) { return receive_into_file(file, pass, piece, state); });
  }
  return close_local(file) && done ? 1 : 0;
}

int32_t ftpc_xfer_mem(KVAX_FTPC_XFER_INFO& info, const char* remote_path,
                      const Transfer& transfer) {
  Connection& control = *transfer.control;
  const bool store = transfer.type == TransferType::kStore;
  if (!store && transfer.type != TransferType::kRetrieve) {
    set_reply(control, "type error\n");
    return 0;
  }
  if (transfer.representation != kImage && transfer.representation != kAscii) {
    set_reply(control, "mode error\n");
    return 0;
  }
  Connection* data = nullptr;
  if (ftpc_access(remote_path, transfer.type, transfer.representation, control, &data, 0) != 1) {
    FTPC_ERR("ftpc_access error");
    return 0;
  }
  const auto event = [&](uint32_t id, uint32_t length, void* buffer) {
    if (transfer.callback)
      transfer.callback(transfer.client, id, length, buffer, transfer.user_context);
  };
  if (store) {
    event(KVAX_FTPC_TX_START_EVT, 0, nullptr);
    while (info.mem.size != 0) {
      const int32_t count = ftpc_write(info.mem.buffer, info.mem.size, *data);
      if (count != static_cast<int32_t>(info.mem.size)) {
        FTPC_ERR("ftpc_write error");
        ftpc_close(data);
        return 0;
      }
      event(KVAX_FTPC_TX_EVT, static_cast<uint32_t>(count), info.mem.buffer);
      sleep_ms(kUploadPauseMs);
    }
    event(KVAX_FTPC_TX_END_EVT, 0, nullptr);
    return ftpc_close(data);
  }
  event(KVAX_FTPC_RX_START_EVT, 0, nullptr);
  const size_t piece = std::min<size_t>(info.mem.size, kMaxEventLength);
  Download state(info.mem.expected_size, kMemoryPassLimit);
  const bool done =
      piece > 0 && download(state, data, remote_path, transfer, [&](Connection& pass) {
        for (int32_t count; (count = ftpc_read(info.mem.buffer, piece, pass)) > 0;) {
          if (state.overflows(pass)) return false;
          event(KVAX_FTPC_RX_EVT, static_cast<uint32_t>(count), info.mem.buffer);
        }
        return true;
      });
  if (data) ftpc_close(data);
  event(KVAX_FTPC_RX_END_EVT, 0, nullptr);
  return done ? 1 : 0;
}

KVAX_SOCKET ftpc_socket_bsd_socket_global_cid(uint8_t cid) {
  const KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
  if (socket < 0) return KVAX_SOCKET_INVALID;
  if (kvax_socket_set_cid(socket, cid) < 0) {
    kvax_socket_bsd_close(socket);
    return KVAX_SOCKET_INVALID;
  }
  return socket;
}

int32_t net_read(KVAX_SOCKET socket, void* buffer, size_t size) {
  return kvax_socket_bsd_recv(socket, buffer, static_cast<int32_t>(size), 0);
}

int32_t ftpc_net_write(KVAX_SOCKET socket, const void* buffer, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t sent = 0;
  while (sent < length) {
    const int32_t count =
        kvax_socket_bsd_send(socket, bytes + sent, static_cast<int32_t>(length - sent), 0);
    if (count <= 0) return -1;
    sent += static_cast<size_t>(count);
  }
  return static_cast<int32_t>(sent);
}

}  // namespace kvax::ftpc
