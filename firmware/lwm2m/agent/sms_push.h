// Push SMS that carry CoAP messages for an agent: the SMS manager stores those whose sender an
// agent's descriptor lists, and the agent's CoAP engine takes them out, oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "util/bytes.h"

namespace lwm2m::agent {

inline constexpr int kSmsPushDescriptors = 8;
inline constexpr size_t kSmsNumbersPerDescriptor = 6;
// Longer numbers are refused, and never match.
inline constexpr size_t kSmsNumberMax = 29;
inline constexpr size_t kSmsPendingMax = 255;

enum class SmsPushData : uint8_t { kBytes = 2, kHexText = 3 };

// The first free descriptor, with no numbers and no messages; nothing when all are in use.
std::optional<int> sms_push_register();
// Frees the descriptor with whatever it still holds.
void sms_push_release(int descriptor);

// 0, or -1 for a bad descriptor or number or when all its number slots are taken.
int sms_push_add_number(int descriptor, std::string_view number);
// The descriptors that list the number, as many as `found` holds; their count. A number matches
// when it is equal, or when one of the two has a single extra character in front (a national or
// international prefix).
size_t sms_push_match_number(std::string_view number, std::span<int> found);

// Stores the message: the bytes as they are, or the bytes that hexadecimal text spells. 0 or -1.
int SMS_push_add(int descriptor, uint8_t type, util::Bytes data);
// The oldest message, cut to the buffer and removed; its length, or -1 when there is none.
int sms_push_receive(int descriptor, util::MutableBytes buffer);
size_t sms_push_pending(int descriptor);

}  // namespace lwm2m::agent
