// The editing commands every caller runs the same way: duplicate checks by
// long name (without regard to case), work in the order given, stop at the
// first failure keeping what was done, and the message to show. Each runs
// its job of engine/edit_jobs.h, which a front end builds itself to follow
// its progress, cancel it or answer its questions.
#pragma once

#include <string>
#include <vector>

namespace dravo {

class DravoISONodeObject;
class DravoISONodeTree;

struct EditResult {
  int code = 0;         // engine error code; 15 for a name clash
  std::string message;  // what to show the user; empty on success
  // Things left out on the way that did not stop the command (links to
  // folders, FIFOs, ...), one text each, shown even on success.
  std::vector<std::string> warnings;

  bool ok() const { return code == 0; }
};

// Adds local files and folders to `target`, in order. A folder given with a
// trailing "/" adds what it holds instead of itself (as rsync reads it).
// A local entry that cannot be read stops the batch like a name clash.
EditResult AddLocalPaths(DravoISONodeTree& target, const std::vector<std::string>& paths);
// A new folder ("New Folder", "New Folder 1", ...).
EditResult MakeFolder(DravoISONodeTree& target, DravoISONodeObject** out = nullptr);
// A new folder called `name`; refused when the name is not one path
// component or is taken.
EditResult MakeFolder(DravoISONodeTree& target, const std::string& name,
                      DravoISONodeObject** out = nullptr);
// Renames an entry; the root's rename is the volume label. A name must be
// one path component: not ".", "..", nor holding "/" or NUL.
EditResult RenameEntry(DravoISONodeObject& entry, const std::string& new_name);
// Removes entries (never the root).
EditResult RemoveEntries(const std::vector<DravoISONodeObject*>& entries);
// Copies entries into `target`; with `move`, deletes the sources once every
// copy succeeded. A folder is never copied or moved into itself or below
// itself: that is refused before anything changes.
EditResult PasteEntries(DravoISONodeTree& target, const std::vector<DravoISONodeObject*>& sources,
                        bool move);

// True unless the tree's names came from Rock Ridge, where names that differ
// only in letter case are different names. (ISO 9660 and Joliet names are
// not told apart by case, nor are those of a tree made here: a name that
// differs from another only in case is refused as a clash.)
bool CaseInsensitiveNames(const DravoISONodeTree& root);
// "/DIR/FILE" inside the image: each component names the child of exactly
// that name; failing that, where CaseInsensitiveNames holds, the one child
// of that name in another letter case (none when several are).
DravoISONodeObject* FindEntry(DravoISONodeTree& root, const std::string& path);

}  // namespace dravo
