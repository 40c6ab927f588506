// FTP clients: the handles, the control connection and the commands that need no data connection.

#include "kvax/ftpc/ftpc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kvax/ftpc/engine.h"
#include "kvax/list/handle_table.h"
#include "kvax/trace/trace.h"
#include "platform/power.h"

KVAX_TRACE_SOURCE("kvax_ftpc", KVAX_TRACE_MODULE_FTPC);

#define FTPC_LOG(format, ...) KVAX_TRACE_LOG("Ftpc_Log: " format, ##__VA_ARGS__)
#define FTPC_ERR(format, ...) KVAX_TRACE_ERROR("Ftpc_Err: " format, ##__VA_ARGS__)
#define FTPC_FATAL(format, ...) KVAX_TRACE_FATAL("Ftpc_Fatal: " format, ##__VA_ARGS__)

using namespace kvax::ftpc;

struct KVAX_FTPC_HANDLE {
  KVAX_IND_CALLBACK callback;
  void* user_context;
  Connection* control = nullptr;
  uint8_t cid = kDefaultCid;
  uint8_t connected = 0;

  static constexpr uint8_t kDefaultCid = 1;

  ~KVAX_FTPC_HANDLE() {
    if (control) ftpc_close(control);
  }
};

namespace {

namespace power = platform::power;

constexpr int32_t kSuccess = 1;
constexpr int32_t kFailed = 0;
constexpr int32_t kBadArgument = -1;

constexpr uint16_t kDefaultPort = 21;
constexpr size_t kHostBufferSize = 1024;
constexpr size_t kMaxCredential = 57;
constexpr size_t kMaxPath = 1017;
constexpr size_t kMaxFolderPath = 1018;
constexpr uint32_t kLatencyVote = 1;
constexpr uint32_t kIdleCallBytes = 4096;
constexpr KVAX_SOCKET_TIMEVAL kIdleTime{1, 0};

constinit kvax::HandleTable<KVAX_FTPC_HANDLE> clients;
power::Client* latency_vote = nullptr;

void vote_for_latency(uint32_t value) {
  if (!latency_vote) {
    latency_vote = power::create_client(power::kCpuLatency, "FTPC_client", power::kRequiredClient);
  }
  if (latency_vote) power::issue_required_request(latency_vote, value);
}

// -1 for a handle that is not a client, 0 for one that is not connected, else 1.
int32_t check(const KVAX_FTPC_HANDLE* handle, bool needs_connection = true) {
  if (!handle || !clients.contains(handle)) {
    FTPC_ERR("Wrong handle");
    return kBadArgument;
  }
  if (needs_connection && !handle->connected) {
    FTPC_ERR("Socket not connected");
    return kFailed;
  }
  return kSuccess;
}

// A text that goes into a command line: CR or LF in it would add commands of its own.
bool is_argument(const char* text, size_t max_length) {
  return text && std::strlen(text) <= max_length && is_command_safe(text);
}

int32_t send(KVAX_FTPC_HANDLE* handle, char expected, const char* word, const char* argument,
             const char* failure = "bad answer") {
  char line[kCommandSize];
  if (argument) {
    std::snprintf(line, sizeof line, "%s %s", word, argument);
  } else {
    std::snprintf(line, sizeof line, "%s", word);
  }
  if (FtpSendCmd(line, expected, *handle->control) == 1) return kSuccess;
  FTPC_ERR("%s", failure);
  return kFailed;
}

// A command with a path argument: -1 for a path that cannot be sent.
int32_t send_with_path(KVAX_FTPC_HANDLE* handle, const char* word, const char* path,
                       size_t max_length, const char* failure = "bad answer") {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  if (!is_argument(path, max_length)) {
    FTPC_ERR("%s", path ? "Path too long" : "path is null pointer");
    return kBadArgument;
  }
  return send(handle, '2', word, path, failure);
}

const char* resolver_reason(int32_t code) {
  constexpr const char* kReasons[] = {"no error", "Unknown host", "Hostname lookup failure",
                                      "Unknown server error", "No address associated with name"};
  return code >= 0 && static_cast<size_t>(code) < std::size(kReasons) ? kReasons[code]
                                                                      : "unknown error";
}

struct HostAndPort {
  char name[kHostBufferSize];
  uint16_t port = kDefaultPort;
};

bool split_host(const char* host, HostAndPort& out) {
  if (std::snprintf(out.name, sizeof out.name, "%s", host) >= static_cast<int>(sizeof out.name)) {
    return false;
  }
  char* colon = std::strchr(out.name, ':');
  if (!colon) return true;
  *colon = '\0';
  const char* port = colon + 1;
  if (*port >= '0' && *port <= '9')
    out.port = static_cast<uint16_t>(std::strtoul(port, nullptr, 10));
  return true;
}

bool resolve(const char* name, uint8_t cid, KVAX_SOCKET_ADDRESS_IN& address) {
  KVAX_SOCKET_HOSTENT entry{};
  KVAX_SOCKET_HOSTENT* result = nullptr;
  char buffer[kHostBufferSize];
  int32_t error = 0;
  if (kvax_socket_bsd_get_host_by_name_2_r_cid(name, KVAX_SOCKET_AF_INET, &entry, buffer,
                                               sizeof buffer, &result, &error, cid) != 0 ||
      !result || !result->addresses || !result->addresses[0]) {
    FTPC_ERR("Get Host By Name %s", resolver_reason(error));
    return false;
  }
  address.family = KVAX_SOCKET_AF_INET;
  std::memcpy(&address.address, result->addresses[0], sizeof address.address);
  return true;
}

KVAX_SOCKET connect_control(const KVAX_SOCKET_ADDRESS_IN& server, uint8_t cid) {
  const KVAX_SOCKET socket = ftpc_socket_bsd_socket_global_cid(cid);
  if (socket < 0) return KVAX_SOCKET_INVALID;
  const int32_t reuse = 1;
  if (kvax_socket_bsd_set_sock_opt(socket, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_REUSEADDR, &reuse,
                                   sizeof reuse) < 0 ||
      !bound_waits(socket, kReplyLimitMs)) {
    FTPC_ERR("Impossible to connect: Socket Error - kvax_socket_bsd_set_sock_opt");
  } else if (!connect_within_limit(socket, server, nullptr)) {
    FTPC_ERR("Impossible to connect: Socket Error - kvax_socket_bsd_connect");
  } else {
    return socket;
  }
  kvax_socket_bsd_close(socket);
  return KVAX_SOCKET_INVALID;
}

int32_t ftpc_idle_cb(Connection*, uint32_t transferred, void*) {
  KVAX_TRACE_DEBUG("Ftpc_Debug: ftpc_idle_cb transfered: %u", static_cast<unsigned>(transferred));
  return 1;
}

Transfer transfer_of(KVAX_FTPC_HANDLE* handle, TransferType type, char representation) {
  return {handle, handle->control, handle->callback, handle->user_context, type, representation};
}

// -1 for a description that cannot be carried out.
int32_t run_transfer(KVAX_FTPC_HANDLE* handle, KVAX_FTPC_XFER_INFO* info, const char* path,
                     TransferType type, char representation) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  const bool memory_allowed = type == TransferType::kRetrieve;
  if (!info || (info->kind != KVAX_FTPC_XFER_FILE &&
                (info->kind != KVAX_FTPC_XFER_MEM || !memory_allowed))) {
    FTPC_ERR("bad xfer type");
    return kBadArgument;
  }
  if ((path && !is_argument(path, kMaxPath)) ||
      (info->kind == KVAX_FTPC_XFER_MEM && !info->mem.buffer && info->mem.size != 0)) {
    FTPC_ERR("Bad argument");
    return kBadArgument;
  }
  const Transfer transfer = transfer_of(handle, type, representation);
  const int32_t done =
      info->kind == KVAX_FTPC_XFER_FILE
          ? ftpc_xfer_file(info->file.path, info->file.expected_size, path, transfer)
          : ftpc_xfer_mem(*info, path, transfer);
  if (done != 1) FTPC_ERR("bad answer");
  return done == 1 ? kSuccess : kFailed;
}

}  // namespace

