// The HTTP client: one GET at a time per session, over TCP or TLS, with the response handed to a
// callback piece by piece.
//
//   http::start();
//   const http::Session session = http::create_session({.timeout_ms = 60000, .callback =
//   on_piece}); http::route_through(session, "data1"); http::connect(session, "127.0.0.1", 80);
//   http::get(session, "host.example", "/file.bin");  // Then on_piece(), on the client's thread.
//   http::free_session(session);
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/tls.h"

namespace platform::http {

// What the callback is told with each piece. After a piece with a state of 0 or below no other
// comes for that request.
enum State : int32_t {
  kMore = 1,             // More of the body follows.
  kEnd = 0,              // The response is complete; the piece may hold the last of the body.
  kClosed = -1,          // The server closed the connection before the response was complete.
  kTimedOut = -2,        // Nothing came for the session's time-out.
  kNoMemory = -3,        // A buffer of the client could not be had.
  kReceiveFailed = -4,   // The socket or the TLS connection failed.
  kBadResponse = -5,     // What came is not an HTTP response.
  kHeaderTooLarge = -6,  // The header did not fit the header buffer.
  kTlsFailed = -7,       // The server's record could not be read.
  kAborted = -8,         // disconnect() or free_session() ended the request, or the interface went.
};

// On the client's own thread, which may wait. `status` is the response's, 0 before it is known.
// `data` is valid until the callback returns.
using Callback = void (*)(void* user, State state, uint32_t status, std::span<const uint8_t> data);

enum class Session : uint32_t { kNone = 0 };

inline constexpr size_t kDefaultBodyBuffer = 2048;
inline constexpr size_t kDefaultHeaderBuffer = 350;

struct SessionOptions {
  uint32_t timeout_ms = 0;  // For every wait of the session; 0 waits for ever.
  // With a client the session speaks TLS, with the client's credentials.
  tls::Client tls_client = tls::Client::kNone;
  Callback callback = nullptr;
  void* user = nullptr;
  size_t body_buffer = kDefaultBodyBuffer;      // The largest piece the callback gets.
  size_t header_buffer = kDefaultHeaderBuffer;  // Room for the status line and the header fields.
};

// False when the client was started already; it serves on all the same.
bool start();
bool is_started();

// Session::kNone before start(), when all sessions are taken, or without a callback.
Session create_session(const SessionOptions& options);
// Ends a request under way, whose callback then gets kAborted before this returns: never call it
// from the thread that the callback may be waiting for.
void free_session(Session session);

// The session's connections leave through that interface, and only while it is up. False when
// there is no such interface, or it has no IPv4 address.
bool route_through(Session session, std::string_view interface);
// Copied. Only for a session with a TLS client; takes effect at the next connect().
bool configure_tls(Session session, const tls::Settings& settings);

// Results of the calls below.
inline constexpr int kOk = 0;
inline constexpr int kFailed = -1;
inline constexpr int kBusy = -2;     // A request is under way.
inline constexpr int kNoRoute = -3;  // The routed interface is down.
inline constexpr int kRefused = -4;  // No connection to the server.
inline constexpr int kHandshakeFailed = -5;

// To a dotted IPv4 address, over the route when there is one.
int connect(Session session, std::string_view address, uint16_t port);
// Sends "GET path" with `host` as the Host field; the response then goes to the callback.
int get(Session session, std::string_view host, std::string_view path);
// Closes the connection without waiting; a request under way ends with kAborted.
void disconnect(Session session);

}  // namespace platform::http
