// The FTP protocol engine under the ftpc family: command lines and replies on a control
// connection, and passive data connections bound to the client's cid. Everything blocks the
// calling task.
#pragma once

#include <cstdint>

#include "kvax/ftpc/ftpc.h"
#include "kvax/ftpc/reply.h"
#include "kvax/os/heap.h"
#include "kvax/socket.h"

namespace kvax::ftpc {

inline constexpr size_t kBufferSize = 8192;
inline constexpr size_t kCommandSize = 1024;
// A data connection that carries nothing for this long has stalled: its transfer fails.
inline constexpr uint32_t kDataIdleLimitMs = 60'000;
// A reply on the control connection, all of its lines, must have arrived within this time of
// being awaited: the greeting, the answer to each command, the closing reply of a transfer.
inline constexpr uint32_t kReplyLimitMs = 60'000;
// A connection, control or data, must be up within this time of being asked for. The engine keeps
// the time itself: a server whose host drops the SYNs neither takes a connection nor refuses it,
// and how long a platform's connect would wait for it is the platform's.
inline constexpr uint32_t kConnectLimitMs = 60'000;

enum class Direction : uint8_t { kControl = 0, kRead = 1, kWrite = 2 };
inline constexpr uint8_t kPassiveMode = 1;
inline constexpr char kAscii = 'A';
inline constexpr char kImage = 'I';

enum class TransferType : uint8_t { kNameList = 1, kList = 2, kRetrieve = 3, kStore = 4 };

struct Connection;
// Called while a data connection waits, and every `interval` bytes; 0 stops the transfer.
using IdleCall = int32_t (*)(Connection* connection, uint32_t transferred, void* argument);

struct Connection {
  size_t put = 0;  // Where the next received or written byte goes in the buffer.
  size_t get = 0;  // The next byte to hand out.
  KVAX_SOCKET socket = KVAX_SOCKET_INVALID;
  Buffer buffer;  // For a control connection, and for a data connection in ASCII.
  Direction direction = Direction::kControl;
  Connection* control = nullptr;
  Connection* data = nullptr;  // Of a control connection, while one is open.
  uint8_t mode = kPassiveMode;
  KVAX_SOCKET_TIMEVAL idle_time{};
  IdleCall idle = nullptr;
  void* idle_argument = nullptr;
  uint32_t transferred = 0;  // Bytes as they crossed the wire.
  uint32_t interval = 0;     // Bytes between idle calls; 0 for none.
  uint32_t since_call = 0;
  uint32_t idle_ms = 0;            // Waited since the data connection was last ready.
  uint64_t reply_deadline_ms = 0;  // Of a control connection: when the awaited reply is late.
  char reply[kReplySize] = {};
  uint8_t cid = 1;
  // How the stream went: a transfer that ended on a failure is not complete.
  bool ended = false;
  bool failed = false;
  bool last_was_cr = false;  // Of an ASCII upload, across writes.
};

struct Transfer {
  KVAX_FTPC_HANDLE* client;
  Connection* control;
  KVAX_IND_CALLBACK callback;
  void* user_context;
  TransferType type;
  char representation;
};

// A control connection around a connected socket; null when there is no memory.
UniquePtr<Connection> make_control_connection(KVAX_SOCKET socket, uint8_t cid);

int32_t FtpSendCmd(const char* command, char expected, Connection& control);
int32_t ftpc_read_resp(char expected, Connection& connection);
int32_t ftpc_access(const char* path, TransferType type, char representation, Connection& control,
                    Connection** data, uint32_t restart_offset);
int32_t ftpc_read(void* buffer, size_t size, Connection& data);
int32_t ftpc_write(const void* buffer, size_t length, Connection& data);
// A data connection: gives whether the server confirmed the transfer. A control connection: 1.
int32_t ftpc_close(Connection* connection);
int32_t ftpc_xfer_file(const char* local_path, uint32_t expected_size, const char* remote_path,
                       const Transfer& transfer);
int32_t ftpc_xfer_mem(KVAX_FTPC_XFER_INFO& info, const char* remote_path, const Transfer& transfer);

// Each send and receive on the socket gives up after `limit_ms`.
bool bound_waits(KVAX_SOCKET socket, uint32_t limit_ms);
// Connects the socket within kConnectLimitMs, and leaves it blocking. On a failure `reply`, when
// there is one, says why.
bool connect_within_limit(KVAX_SOCKET socket, const KVAX_SOCKET_ADDRESS_IN& peer, char* reply);

KVAX_SOCKET ftpc_socket_bsd_socket_global_cid(uint8_t cid);
int32_t net_read(KVAX_SOCKET socket, void* buffer, size_t size);
int32_t ftpc_net_write(KVAX_SOCKET socket, const void* buffer, size_t length);

}  // namespace kvax::ftpc
