// The editing commands every caller runs the same way: duplicate checks by
// long name (without regard to case), work in the order given, stop at the
// first failure keeping what was done, and the message to show.
#pragma once

#include <string>
#include <vector>

namespace dravo {

class DravoISONodeObject;
class DravoISONodeTree;

struct EditResult {
  int code = 0;         // engine error code; 15 for a name clash
  std::string message;  // what to show the user; empty on success

  bool ok() const { return code == 0; }
};

// Adds local files and folders to `target`, in order.
EditResult AddLocalPaths(DravoISONodeTree& target, const std::vector<std::string>& paths);
// A new folder ("New Folder", "New Folder 1", ...).
EditResult MakeFolder(DravoISONodeTree& target, DravoISONodeObject** out = nullptr);
// Renames an entry; the root's rename is the volume label.
EditResult RenameEntry(DravoISONodeObject& entry, const std::string& new_name);
// Removes entries (never the root).
EditResult RemoveEntries(const std::vector<DravoISONodeObject*>& entries);
// Copies entries into `target`; with `move`, deletes the sources once every
// copy succeeded.
EditResult PasteEntries(DravoISONodeTree& target, const std::vector<DravoISONodeObject*>& sources,
                        bool move);

// "/DIR/FILE" inside the image: exact names first, then without regard to case.
DravoISONodeObject* FindEntry(DravoISONodeTree& root, const std::string& path);

}  // namespace dravo
