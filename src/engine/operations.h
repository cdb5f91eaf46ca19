// The user's operations on an image as jobs (base/operation.h), the same
// for the window and the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/operation.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "tree/entry.h"

namespace dravo {

// ---- Opening ---------------------------------------------------------------

// Opens `path` into `image` with `lock` (ImageLock); what the loader left
// out is in the image's LoadCutLines() after it.
class OpenJob : public Operation {
 public:
  OpenJob(OperationQuery& query, DravoISOControl& image, std::string path,
          ImageLock lock = ImageLock::kNone)
      : Operation(query), image_(image), path_(std::move(path)), lock_(lock) {}
  int Run() override;

 private:
  DravoISOControl& image_;
  std::string path_;
  ImageLock lock_;
};

// ---- Saving -------------------------------------------------------------

// Saves the tree of `image` as a new file at `target`, or in place when
// `target` is empty. Sectors written are the job's range and position; an
// entry the save could not write is an entry error (its path in the image,
// the code's description, the failure detail) and ends the save. An incomplete tree is saved only
// when the query says so (else kDeclined, result kFailed, nothing written); a save as a new file
// that would lose files only the image's UDF shows drops the UDF only when the query says so (else
// kDeclined, result kUdfNotWritten with its failure detail, nothing written). A cancel leaves the
// target as it was: a new file is dropped; a save in place stops before it switches the descriptors
// (the old image stays whole), and once it has begun to switch them it finishes.
class SaveJob : public Operation {
 public:
  SaveJob(OperationQuery& query, DravoISOControl& image, std::string target = {})
      : Operation(query), image_(image), target_(std::move(target)) {}
  int Run() override;
  bool in_place() const { return target_.empty(); }
  // After a save that succeeded: what the saved image holds that some
  // readers refuse (written all the same), and what of the boot set-up it
  // could not keep.
  const std::vector<std::string>& write_warnings() const { return write_warnings_; }
  const std::vector<std::string>& boot_warnings() const { return boot_warnings_; }

 private:
  static int Progress(DravoOuputControl* output, void* job, int code, intptr_t a, intptr_t b);

  DravoISOControl& image_;
  std::string target_;
  std::vector<std::string> write_warnings_;
  std::vector<std::string> boot_warnings_;
  bool stop_answered_ = false;
};

// ---- Extracting --------------------------------------------------------

// Extracts `entries` (of one image) into the existing folder `dest`: each
// entry started sets the status to its name and the range to its length;
// bytes done are the position. A refused entry (unsafe name, a file in the
// way, a failed write) is an entry error, and the query says whether the
// others are still extracted; a destination that cannot be opened at all
// ends the job. Entries the image's load left out of an extracted folder
// are listed the same way, under their directory. A cancel stops at the
// next block. Result: 0, or the last failure's code (1 when entries were
// refused).
class ExtractJob : public Operation {
 public:
  ExtractJob(OperationQuery& query, std::vector<DravoISONodeObject*> entries, std::string dest,
             ExistingFiles existing)
      : Operation(query),
        entries_(std::move(entries)),
        dest_(std::move(dest)),
        existing_(existing) {}
  int Run() override;
  // The refused entries as the tree reports them (path, reason).
  const ExtractFailures& failures() const { return failures_; }

 private:
  static void Progress(void* job, DravoISONodeObject* entry, uint64_t bytes_done);

  std::vector<DravoISONodeObject*> entries_;
  std::string dest_;
  ExistingFiles existing_;
  ExtractFailures failures_;
};

// ---- Volume options ----------------------------------------------------

// Changes to the volume options of an image; the fields left empty stay.
// Every option given counts as a change: the image is then marked
// modified, and a save writes the tree again.
struct VolumeOptions {
  std::optional<bool> joliet;
  std::optional<bool> rock_ridge;
  std::optional<bool> long_iso_names;  // ISO 9660 names up to 31 characters
  // A UDF bridge beside ISO 9660 in the next Save As (off: an image that
  // had UDF is written without it).
  std::optional<bool> udf;
  // A descriptor text (VolumeTextIndex) for the primary descriptor; while
  // the process's same_text holds, the Joliet one takes it too.
  struct Text {
    size_t field = 0;
    std::string value;
    bool joliet_block = false;  // only the Joliet descriptor's text
  };
  std::vector<Text> texts;
  // The label is taken again from text 0 of the descriptor that names the
  // tree (Joliet's when Joliet is written): the root's name and the volume
  // label become it.
  bool relabel = false;
};

// Applies `options` to `image`. Returns what renaming the root gave (a
// refused label leaves the rest set).
EditResult SetVolumeOptions(DravoISOControl& image, const VolumeOptions& options);

}  // namespace dravo

// The edits of the tree and of the boot image.
#include "engine/edit_jobs.h"  // IWYU pragma: export