int32_t kvax_ftpc_init(KVAX_FTPC_HANDLE** handle, KVAX_IND_CALLBACK callback, void* user_context) {
  if (!handle || *handle) {
    FTPC_ERR("Bad argument");
    return kBadArgument;
  }
  const kvax::ScopedLock held(clients);
  if (clients.size() >= KVAX_FTPC_MAX_CLIENTS) {
    FTPC_ERR("Too many handles in list");
    FTPC_ERR("Impossible to add handle to the list");
    return kFailed;
  }
  KVAX_FTPC_HANDLE* client = clients.emplace(callback, user_context);
  if (!client) {
    FTPC_FATAL("Impossible to add handle to the list");
    return kFailed;
  }
  if (clients.size() == 1) vote_for_latency(kLatencyVote);
  *handle = client;
  return kSuccess;
}

int32_t kvax_ftpc_deinit(KVAX_FTPC_HANDLE* handle) {
  const kvax::ScopedLock held(clients);
  if (!handle || !clients.contains(handle)) return kSuccess;
  if (!clients.take(handle)) return kFailed;
  if (clients.empty()) vote_for_latency(0);
  return kSuccess;
}

int32_t kvax_ftpc_set_opt(KVAX_FTPC_HANDLE* handle, int32_t option, uintptr_t value) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle, false); state != kSuccess) return state;
  switch (option) {
    case KVAX_FTPC_OPT_SET_CID: {
      const auto cid = static_cast<int8_t>(value);
      if (handle->connected || cid < 0) return kFailed;
      handle->cid = static_cast<uint8_t>(cid);
      return kSuccess;
    }
    case KVAX_FTPC_OPT_GET_CID: {
      auto* out = reinterpret_cast<uint8_t*>(value);
      if (!out) return kFailed;
      *out = handle->cid;
      return kSuccess;
    }
    default:
      return kFailed;
  }
}

