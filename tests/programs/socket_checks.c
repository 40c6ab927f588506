// A TCP connection between two cids, served with select and accept, through the socket family.
// A unit test brings cid 1 up first, and a module test leaves it to the program; the program
// dials cid 2 itself.
#include <string.h>

#include "checks.h"
#include "kvax/pdp.h"
#include "kvax/socket.h"

static volatile int ups;
static volatile int downs;

// Counts changes of cid 2 only. Cid 1 may be up already or be dialled here, so counting it would
// make the expected numbers depend on the kind of test.
static void note_call(KVAX_PDP_HANDLE handle, uint32_t event, uint8_t cid, void* context) {
  CHECK(handle && (cid == 1 || cid == 2) && context == &ups);
  if (cid != 2) return;
  if (event == KVAX_PDP_UP) ++ups;
  if (event == KVAX_PDP_DOWN) ++downs;
}

enum { PORT = 7101 };

// The cid is set before the socket is returned, so the caller's bind or connect already runs on
// it.
static KVAX_SOCKET on_cid(uint8_t cid) {
  KVAX_SOCKET socket = kvax_socket_bsd_socket(KVAX_SOCKET_AF_INET, KVAX_SOCKET_STREAM, 0);
  CHECK(socket > 0);
  CHECK(kvax_socket_set_cid(socket, cid) == 0);
  return socket;
}

// True only when select reports one socket and it is this one. With 0 seconds it polls without
// waiting. The set is built afresh on each call because select overwrites it.
static int ready(KVAX_SOCKET socket, int32_t seconds) {
  KVAX_SOCKET_FD_SET set;
  KVAX_SOCKET_TIMEVAL timeout = {seconds, 0};
  kvax_socket_fd_zero(&set);
  kvax_socket_fd_set(socket, &set);
  return kvax_socket_bsd_select(0, &set, NULL, NULL, &timeout) == 1 &&
         kvax_socket_fd_isset(socket, &set) == 1;
}

static int is_up(KVAX_PDP_HANDLE pdp, uint8_t cid) {
  uint8_t status = 0;
  return kvax_pdp_get_status(pdp, cid, &status) == KVAX_SUCCESS && status == 1;
}

