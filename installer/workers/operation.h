// One operation on a running module, written as the chain of its steps:
//
//   return Operation(session, Codes::kPlain).offline(1).unlock(2).step(3, ...).reset(4).finish();
//
// It opens the port, skips whatever follows the first failure, and closes the port. The number
// given to a step is what its failure adds to the result.
#pragma once

#include <functional>
#include <string>

#include "installer/diag/efs.h"
#include "installer/diag/maker.h"
#include "installer/module/session.h"

namespace wzk {

enum class Codes {
  kPlain,      // Step k fails with -k.
  kComposite,  // Step k fails with k * 0x100 plus the size of the cause, if that is below 0x100.
};

enum class Reset { kNo, kYes };

// The messages of the three steps that move a file.
struct TransferTexts {
  const char* open;
  const char* transfer;
  const char* close;
};

// The messages of the three steps of a request that is answered twice.
struct DelayedTexts {
  const char* send;
  const char* first_answer;
  const char* second_answer;
};

constexpr char kCannotOpenOnModule[] = "Cannot open file on module!";
constexpr char kCannotReadFromModule[] = "Cannot read file from module!";
constexpr char kCannotCloseOnModule[] = "Cannot close file on module!";
constexpr char kCannotDeleteOnModule[] = "Cannot delete file on module!";
constexpr char kCannotWriteTemp[] = "Cannot write temp file to module!";
constexpr char kCannotCloseTemp[] = "Cannot close temp file on module!";
constexpr char kUnlockFailed[] = "error checking SPC!";
constexpr TransferTexts kDownloadTexts{kCannotOpenOnModule, kCannotReadFromModule,
                                       "Cannot close file on module! ***"};

int step_code(Codes codes, int step, int cause = 0);

class Operation {
 public:
  // Returns 0, or the cause of the step's failure.
  using Action = std::function<int(Channel*)>;
  using FileAction = std::function<int(Channel*, int handle)>;

  Operation(Session& session, Codes codes, int waiting_log_level = 1);

  // An empty message is not logged.
  Operation& step(int number, const std::string& message, const Action& action);

  Operation& offline(int number);
  Operation& unlock(int number);
  Operation& pause(uint32_t milliseconds);
  // Also waits for the module to leave.
  Operation& reset(int number, Reset wanted = Reset::kYes);
  Operation& unlink(int number, const char* message, Fs fs, const std::string& path);

  // Each of these is three steps, numbered from `first`.
  Operation& with_file(int first, const TransferTexts& texts, Fs fs, const std::string& path,
                       int flags, const FileAction& transfer);
  Operation& download(int first, const TransferTexts& texts, Fs fs, const std::string& path,
                      const std::string& pc_path);
  Operation& upload(int first, const TransferTexts& texts, Fs fs, const std::string& path,
                    ByteSpan data);
  // `name` is the request's argument; `status` gets that of the second answer.
  Operation& delayed_request(int first, const DelayedTexts& texts, MakerCommand command,
                             const std::string& name, uint32_t& status);

  // The same as with_file(), for a file that the caller has tried to open.
  Operation& with_open_file(int first, const TransferTexts& texts, Fs fs, int handle,
                            int open_error, const FileAction& transfer);

  bool ok() const { return result_ == 0; }
  // The result so far; the port stays open.
  int result() const { return result_; }
  int finish(int closed_log_level = 1);

 private:
  Session& session_;
  Codes codes_;
  int result_ = 0;
};

}  // namespace wzk