int32_t kvax_ftpc_connect(KVAX_FTPC_HANDLE* handle, const char* host) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle, false); state != kSuccess) return state;
  HostAndPort target;
  if (!host || !split_host(host, target)) {
    FTPC_ERR("Wrong host address");
    return kBadArgument;
  }
  if (handle->connected) return kFailed;
  KVAX_SOCKET_ADDRESS_IN server{};
  if (!resolve(target.name, handle->cid, server)) {
    FTPC_ERR("CId association fail");
    return kFailed;
  }
  server.port = kvax_socket_htons(target.port);
  const KVAX_SOCKET socket = connect_control(server, handle->cid);
  if (socket < 0) return kFailed;
  auto control = make_control_connection(socket, handle->cid);
  if (!control || ftpc_read_resp('2', *control) != 1) {
    FTPC_ERR("Impossible to set socket control");
    if (control) control->socket = KVAX_SOCKET_INVALID;
    kvax_socket_bsd_close(socket);
    return kFailed;
  }
  handle->control = control.release();
  handle->connected = 1;
  FTPC_LOG("connected to %s:%u", target.name, static_cast<unsigned>(target.port));
  return kSuccess;
}

int32_t kvax_ftpc_login(KVAX_FTPC_HANDLE* handle, const char* user, const char* password) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  if (!user || !password) return kBadArgument;
  if (!is_argument(user, kMaxCredential) || !is_argument(password, kMaxCredential)) {
    FTPC_ERR("User or Password - Too long");
    return kBadArgument;
  }
  Connection& control = *handle->control;
  char line[kCommandSize];
  std::snprintf(line, sizeof line, "USER %s", user);
  if (FtpSendCmd(line, '3', control) != 1) {
    if (control.reply[0] == '2') {
      FTPC_LOG("User doesn't need password");
      return kSuccess;
    }
    FTPC_ERR("User unknown or not allowed");
    return kFailed;
  }
  std::snprintf(line, sizeof line, "PASS %s", password);
  const bool accepted = FtpSendCmd(line, '2', control) == 1;
  // The line held the password.
  std::memset(line, 0, sizeof line);
  if (!accepted) {
    FTPC_ERR("Wrong password");
    return kFailed;
  }
  return kSuccess;
}

int32_t kvax_ftpc_quit(KVAX_FTPC_HANDLE* handle) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  if (send(handle, '2', "QUIT", nullptr) != kSuccess) return kFailed;
  ftpc_close(std::exchange(handle->control, nullptr));
  handle->connected = 0;
  return kSuccess;
}