static void run_checks(void) {
  KVAX_PDP_HANDLE pdp = NULL;
  CHECK(kvax_pdp_init(&pdp, note_call, (void*)&ups) == KVAX_SUCCESS);
  if (!is_up(pdp, 1)) {
    CHECK(kvax_pdp_activate(pdp, 1, "internet", NULL, NULL, KVAX_PDP_IPV4) == KVAX_SUCCESS);
    // Asks for the status instead of waiting on ups, since note_call passes over cid 1.
    CHECK_WITHIN_MS(5000, is_up(pdp, 1));
  }
  CHECK(kvax_pdp_activate(pdp, 2, "internet", NULL, NULL, KVAX_PDP_IPV4V6) == KVAX_SUCCESS);
  CHECK_WITHIN_MS(5000, ups == 1);
  uint8_t status = 0;
  CHECK(kvax_pdp_get_status(pdp, 2, &status) == KVAX_SUCCESS && status == 1);
  uint8_t own[4] = {0};
  CHECK(kvax_pdp_get_my_ip(pdp, 2, KVAX_PDP_IPV4, own) == KVAX_SUCCESS && own[0] == 127);
  char apn[16];
  CHECK(kvax_pdp_APN_get(pdp, 2, apn, sizeof apn) == KVAX_SUCCESS && strcmp(apn, "internet") == 0);
  // "internet" needs 9 bytes with its terminator, so a buffer of 4 must be refused and not filled
  // with a shortened name.
  CHECK(kvax_pdp_APN_get(pdp, 2, apn, 4) != KVAX_SUCCESS);

  KVAX_SOCKET listener = on_cid(1);
  KVAX_SOCKET_ADDRESS_IN any = {0, KVAX_SOCKET_AF_INET, kvax_socket_htons(PORT), 0, {0}};
  CHECK(kvax_socket_bsd_bind(listener, &any, sizeof any) == 0);
  CHECK(kvax_socket_bsd_listen(listener, 2) == 0);
  KVAX_SOCKET_ADDRESS_IN server;
  // The listener was bound to address 0, so the address that the client connects to is taken from
  // here.
  CHECK(kvax_socket_bsd_get_sock_name(listener, &server, NULL) == 0);
  char text[16];
  CHECK(kvax_socket_bsd_inet_ntop(KVAX_SOCKET_AF_INET, &server.address, text, sizeof text));
  KVAX_LOG("listening on %s", text);
  // Nobody has connected yet. This shows that the later success comes from the client and not from
  // a select that always says yes.
  CHECK(!ready(listener, 0));

  KVAX_SOCKET client = on_cid(2);
  // One task plays both ends, so the connect has to complete from the listen queue, before accept
  // is called.
  CHECK(kvax_socket_bsd_connect(client, &server, sizeof server) == 0);
  CHECK(ready(listener, 5));
  KVAX_SOCKET_ADDRESS_IN peer;
  int32_t length = 0;
  KVAX_SOCKET accepted = kvax_socket_bsd_accept(listener, &peer, &length);
  CHECK(accepted > 0 && accepted != listener && accepted != client);
  // The length went in as 0 and must come back as the full size of the address.
  CHECK(length == sizeof peer);
  CHECK(kvax_socket_bsd_accept(listener + 1000, NULL, NULL) == -1);

  CHECK(kvax_socket_bsd_send(client, "hello", 5, 0) == 5);
  CHECK(ready(accepted, 5));
  char bytes[8] = {0};
  CHECK(kvax_socket_bsd_recv(accepted, bytes, sizeof bytes, 0) == 5 &&
        memcmp(bytes, "hello", 5) == 0);

  const int32_t on = 1;
  // "hello" has been read and nothing else is on its way, so without this flag the next receive
  // would wait for data that never comes.
  CHECK(kvax_socket_set_flag_opt(accepted, KVAX_SOCKET_FIONBIO, &on) == 0);
  CHECK(kvax_socket_bsd_recv(accepted, bytes, sizeof bytes, 0) == -1);
  CHECK(kvax_socket_errno() == KVAX_SOCKET_EWOULDBLOCK);
  int32_t value = 0;
  int32_t size = sizeof value;
  CHECK(kvax_socket_bsd_get_sock_opt(accepted, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_RXDATA, NULL,
                                     &size) == -1);
  CHECK(kvax_socket_bsd_get_sock_opt(accepted, KVAX_SOCKET_SOL_SOCKET, KVAX_SOCKET_SO_RXDATA,
                                     &value, &size) == 0 &&
        value == 0);

  CHECK(kvax_socket_bsd_close(client) == 0);
  // The client's close makes the socket readable with no data in it. The receive then returns 0
  // for the end of the stream, unlike the -1 it gave while the connection was merely idle.
  CHECK(ready(accepted, 5));
  CHECK(kvax_socket_bsd_recv(accepted, bytes, sizeof bytes, 0) == 0);
  CHECK(kvax_socket_bsd_close(accepted) == 0);
  CHECK(kvax_socket_bsd_close(accepted) == -1);
  CHECK(kvax_socket_bsd_close(listener) == 0);

  // The network ends the call.
  KVAX_LOG("waiting for the drop");
  // The program never deactivates cid 2 itself, so this event has to come from outside. Only then
  // must the status read 0, and the handle stays open until both are seen.
  CHECK_WITHIN_MS(10000, downs == 1);
  CHECK(kvax_pdp_get_status(pdp, 2, &status) == KVAX_SUCCESS && status == 0);
  CHECK(kvax_pdp_deinit(pdp) == KVAX_SUCCESS);
}
