// Walks through the module's folder trees. A folder that cannot be read to its end fails the walk.
#pragma once

#include <vector>

#include "installer/workers/operation.h"

namespace wzk {

struct NumberedEntry : EfsDirEntry {
  int sequence = 0;
};

// The module has few folder handles, so a folder is read whole and closed before anything is done
// with what is in it. The errors are errno values, or negative when the module did not answer.
struct Folder {
  std::vector<NumberedEntry> entries;
  int open_error = 0;
  int read_error = 0;
  int close_error = 0;
};

Folder read_folder(Channel* channel, const std::string& path, Fs fs);

// Appends the entries of an open folder. Returns 0 or a read error.
int read_entries(Channel* channel, Fs fs, uint32_t handle, std::vector<NumberedEntry>& entries);

void report_unmanaged(const NumberedEntry& entry);

// A folder with all that is in it, or a single file. 0, also when there is neither; or -1 to -10.
int eraseFolder(Session& session, const std::string& path, Fs fs);

enum class Listing {
  kShow,
  kCheck,  // Fails at the first entry whose attributes cannot be right.
};

// On the open port. 0, -1 to -9, or in a check -88 for a file and -99 for the third kind of entry.
int listFolder(Session& session, const std::string& path, Fs fs, Listing listing);

}  // namespace wzk
