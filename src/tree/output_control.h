// The object that carries one save: where bytes go, which sector map
// allocates, whether unchanged data is copied, progress and error reports,
// and the writer's walk state (directory contexts, path table records).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/file_io.h"

namespace dravo {

class ImageContext;
class DravoISOMemMgr;
class DravoFile;
class DravoISONodeObject;
class DravoISONodeTree;
class DravoOuputControl;

// (output, user data, code, a, b): code 1 progress (a done, b total sectors),
// 2 error on an entry (a code, b entry), 3 entry being written (a entry or 0).
// A nonzero answer stops the save: every write after it fails.
using ProgressCallback = int (*)(DravoOuputControl* output, void* user_data, int code, intptr_t a,
                                 intptr_t b);

enum ProgressCode : int { kProgressSectors = 1, kProgressError = 2, kProgressEntry = 3 };

// The directory whose children are being written.
struct ParentDirControl {
  uint32_t iso_index = 0;
  uint32_t joliet_index = 0;
  uint32_t level = 0;
  // The children's file data goes at or after this sector (0: anywhere).
  uint32_t data_floor = 0;
  std::vector<uint64_t> iso_parent_links;  // byte positions of children's ".." records
  std::vector<uint64_t> joliet_parent_links;
};

// Where a directory's extents go, decided before any file data is placed.
struct DirLayout {
  uint32_t iso_start = 0;
  uint32_t iso_sectors = 0;
  uint32_t joliet_start = 0;
  uint32_t joliet_sectors = 0;
  // With Rock Ridge: sectors right after the ISO 9660 extent holding the
  // continuation areas (SUSP CE) of the directory's records.
  uint32_t rock_sectors = 0;
  // Moved into the relocation folder in the ISO 9660 hierarchy (RRIP
  // 4.1.5); its record in its parent is a placeholder that points here (CL).
  bool moved = false;
  // With Rock Ridge: the directory's PX file serial number; its files
  // follow it, numbered in child order.
  uint32_t serial = 0;
  // The children's identifiers, in child order: made once by the layout,
  // used by it, by the path table and by the writer (Joliet's empty
  // without a Joliet tree).
  std::vector<std::string> iso_ids;
  std::vector<std::string> joliet_ids;
  // With Rock Ridge: the System Use bytes of the directory's ISO 9660
  // records as the layout encoded them, in record order ("." and ".."
  // first), each after a byte of its length; the writer appends them to
  // the records it makes and drops them. Empty where the fields depend on
  // placement (continuation areas, relocated directories): the writer then
  // encodes them itself.
  std::vector<uint8_t> rock_fields;
  // With `rock_fields`: the children (by index) whose link targets are
  // long enough to warn of, with the targets' lengths.
  std::vector<std::pair<size_t, size_t>> long_links;
};

// Rock Ridge relocation (RRIP 4.1.5): with Rock Ridge written, a directory
// the ISO 9660 hierarchy would place below its eighth level (ECMA-119
// 6.8.2.1, the root being the first) is recorded in one folder of the root
// instead, there marked RE, with ".." leading to that folder and PL to its
// parent. Joliet keeps the tree as it is.
struct Relocation {
  std::string id;    // the folder's ISO 9660 identifier; empty when nothing moved
  std::string name;  // its Rock Ridge name
  DirLayout layout;
  // The root's children before which its record stands in the root.
  size_t position = 0;
  // The moved directories in record order, with their identifiers there.
  std::vector<DravoISONodeTree*> moved;
  std::vector<std::string> moved_ids;
  uint32_t serial = 0;  // the folder's PX file serial number
  // One past the directories of the ISO 9660 hierarchy: libarchive, which
  // streams the image in extent order, names a file below a moved
  // directory by its place only once it has read the directory holding the
  // placeholder, so such files' data starts here or later.
  uint32_t data_floor = 0;

  bool active() const { return !moved.empty(); }
};

// Path table records (ECMA-119 9.4) per directory level, in visiting order.
using PathLevels = std::vector<std::vector<std::vector<uint8_t>>>;

// "Ouput" is the class's name as the program has always spelled it; keep it.
class DravoOuputControl {
 public:
  DravoOuputControl(ImageContext* context, ProgressCallback callback, void* user_data);

  // Writes at a logical image offset; 0, or 1 for a short write or no target.
  int WriteAt(const void* buffer, uint64_t offset, size_t length);

