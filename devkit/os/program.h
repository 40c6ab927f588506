// What a console program needs of the system: its own file, its exit status, a key press, and
// files that are replaced in one step.
#pragma once

#include <string>

namespace devkit::os {

// The running program's file, however it was called. Empty if the system does not tell.
std::string own_program_path();

// What main() returns for a result code. POSIX keeps only the low byte, so there a failure whose
// low byte is 0 becomes 1.
int exit_status(int code);

// Returns at once when the input is no console.
void wait_for_key();

bool path_exists(const std::string& path);
// False for a folder, a device or a pipe.
bool is_plain_file(const std::string& path);

// Creates an empty file at `path` unless something is there already, in one step: of several
// programs that claim one name at once, one gets it. False when the name is taken or the file
// cannot be made.
bool claim_new_file(const std::string& path);

// Puts `draft` on the disk and then in the place of `path`. At no moment is `path` half written.
bool replace_file(const std::string& draft, const std::string& path);

}  // namespace devkit::os
