// BSD-style sockets that can be tied to one packet data context (cid).
//
// Calls on a socket give -1 on failure, and kvax_socket_errno() then tells why.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef int32_t KVAX_SOCKET;
enum { KVAX_SOCKET_INVALID = -1 };

enum { KVAX_SOCKET_AF_INET = 2, KVAX_SOCKET_AF_INET6 = 10 };
enum { KVAX_SOCKET_STREAM = 1, KVAX_SOCKET_DGRAM = 2, KVAX_SOCKET_RAW = 3 };

// Flags of the send and receive calls.
enum { KVAX_SOCKET_MSG_OOB = 0x01, KVAX_SOCKET_MSG_PEEK = 0x02, KVAX_SOCKET_MSG_DONTWAIT = 0x20 };

typedef enum {
  KVAX_SOCKET_EUNKNOWN = -1,
  KVAX_SOCKET_NO_ERROR = 0,
  KVAX_SOCKET_EADDRINUSE = 3,
  KVAX_SOCKET_EADDRNOTAVAIL = 4,
  KVAX_SOCKET_EAFNOSUPPORT = 5,
  KVAX_SOCKET_EALREADY = 6,
  KVAX_SOCKET_ENOTCONN = 7,
  KVAX_SOCKET_ECONNABORTED = 8,
  KVAX_SOCKET_ECONNREFUSED = 9,
  KVAX_SOCKET_ECONNRESET = 10,
  KVAX_SOCKET_EPIPE = 11,
  KVAX_SOCKET_EBADF = 12,
  KVAX_SOCKET_EINPROGRESS = 15,
  KVAX_SOCKET_EINVAL = 17,
  KVAX_SOCKET_EISCONN = 18,
  KVAX_SOCKET_EMSGSIZE = 20,
  KVAX_SOCKET_ENETUNREACH = 23,
  KVAX_SOCKET_ENOBUFS = 24,
  KVAX_SOCKET_ENOPROTOOPT = 25,
  KVAX_SOCKET_ESHUTDOWN = 26,
  KVAX_SOCKET_EINTR = 27,
  KVAX_SOCKET_EOPNOTSUPP = 28,
  KVAX_SOCKET_EDESTADDRREQ = 32,
  KVAX_SOCKET_ETIMEDOUT = 34,
  KVAX_SOCKET_EWOULDBLOCK = 35,  // Also when a send or receive time-out has passed.
} KVAX_SOCKET_ERROR_E;

// ---- Addresses. Ports and addresses are in network byte order.

typedef struct {
  uint8_t length;  // Not used.
  uint8_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
} KVAX_SOCKET_ADDRESS_IN;

typedef struct {
  uint8_t length;  // Not used.
  uint8_t family;
  uint16_t port;
  uint32_t flow_info;
  uint8_t address[16];
  uint32_t scope_id;
} KVAX_SOCKET_ADDRESS_IN6;

// Room for either.
typedef union {
  KVAX_SOCKET_ADDRESS_IN6 in6;
  KVAX_SOCKET_ADDRESS_IN in;
} KVAX_SOCKET_ADDRESS;

uint16_t kvax_socket_htons(uint16_t value);
uint16_t kvax_socket_ntohs(uint16_t value);
uint32_t kvax_socket_htonl(uint32_t value);
uint32_t kvax_socket_ntohl(uint32_t value);

// Both take any family but KVAX_SOCKET_AF_INET for IPv6.
// Gives `text`, or null when it is too small.
const char* kvax_socket_bsd_inet_ntop(int32_t family, const void* address, char* text,
                                      uint32_t size);
// 1 for a valid address, 0 for any other text, -1 for a null pointer.
int32_t kvax_socket_bsd_inet_addr(int32_t family, const char* text, void* address);

// ---- Sockets
//
// Where an address is given back, `*length` is the room for it (0: enough for its family) and
// becomes its full length. Both pointers may be null.

// The protocol follows from the type; the argument is not used.
KVAX_SOCKET kvax_socket_bsd_socket(int32_t family, int32_t type, int32_t protocol);
int32_t kvax_socket_bsd_close(KVAX_SOCKET socket);

// Binds the socket to the address of an active context. A bind to the any-address and a port may
// come before or after it.
int32_t kvax_socket_set_cid(KVAX_SOCKET socket, uint8_t cid);
int32_t kvax_socket_bsd_bind(KVAX_SOCKET socket, const void* address, int32_t length);
int32_t kvax_socket_bsd_connect(KVAX_SOCKET socket, const void* address, int32_t length);
int32_t kvax_socket_bsd_listen(KVAX_SOCKET socket, int32_t backlog);
KVAX_SOCKET kvax_socket_bsd_accept(KVAX_SOCKET socket, void* address, int32_t* length);
int32_t kvax_socket_bsd_get_peer_name(KVAX_SOCKET socket, void* address, int32_t* length);
int32_t kvax_socket_bsd_get_sock_name(KVAX_SOCKET socket, void* address, int32_t* length);

// These give the number of bytes; a receive gives 0 when the peer has closed.
int32_t kvax_socket_bsd_recv(KVAX_SOCKET socket, void* buffer, int32_t size, int32_t flags);
int32_t kvax_socket_bsd_recv_from(KVAX_SOCKET socket, void* buffer, int32_t size, int32_t flags,
                                  void* address, int32_t* length);
