// The update that a maker's command SMS orders: fetch the package it names over FTP, check it,
// start it and reboot. One runs at a time; the SMS manager keeps out further command SMS while
// the busy flag is set.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fota::update {

inline constexpr size_t kSmsFieldCount = 6;
inline constexpr size_t kSmsFieldSize = 96;

// The fields of the command, each NUL-terminated within its 96 bytes.
struct SmsFotaFields {
  enum Index : size_t { kHost = 0, kUser = 1, kPassword = 2, kPath = 3, kTargetVersion = 4 };
  std::array<std::array<char, kSmsFieldSize>, kSmsFieldCount> fields{};

  std::string_view field(size_t index) const;
  // False, leaving the field empty, when the text does not fit.
  bool set(size_t index, std::string_view text);
};
static_assert(sizeof(SmsFotaFields) == kSmsFieldCount * kSmsFieldSize);

// How a download is tried: on which context first, and on how many more after a failure. The
// operator code comes from NV, as the agents read it.
struct SmsFotaRetries {
  uint8_t first_cid;
  uint8_t last_cid;
};
SmsFotaRetries sms_fota_retries(std::string_view operator_code);

// 1 when the download has started, 0 when it could not be set up; the busy flag is then clear.
int sms_fota_start(const SmsFotaFields& fields);
void sms_fota_busy_set(bool busy);
bool sms_fota_busy_get();

}  // namespace fota::update
