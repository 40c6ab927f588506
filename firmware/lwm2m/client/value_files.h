// Object instances in files, so that they survive a restart. Under the working path:
//
//   DEF/     as installed
//   BST/     a copy of DEF/ with what the bootstrap server wrote
//   CUR/     a copy of BST/ or DEF/ with every later change
//   0_0_STS  the status file: a server URI that the host has set
//
// The last of the three directories that exists is the one in use. Files and directories appear
// whole or not at all, whenever the power fails.
#pragma once

#include <array>

#include "lwm2m/client/client.h"

namespace lwm2m {

struct ValueFiles {
  static constexpr size_t kMaxBootstrapped = 10;

  util::FixedText<12> working_path;
  bool persistence = false;
  // Changes are only noted, and saved together at Bootstrap-Finish.
  bool bootstrapping = false;
  std::array<Path, kMaxBootstrapped> bootstrapped;  // Unused places hold the root.
};

// ---- Directories

WorkingDirectory working_directory(const Lwm2mCoreContext& core);
FilePath directory_path(const Lwm2mCoreContext& core, WorkingDirectory directory);
FilePath instance_path(const Lwm2mCoreContext& core, WorkingDirectory directory,
                       const Path& instance);
FilePath list_path(const Lwm2mCoreContext& core, WorkingDirectory directory);
bool read_whole_file(const FilePath& path, Value& content);

bool Lwm2mCore_fileCopyToUltimateDirectory(Lwm2mCoreContext& core, WorkingDirectory target);
void remove_directory(Lwm2mCoreContext& core, WorkingDirectory directory);

// The bootstrap directory is made at the server's first write and only filled at its finish. One
// that a power cut left in between would pass for a bootstrap that is done.
void mark_bootstrap_finished(Lwm2mCoreContext& core);
void discard_unfinished_bootstrap(Lwm2mCoreContext& core);

// ---- Saving

void Lwm2mCore_WriteToFileEnable(Lwm2mCoreContext& core, bool enabled);
// Saves a changed instance, notes it for Bootstrap-Finish, or does nothing, as the flags say.
void persist_change(Lwm2mCoreContext& core, const Path& instance);
bool save_to_current(Lwm2mCoreContext& core, const Path& instance);
bool Lwm2mCore_storeObjResourceChange(Lwm2mCoreContext& core, const Path& instance);
bool add_to_object_list(Lwm2mCoreContext& core, const Path& instance);
bool Lwm2mCore_hasObjectBootstrappedFromServer(const Lwm2mCoreContext& core, int32_t object);
void Lwm2mCore_saveBootstrappedValuesFromMemory(Lwm2mCoreContext& core);

// ---- Loading

bool load_instance_file(Lwm2mCoreContext& core, std::string_view file);
// False when there is no object list, or a damaged one.
bool restore_working_directory(Lwm2mCoreContext& core, Vector<FilePath>* unloaded);
void load_bootstrap_instances(Lwm2mCoreContext& core, int32_t object);

// ---- Secrets

bool is_secret(const Path& path);
bool append_secret_entry(Lwm2mCoreContext& core, Value& file, const Path& path, util::Bytes secret);
// From the sealed form, or from the plain one that installed defaults may use.
bool parse_secret(Lwm2mCoreContext& core, int32_t resource, std::string_view text, Value& secret);

// ---- What the files say before the start

// The first two lines of the status file, or of a Security instance's.
struct AccountSummary {
  Uri uri;
  bool is_bootstrap_server = false;
};

std::optional<AccountSummary> read_status_file(Lwm2mCoreContext& core);
StatusUpdate update_status_file(Lwm2mCoreContext& core, std::string_view text);
RestoredState read_restored_state(Lwm2mCoreContext& core);

}  // namespace lwm2m
