// Moving local files to the desktop's trash as file managers do
// (the freedesktop.org trash layout, version 1.0): the home trash below
// $XDG_DATA_HOME, or the trash at the top of the file's own mount when the
// file lives on another one; each trashed file gets its .trashinfo record.
#pragma once

#include <QString>

namespace dravo::ui {

struct TrashResult {
  bool ok = false;
  QString trashed_as;  // the file's path inside the trash's files folder
  QString error;       // why it could not be trashed
};

// Moves the file, folder or link at `path` to the trash. Nothing is
// written into the working folder, and nothing is copied: a file that
// cannot be moved into a trash on its own mount stays where it is.
TrashResult MoveToTrash(const QString& path);

// The home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when that
// variable is unset, empty or not an absolute path; empty when neither is
// known.
QString HomeTrashPath();

}  // namespace dravo::ui
