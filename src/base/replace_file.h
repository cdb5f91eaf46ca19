// Whole-file outputs that replace their target only once they are complete.
// The data goes to a temporary file beside the target, which a commit syncs
// and renames over the target (POSIX rename(2) swaps the name in one step),
// so a failure, a cancel or a signal leaves the old target as it was. A
// target that exists and is not a regular file (a device, a FIFO) is
// written directly: nothing can be renamed over it. An existing regular
// target is locked as a save in place locks an image (LockWholeFile), from
// the open to the rename: a program that rewrites it in place meanwhile
// would go on writing into the replaced file, and its change would be lost.
#pragma once

#include <initializer_list>
#include <string>

#include "base/file_io.h"

namespace dravo {

// Whether ReplacingOutput::Open locks an existing target itself, or the
// caller holds the file's lock already (it reads the very file it replaces).
enum class TargetLock { kTake, kHeldByCaller };

class ReplacingOutput {
 public:
  ReplacingOutput() = default;
  ~ReplacingOutput() { Abandon(); }
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  // Starts the output for `target`. A symbolic link at `target` is
  // followed: the file it points to is replaced and the link stays. An
  // existing regular target lends its permission bits and owner to the new
  // file. False with errno and the failure detail set when nothing could be
  // opened, or when another program holds a lock on the target (errno
  // EAGAIN, "TARGET: locked by another program"). Where the file system
  // offers no locks the target is replaced without one.
  bool Open(const std::string& target, TargetLock lock = TargetLock::kTake);

  // The open output, read/write, positioned at 0.
  FileHandle& file() { return file_; }
  int fd() const { return file_.fd(); }
  // Where the data goes now: the temporary file, or the target itself.
  const std::string& writing_path() const { return writing_; }
  // True when the data goes to a temporary file that a commit renames.
  bool replacing() const { return replacing_; }

  // Makes what was written the target: sync the file, rename it over the
  // target, sync the folder. False with errno and the failure detail set;
  // the temporary file is gone either way.
  bool Commit();
  // Drops the temporary file; the target stays as it was. A direct output
  // is only closed.
  void Abandon();

  // The engine code for the last failed Open or Commit: 32 when the target
  // was locked, 24 for a full disk or quota, else 31.
  int ErrorCode() const;

 private:
  FileHandle file_;
  std::string target_;    // as the caller named it (for messages)
  std::string resolved_;  // the file that is replaced, links followed
  std::string writing_;
  FileHandle target_lock_;  // holds the lock on the replaced file
  int error_ = 0;
  bool locked_out_ = false;
  bool replacing_ = false;
  int registry_slot_ = -1;
  // The replaced file's owner and mode, given to the new file at the commit.
  bool keep_attributes_ = false;
  unsigned target_uid_ = 0, target_gid_ = 0, target_mode_ = 0;
};

// True when both paths name one existing file (the same device and inode,
// so hard links and symbolic links count).
bool IsSameFile(const std::string& a, const std::string& b);

// True, with the output's path as the failure detail, when `output` is the
// same file as any of `inputs` (empty inputs are skipped). Writers check
// this before they open anything for writing.
bool OutputIsAnInput(const std::string& output, std::initializer_list<std::string> inputs);

// Temporary files that a signal must not leave behind. Registered paths are
// unlinked by the handler this installs for SIGINT, SIGTERM and SIGHUP
// (only where the signal still has its default action), which then ends
// the process by the signal's default action. Safe to call from any
// thread; -1 when every slot is taken (the file is then just not cleaned).
int RegisterTemporaryFile(const std::string& path);
void UnregisterTemporaryFile(int slot);
// Unlinks every registered file; async-signal-safe, for handlers of their
// own (the command line's Ctrl-C handling calls it before it exits).
void RemoveTemporaryFiles();

}  // namespace dravo