int32_t kvax_socket_bsd_send(KVAX_SOCKET socket, const void* data, int32_t size, int32_t flags);
int32_t kvax_socket_bsd_send_to(KVAX_SOCKET socket, const void* data, int32_t size, int32_t flags,
                                const void* address, int32_t length);

// The KVAX_SOCKET_ERROR_E of the calling task's last call on a socket.
int32_t kvax_socket_errno(void);

// ---- Options. Each value is an int32_t, but for KVAX_SOCKET_SO_LINGER.

enum { KVAX_SOCKET_SOL_SOCKET = 0xFFFF };

enum {
  KVAX_SOCKET_SO_REUSEADDR = 0x0004,
  KVAX_SOCKET_SO_KEEPALIVE = 0x0008,
  KVAX_SOCKET_SO_LINGER = 0x0080,
  KVAX_SOCKET_SO_OOBINLINE = 0x0100,
  KVAX_SOCKET_SO_DONTLINGER = ~KVAX_SOCKET_SO_LINGER,
  KVAX_SOCKET_SO_SNDTIMEO = 0x1005,  // In milliseconds; 0 waits for ever.
  KVAX_SOCKET_SO_RCVTIMEO = 0x1006,
  KVAX_SOCKET_SO_ERROR = 0x1007,   // Read only: how a non-blocking connect ended.
  KVAX_SOCKET_SO_TXDATA = 0x1009,  // Read only: bytes waiting to be sent.
  KVAX_SOCKET_SO_RXDATA = 0x1010,  // Read only: bytes waiting to be read.
};

typedef struct {
  int32_t on;
  int32_t seconds;
} KVAX_SOCKET_LINGER;

// `*length` is the room for the value, and stays as it is.
int32_t kvax_socket_bsd_get_sock_opt(KVAX_SOCKET socket, int32_t level, int32_t option, void* value,
                                     int32_t* length);
int32_t kvax_socket_bsd_set_sock_opt(KVAX_SOCKET socket, int32_t level, int32_t option,
                                     const void* value, int32_t length);

// The only request there is: non-blocking mode, on when `*flag` is not 0.
enum { KVAX_SOCKET_FIONBIO = 1 };
int32_t kvax_socket_set_flag_opt(KVAX_SOCKET socket, int32_t request, const int32_t* flag);

// ---- Waiting for several sockets

enum { KVAX_SOCKET_FD_SETSIZE = 32 };

typedef struct {
  uint32_t count;
  KVAX_SOCKET sockets[KVAX_SOCKET_FD_SETSIZE];
} KVAX_SOCKET_FD_SET;

typedef struct {
  int32_t seconds;
  int32_t microseconds;
} KVAX_SOCKET_TIMEVAL;

void kvax_socket_fd_zero(KVAX_SOCKET_FD_SET* set);
void kvax_socket_fd_set(KVAX_SOCKET socket, KVAX_SOCKET_FD_SET* set);
void kvax_socket_fd_clr(KVAX_SOCKET socket, KVAX_SOCKET_FD_SET* set);
int32_t kvax_socket_fd_isset(KVAX_SOCKET socket, const KVAX_SOCKET_FD_SET* set);

// Leaves the ready sockets in the sets and gives their number. `count` is not used. Any set may be
// null; without a time-out it waits for ever.
int32_t kvax_socket_bsd_select(int32_t count, KVAX_SOCKET_FD_SET* readable,
                               KVAX_SOCKET_FD_SET* writable, KVAX_SOCKET_FD_SET* failed,
                               const KVAX_SOCKET_TIMEVAL* timeout);

// ---- Host names

typedef struct {
  char* name;
  char** aliases;  // Always empty.
  int32_t address_type;
  int32_t address_length;
  char** addresses;  // One, then null.
} KVAX_SOCKET_HOSTENT;

typedef enum {
  KVAX_SOCKET_HOST_FOUND = 0,
  KVAX_SOCKET_HOST_NO_INTERFACE = 4,
  KVAX_SOCKET_HOST_INVALID = 17,
  KVAX_SOCKET_HOST_NOT_FOUND = 210,
  KVAX_SOCKET_HOST_BUFFER_TOO_SMALL = 214,
} KVAX_SOCKET_HOST_ERROR_E;

// What the buffer below must hold: three pointers, the address (4 or 16 bytes) and the name.
#define KVAX_SOCKET_HOST_BUFFER_SIZE(name_length, address_length)                              \
  (3 * sizeof(char*) + ((address_length) < sizeof(char*) ? sizeof(char*) : (address_length)) + \
   (name_length) + 1)

// Resolves a name through the context's DNS servers, or reads a numeric address. Gives 0 with
// `*result` pointing to `entry`, whose lists lie in `buffer`; or -1. `error` may be null.
int32_t kvax_socket_bsd_get_host_by_name_2_r_cid(const char* name, int32_t family,
                                                 KVAX_SOCKET_HOSTENT* entry, char* buffer,
                                                 uint32_t size, KVAX_SOCKET_HOSTENT** result,
                                                 int32_t* error, uint8_t cid);

KVAX_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(KVAX_SOCKET_ADDRESS_IN) == 16 && sizeof(KVAX_SOCKET_ADDRESS_IN6) == 28);
#endif
