// A package download over FTP, straight into the package partition. It runs on the task that
// calls it; the package check judges what it leaves there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fota::update {

// As the caller of kvax_fota_get_delta() lays it out. Texts are NUL-terminated within their field.
struct FtpParameters {
  char url[256];  // "ftp://" (optional), host, "/", optional folders, file name.
  char user[256];
  char password[256];
  uint8_t reserved[13];
  uint8_t cid;
  uint8_t connected;  // 1: the context is up already, and is neither activated nor deactivated.
  uint8_t reserved_2[13];
};
static_assert(sizeof(FtpParameters) == 796);

enum FtpResult : int32_t {
  kFtpSuccess = 0,
  kFtpFailure = 1,  // Also a PDP, size query or flash failure.
  kFtpBadUrl = 2,
  kFtpConnectFailed = 5,  // Or the login.
  kFtpFolderFailed = 6,
  kFtpTransferFailed = 7,
};

struct FtpLocation {
  std::string_view host;
  std::string_view folder;  // Empty when the file is in the login folder.
  std::string_view file;
};

// Empty for a URL without a host or a file name.
std::optional<FtpLocation> split_ftp_url(std::string_view url);

FtpResult run_ftp_download(const FtpParameters& parameters);

}  // namespace fota::update