int32_t kvax_ftpc_size(KVAX_FTPC_HANDLE* handle, const char* path, uint32_t* size, char type) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  if (!size || !is_argument(path, kMaxPath)) {
    FTPC_ERR("Path too long");
    return kBadArgument;
  }
  char word[] = "TYPE ?";
  word[sizeof word - 2] = type;
  if (send(handle, '2', word, nullptr, "cannot change type") != kSuccess) return kFailed;
  if (send(handle, '2', "SIZE", path, "cannot read size") != kSuccess) return kFailed;
  const auto value = parse_size(handle->control->reply);
  if (!value) {
    FTPC_ERR("bad answer");
    return kFailed;
  }
  *size = *value;
  return kSuccess;
}

int32_t kvax_ftpc_mdtm(KVAX_FTPC_HANDLE* handle, const char* path, char* text, uint32_t size) {
  if (!text || size == 0) return kBadArgument;
  const int32_t result = send_with_path(handle, "MDTM", path, kMaxPath);
  if (result != kSuccess) return result;
  const std::string_view time = reply_text(handle->control->reply);
  const size_t length = std::min<size_t>(time.size(), size - 1);
  std::memcpy(text, time.data(), length);
  text[length] = '\0';
  return kSuccess;
}

int32_t kvax_ftpc_get(KVAX_FTPC_HANDLE* handle, KVAX_FTPC_XFER_INFO* info, const char* path,
                      char type) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  Connection& control = *handle->control;
  control.idle = ftpc_idle_cb;
  control.idle_time = kIdleTime;
  control.interval = kIdleCallBytes;
  return run_transfer(handle, info, path, TransferType::kRetrieve, type);
}

int32_t kvax_ftpc_put(KVAX_FTPC_HANDLE* handle, KVAX_FTPC_XFER_INFO* info, const char* path,
                      char type) {
  return run_transfer(handle, info, path, TransferType::kStore, type);
}

int32_t kvax_ftpc_list(KVAX_FTPC_HANDLE* handle, KVAX_FTPC_XFER_INFO* info, const char* path) {
  return run_transfer(handle, info, path, TransferType::kNameList, kAscii);
}

int32_t kvax_ftpc_cdup(KVAX_FTPC_HANDLE* handle) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  return send(handle, '2', "CDUP", nullptr);
}

int32_t kvax_ftpc_chdir(KVAX_FTPC_HANDLE* handle, const char* path) {
  return send_with_path(handle, "CWD", path, kMaxFolderPath);
}

int32_t kvax_ftpc_mkdir(KVAX_FTPC_HANDLE* handle, const char* path) {
  return send_with_path(handle, "MKD", path, kMaxFolderPath);
}

int32_t kvax_ftpc_rmdir(KVAX_FTPC_HANDLE* handle, const char* path) {
  return send_with_path(handle, "RMD", path, kMaxFolderPath);
}

int32_t kvax_ftpc_pwd(KVAX_FTPC_HANDLE* handle, char* text, uint32_t size) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  if (!text || size == 0) return kBadArgument;
  if (send(handle, '2', "PWD", nullptr) != kSuccess) return kFailed;
  const auto path = quoted_path(handle->control->reply);
  if (!path) {
    FTPC_ERR("bad pointer");
    return kFailed;
  }
  const size_t length = std::min<size_t>(path->size(), size - 1);
  std::memcpy(text, path->data(), length);
  text[length] = '\0';
  return kSuccess;
}

int32_t kvax_ftpc_rename(KVAX_FTPC_HANDLE* handle, const char* from, const char* to) {
  const auto held = clients.find(handle);  // The record lives until the call returns.
  if (const int32_t state = check(handle); state != kSuccess) return state;
  if (!is_argument(from, kMaxPath) || !is_argument(to, kMaxPath)) {
    FTPC_ERR("Path too long");
    return kBadArgument;
  }
  if (send(handle, '3', "RNFR", from, "bad answer - RNFR") != kSuccess) return kFailed;
  return send(handle, '2', "RNTO", to, "bad answer - RNTO");
}

const char* kvax_ftpc_last_reply(KVAX_FTPC_HANDLE* handle) {
  if (check(handle) != kSuccess) return nullptr;
  return handle->control->reply;
}
