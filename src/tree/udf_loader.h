// Loading the entry tree from a UDF file system (udf/files.h): the same
// directories and files an ISO 9660 tree loads into, so listing, search,
// extraction and editing work alike on files that only UDF describes.
#pragma once

#include <string>
#include <vector>

#include "udf/files.h"

namespace dravo {

class DravoISONodeTree;
class ImageContext;

// What a UDF file system holds, read by udf::ListTree.
struct UdfTree {
  udf::Volume volume;
  udf::FileEntry root;
  std::vector<udf::TreeItem> items;  // parents before their children
  std::vector<std::string> skipped;  // "PATH: why"
  // Files (not directories) among the items.
  uint64_t Files() const;
};

// Reads the UDF file system of an image whose sectors `read` gives; a
// failure names why (no volume, no readable root).
udf::Result ReadUdfTree(const udf::SectorReader& read, uint64_t sectors, UdfTree* tree);

// The files (not directories) of the same UDF file system, counted as the
// walk reads them with nothing kept; the count stops at `limit` + 1. Fails
// where ReadUdfTree does.
udf::Result CountUdfFiles(const udf::SectorReader& read, uint64_t sectors, uint64_t limit,
                          uint64_t* files);

// Fills `root`, an empty directory of `context`'s image, with the entries
// of `tree`: names in UTF-8, times, UDF permissions as POSIX modes, data as
// the extents of the image that hold it. Entries the tree cannot hold, and
// those the walk left out, are added to the image's load cuts. 0, or the
// error that stopped the root's own load.
int LoadUdfTree(ImageContext* context, DravoISONodeTree* root, const udf::SectorReader& read,
                const UdfTree& tree);

}  // namespace dravo
