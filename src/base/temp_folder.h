// Private temporary folders and their removal.
#pragma once

#include <string>

namespace dravo {

// Creates a new private folder "DravoISO_XXXXXXXXXXXXXXXX" (mode 0700) under
// $TMPDIR or /tmp and returns its path without a trailing slash. An existing
// folder is never adopted; after ten names that could not be created the
// result is empty.
std::string MakeTempFolder();

// Removes a folder and everything below it. Symbolic links are removed as
// links, never followed. Failures of single entries are ignored; the result
// is 0 when the folder itself was removed and 1 otherwise.
int DeleteFolderTree(const std::string& path);

}  // namespace dravo
