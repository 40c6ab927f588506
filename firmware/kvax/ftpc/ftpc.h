// The FTP client of the firmware: at most two clients, each with one control connection on a
// packet data context (cid), and the transfers of files and memory buffers over passive data
// connections. Every call blocks its task until the server has answered.
//
// Results are 1 for success, 0 for a failed exchange and -1 for a bad argument. A text argument
// that holds CR or LF is a bad argument: it would add commands to the control connection.
#pragma once

#include "kvax/types.h"

KVAX_BEGIN_DECLS

typedef struct KVAX_FTPC_HANDLE KVAX_FTPC_HANDLE;

enum { KVAX_FTPC_MAX_CLIENTS = 2 };

// Options of kvax_ftpc_set_opt().
enum {
  KVAX_FTPC_OPT_SET_CID = 0,  // The value is the cid, as a signed 8-bit number.
  KVAX_FTPC_OPT_GET_CID = 1,  // The value points to the byte that receives it.
};

// Events of a transfer into or out of memory: (handle, event, length, buffer, user context).
enum {
  KVAX_FTPC_RX_START_EVT = 1,
  KVAX_FTPC_RX_EVT = 2,  // The buffer holds `length` new bytes.
  KVAX_FTPC_RX_END_EVT = 3,
  KVAX_FTPC_TX_START_EVT = 4,
  KVAX_FTPC_TX_EVT = 5,  // `length` bytes of the buffer went out; refill it and set its size.
  KVAX_FTPC_TX_END_EVT = 6,
};

enum { KVAX_FTPC_XFER_FILE = 0, KVAX_FTPC_XFER_MEM = 1 };

typedef struct {
  uint8_t kind;
  union {
    struct {
      const char* path;        // Null: a download or listing that is only counted.
      uint32_t expected_size;  // 0 when unknown; else a cut download restarts where it broke.
    } file;
    struct {
      uint8_t* buffer;
      uint32_t size;  // An upload ends when the callback sets it to 0.
      uint32_t expected_size;
    } mem;
  };
} KVAX_FTPC_XFER_INFO;

int32_t kvax_ftpc_init(KVAX_FTPC_HANDLE** handle, KVAX_IND_CALLBACK callback, void* user_context);
// Closes the control connection of a connected client.
int32_t kvax_ftpc_deinit(KVAX_FTPC_HANDLE* handle);
int32_t kvax_ftpc_set_opt(KVAX_FTPC_HANDLE* handle, int32_t option, uintptr_t value);

// "name" or "name:port"; the port is 21 unless a digit follows the colon.
int32_t kvax_ftpc_connect(KVAX_FTPC_HANDLE* handle, const char* host);
int32_t kvax_ftpc_login(KVAX_FTPC_HANDLE* handle, const char* user, const char* password);
int32_t kvax_ftpc_quit(KVAX_FTPC_HANDLE* handle);

// `type` is the representation: 'A' (ASCII) or 'I' (image).
int32_t kvax_ftpc_size(KVAX_FTPC_HANDLE* handle, const char* path, uint32_t* size, char type);
int32_t kvax_ftpc_mdtm(KVAX_FTPC_HANDLE* handle, const char* path, char* text, uint32_t size);
int32_t kvax_ftpc_get(KVAX_FTPC_HANDLE* handle, KVAX_FTPC_XFER_INFO* info, const char* path,
                      char type);
// Files only.
int32_t kvax_ftpc_put(KVAX_FTPC_HANDLE* handle, KVAX_FTPC_XFER_INFO* info, const char* path,
                      char type);
// The name list of a folder, in ASCII, into a file.
int32_t kvax_ftpc_list(KVAX_FTPC_HANDLE* handle, KVAX_FTPC_XFER_INFO* info, const char* path);
int32_t kvax_ftpc_cdup(KVAX_FTPC_HANDLE* handle);
int32_t kvax_ftpc_chdir(KVAX_FTPC_HANDLE* handle, const char* path);
int32_t kvax_ftpc_mkdir(KVAX_FTPC_HANDLE* handle, const char* path);
int32_t kvax_ftpc_rmdir(KVAX_FTPC_HANDLE* handle, const char* path);
int32_t kvax_ftpc_pwd(KVAX_FTPC_HANDLE* handle, char* text, uint32_t size);
int32_t kvax_ftpc_rename(KVAX_FTPC_HANDLE* handle, const char* from, const char* to);

// The last reply of the server, or the engine's own word on a failure; null when not connected.
const char* kvax_ftpc_last_reply(KVAX_FTPC_HANDLE* handle);

KVAX_END_DECLS
