// Whole files on the PC. Backups are the only copy of a module's calibration, so a file is never
// overwritten in place.
#pragma once

#include <string>

#include "installer/base/bytes.h"

namespace wzk {

constexpr int kCannotOpenFile = -1;
constexpr int kCannotWriteFile = -2;

bool pc_file_exists(const std::string& path);
void remove_pc_file(const std::string& path);

// 0; -1 cannot be opened, -2 no memory, -3 cannot be read.
int readPcFile(const std::string& path, Bytes& content);

// 0, kCannotOpenFile or kCannotWriteFile. A failure leaves an earlier file of that name whole.
int writePcFile(ByteSpan content, const std::string& path);

// Before `content` replaces the file at `path`: keeps a different earlier content as "PATH.1",
// "PATH.2" and so on. False when that failed, and the file must stay.
bool keep_older_version(const std::string& path, ByteSpan content);

}  // namespace wzk