  // In-kernel copies into the output (copy_file_range), for data that goes
  // over unchanged. True when the output holds bytes [offset, offset +
  // length) in one run of its file (a plain ISO, not a BIN).
  bool TakesKernelCopy(uint64_t offset, uint64_t length) const;
  // Copies `length` bytes of `source_fd` at `source_offset` to the output's
  // logical `offset`, which TakesKernelCopy must accept: 0, kReadFailed
  // when the source failed or ended first, or 1 for a failed write. Counts
  // as one write, like WriteAt.
  int CopyIn(int source_fd, uint64_t source_offset, uint64_t offset, uint64_t length);
  // True when `count` sectors of the open image from `first` can be copied
  // to the output's `offset` in the kernel (both files lay them out in one run).
  bool ImageSectorsTakeKernelCopy(uint32_t first, uint32_t count, uint64_t offset) const;
  // Copies them: as CopyIn, with the bounds a read of the image checks.
  int CopyImageSectors(uint32_t first, uint32_t count, uint64_t offset);

  void AddProgress(uint32_t sectors);
  void NotifyEntry(DravoISONodeObject* entry);
  void NotifyError(DravoISONodeObject* entry, int code);
  void PushParent(ParentDirControl* context) { parent_stack.push_back(context); }
  ParentDirControl* PopParent();
  // True once the callback asked to stop: the save then fails at its next write.
  bool stop_requested() const { return stopped; }
  // From here on the callback's answer is not heeded (a save in place that
  // has begun to switch its descriptors finishes).
  void DisallowStop() { stop_allowed = false; }
  ParentDirControl* CurrentParent() const {
    return parent_stack.empty() ? nullptr : parent_stack.back();
  }
  // The sector map in use: the private one of a new file, else the image's.
  DravoISOMemMgr& Map() const;

  ImageContext* context;
  DravoISOMemMgr* sector_map = nullptr;
  DravoFile* output_file = nullptr;
  ProgressCallback callback;
  void* user_data;
  bool copy_all = false;
  // Rock Ridge fields (RRIP 1.12) in the records of the ISO 9660 tree.
  bool rock_ridge = false;
  // Where each file copied from the image went: its old first sector to
  // its new one (boot images that are tree files follow their file).
  std::map<uint32_t, uint32_t> copied_extents;
  // The output is a new file, cut to its size at the end: CopyIn leaves
  // the holes of a sparse source unwritten, and the output stays sparse.
  bool skip_source_holes = false;
  uint32_t progress = 0;
  std::vector<ParentDirControl*> parent_stack;
  PathLevels iso_path_levels;
  PathLevels joliet_path_levels;
  std::unordered_map<const DravoISONodeObject*, DirLayout> layout;
  Relocation relocation;
  // With Rock Ridge: the files whose records go on in a continuation area
  // (SUSP CE) of their directory. libarchive reads a file's continuation
  // area only before the file's data, so their data starts at or after
  // `directories_end`, one past the ISO 9660 directories and their areas.
  std::unordered_set<const DravoISONodeObject*> continued;
  uint32_t directories_end = 0;
  // What was written that some readers refuse, for the user; the save
  // goes on.
  std::vector<std::string> warnings;
  // With `keep_data_places`: where each file's data went, as runs of
  // (first sector, bytes), for a file system written beside ISO 9660 over
  // the same data (UDF).
  bool keep_data_places = false;
  std::unordered_map<const DravoISONodeObject*, std::vector<std::pair<uint32_t, uint32_t>>>
      data_places;

 private:
  // Starts the write-back of the output's file as the writes go on, so the
  // flush before it is named (or before the descriptors switch in place)
  // waits for little.
  void Wrote(const DravoFile& target, uint64_t bytes);
  WriteBehind write_behind_;
  int write_behind_for_ = -1;  // the descriptor write_behind_ watches
  void Answer(int answer);

  bool stopped = false;
  bool stop_allowed = true;
};

// Sizes every directory of the tree and allocates its extents, ISO ones
// then Joliet ones, each in depth-first order from the root, so that all
// directories precede the file data and every parent precedes its children
// (readers that stream the image, libarchive's among them, need both); with
// relocated directories the ISO 9660 ones go in the order of that
// hierarchy, the relocation folder's subtree first. Collects the ISO 9660
// path table records (`iso_path_levels`) of the hierarchy as written.
int LayOutDirectories(DravoOuputControl& output, DravoISONodeTree& root);

// Joins the records of all levels into one type L path table, turning each
// record's parent index within its level into a directory number.
int BuildPathTable(const PathLevels& levels, std::vector<uint8_t>* buffer, uint32_t* size);

}  // namespace dravo
