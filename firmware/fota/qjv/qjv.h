// The module's maintenance protocol: a host tool writes CNV slots of the modem, keeps or resets
// the firmware variant, deletes the staged customisation file, rebuilds the modem's file system,
// and makes folders and files in the application processor's file system. Each host frame gets one
// reply byte; short status texts go to a log sink. It runs on the diag task, which also brings the
// modem's replies (see diag_entry.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/bytes.h"

namespace fota::qjv {

inline constexpr uint8_t kReplyOk = 0xA0;

enum class ParseRequest : uint8_t { kStart = 0, kLook = 1 };

enum class ModemEvent : uint8_t {
  kOpen = 0,
  kReply = 1,
  kNextData = 2,
  kClose = 3,
  kCloseAndSave = 4,
  kDelete = 6,
  kRebuild = 7,
  kStart = 8,
};

// A status text: 14 characters, then LF and CR.
inline constexpr size_t kStatusChars = 14;
inline constexpr size_t kStatusRecordBytes = kStatusChars + 2;

using ReplyFunction = void (*)(uint8_t code);
using TextSink = void (*)(const uint8_t (&record)[kStatusRecordBytes]);

void qjv_parse(ParseRequest request);
// `packet` is the modem's reply for kReply, and empty otherwise.
void qjv_event(ModemEvent event, util::Bytes packet = {});
// A reply of the local dispatcher; empty when there is none.
void qjv_apps_response(util::Bytes reply);

void qjv_push_byte(uint8_t byte);
void qjv_push_block(util::Bytes bytes);

void qjv_reply(uint8_t code);
void qjv_status_text(const char* text, size_t length, bool zero_fill);

// Replies then go to `reply` instead of the diagnostic port; QJV mode is on.
void qjv_set_response_hook(ReplyFunction reply);
void qjv_set_text_sink(TextSink sink);
bool qjv_mode_get();
void qjv_mode_set(bool on);
// A failure is fatal.
void qjv_create_mutex();
// Fills the modem's write request (descriptor 0) and marks it pending; gives the data's word sum.
uint32_t qjv_build_data_packet(util::Bytes data, uint32_t offset);

}  // namespace fota::qjv
