// The calling task's last socket error, in the numbering of the API.
#pragma once

#include "kvax/socket.h"
#include "platform/socket.h"

namespace kvax::socket {

KVAX_SOCKET_ERROR_E translate(platform::net::Error error);

// Records how the call that gave `result` ended, and passes the result on.
int32_t finish(KVAX_SOCKET socket, int32_t result);

// For a call that does not reach the platform. Gives -1.
int32_t refuse(KVAX_SOCKET_ERROR_E error);

}  // namespace kvax::socket
