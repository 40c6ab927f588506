// The maker's command SMS: 160 characters, "VLQ:", a kind, and the Base64 of a 96-character text
// sealed with AES-128-GCM under a key of the module's own. The nonce and the additional data are
// fixed by the IMEI and the kind, so the same command always reads the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fota/update/sms_trigger.h"
#include "util/bytes.h"

namespace lwm2m::sms {

inline constexpr size_t kCommandSmsLength = 160;
inline constexpr size_t kCommandHeaderLength = 8;
inline constexpr size_t kEncodedLength = kCommandSmsLength - kCommandHeaderLength;
inline constexpr size_t kPlaintextLength = 96;
inline constexpr size_t kTagLength = 16;
inline constexpr size_t kSealedLength = kPlaintextLength + kTagLength;
inline constexpr size_t kCommandKeySize = 16;
inline constexpr size_t kImeiLength = 15;

enum class CommandKind : uint8_t { kF01, kFa1 };

using CommandKey = std::array<uint8_t, kCommandKeySize>;
using Plaintext = std::array<char, kPlaintextLength>;
using Sealed = std::array<uint8_t, kSealedLength>;

// "F01," or "FA1,".
std::string_view kind_text(CommandKind kind);

// What the log says of a command of each kind.
struct CommandTexts {
  const char* incoming;
  const char* decoded;
  const char* len_error;
  const char* padding_error;
};
const CommandTexts& texts_of(CommandKind kind);
// The 160 characters begin with "VLQ:" and the kind.
bool is_command_sms(std::string_view text, CommandKind kind);

// RFC 4648 with '=' padding. The decoder skips characters outside the alphabet. Both give the
// output's length, or -1 when it does not fit.
int base64_encode(std::span<char> out, util::Bytes data);
int base64_decode(util::MutableBytes out, std::string_view text);

// The sealed form of a plaintext, for the check and for whoever makes commands.
std::optional<Sealed> smsEncrypt(const CommandKey& key, std::string_view imei, CommandKind kind,
                                 const Plaintext& plaintext);
// The 152 Base64 characters opened and checked: the plaintext when the tag holds and sealing it
// again gives the same text.
std::optional<Plaintext> open_command(const CommandKey& key, std::string_view imei,
                                      CommandKind kind, std::string_view encoded);

// The plaintext's own rules: IMEI, a new version and '0' padding for F01; five fields with a new
// version in the fifth and padding for FA1.
bool check_f01(const Plaintext& plaintext, std::string_view imei, std::string_view sw_version);
std::optional<fota::update::SmsFotaFields> check_fa1(const Plaintext& plaintext,
                                                     std::string_view sw_version);

}  // namespace lwm2m::sms
