// The window's rules for names typed in place, and the text a refused edit
// shows. Clashes and empty names are the engine's (engine/editing.h); what
// is here only the window asks.
#pragma once

#include <QString>

#include "engine/editing.h"

namespace dravo::ui {

// What to show for a failed edit: the engine's message and, when a file
// or entry failed, its cause on a second line.
QString EditMessage(const EditResult& result);
// Renames `entry` to a name typed in a view. A "/" or NUL is refused here
// with the window's own message, before the engine sees the name.
EditResult RenameTyped(DravoISONodeObject& entry, const QString& name);
// The folder tree's cut: a typed name of 16 characters or more keeps its
// first 14 (one of 15 is kept whole).
QString CutFolderName(const QString& name);

}  // namespace dravo::ui
