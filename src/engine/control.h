// The engine object behind one image: its container, entry tree, sector
// map, volume texts, boot state and the running sector total of the image
// as it would be saved.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "containers/dravo_file.h"
#include "iso/sector_map.h"
#include "tree/directory.h"
#include "tree/image_context.h"
#include "tree/output_control.h"

namespace dravo {

// The nine text fields of a volume descriptor, each stored with two zero
// bytes after it: offset in the block, offset in the descriptor, width.
struct VolumeTextField {
  const char* key;
  size_t block_offset;
  size_t descriptor_offset;
  size_t width;
};
inline constexpr size_t kVolumeTextBytes = 705;
inline constexpr VolumeTextField kVolumeTextFields[9] = {
    {"volume", 0, 40, 32},        {"system", 34, 8, 32},       {"volume_set", 68, 190, 128},
    {"publisher", 198, 318, 128}, {"preparer", 328, 446, 128}, {"application", 458, 574, 128},
    {"copyright", 588, 702, 37},  {"abstract", 627, 739, 37},  {"bibliographic", 666, 776, 37}};
using VolumeText = std::array<uint8_t, kVolumeTextBytes>;

// An advisory lock on an image file (an open file description lock,
// F_OFD_SETLK, on the whole file), so that two programs never rewrite one
// image at once and none rewrites an image another one is reading from.
enum class ImageLock { kNone, kShared, kExclusive };

// What OpenImage reads: the whole entry tree, or the descriptors alone for
// a caller that walks the directory records itself.
enum class OpenTree { kLoad, kSkip };
// The file system an image's tree is read from. kAuto: UDF when the ISO
// 9660 / Joliet tree lacks files that UDF has (installer-style images),
// else Rock Ridge, Joliet or ISO 9660 names, in that order; kIso: the
// primary tree (with its Rock Ridge names); kJoliet: the Joliet tree.
enum class TreeSource { kAuto, kUdf, kIso, kJoliet };

struct SavePlan;   // engine/save_plan.h
struct BootModel;  // engine/boot_preserve.h

class DravoISOControl : public ImageContext {
 public:
  // Sectors an image we write may have, and what the size display measures
  // against: edits that would grow the image past it are refused, and so
  // is a save of a larger tree.
  static constexpr uint32_t kCapacity = 5247000;
  // Sectors the sector map of an opened image covers: every sector a 32-bit
  // extent location can address (DVD and BD images included). An opened
  // image larger than kCapacity is read, listed, searched and extracted
  // whole; it is saved only once removals brought it within kCapacity.
  static constexpr uint32_t kReadCapacity = UINT32_MAX;
  static constexpr uint32_t kSectorSize = iso::kSectorBytes;
  static constexpr uint32_t kSectorMask = 2047;

  DravoISOControl();
  DravoISOControl(const DravoISOControl&) = delete;
  DravoISOControl& operator=(const DravoISOControl&) = delete;
  ~DravoISOControl();

  bool IsImageOpen() const { return root != nullptr; }
  void Reset();
  void SetModified(bool value) override { modified = value; }
  bool IsUnsaved() const { return !image_file || image_path.empty(); }
  // Reads `count` sectors from `first`; 10 without an image (one opened
  // without its tree reads all the same), 9 without a container, 5 when
  // the range is not all in the file or a read is short. Safe from several
  // threads at once.
  int ReadSectorsToBuffer(uint32_t first, uint32_t count, std::vector<uint8_t>& buffer) override;
  int ReadSectors(uint32_t first, uint32_t count, void* destination);
  // Adds or subtracts whole sectors for a byte count (rounded up).
  int AddBytes(uint64_t bytes, bool add) override;
  // 16, and nothing changes, when the total would drop below 0 or grow past
  // kCapacity (past kReadCapacity while an image is being read).
  int AddSectors(int64_t count) override;
  // 0, or 16 with the reason as the failure detail when the tree needs more
  // sectors than an image we write may have.
  int CheckWritableSize() const;
  DravoFile* ImageFile() const override { return image_file.get(); }
  bool HasBootImage() const;
  static std::string ErrorText(int code) { return dravo::ErrorText(code); }
  // Work on detached threads that uses this control (releasing a removed
  // directory); the destructor waits for it.
  void BeginBackgroundWork() override;
  void EndBackgroundWork() override;
  // Until every release started by a removal has given its sectors back.
  void WaitForBackgroundWork();
  // Destroys the control on a detached thread.
  static void DestroyInBackground(std::unique_ptr<DravoISOControl> control);

  int NewImage();
  // Opens an image; with a lock other than kNone the lock is taken before
  // anything of the image is read (32 when another program holds a
  // conflicting one), so a tree that may be saved in place is never read
  // while another writer changes the file.
  // With OpenTree::kSkip only the container and the descriptors are read
  // (Joliet and Rock Ridge detected as for a load): `root` stays null, so
  // IsImageOpen() is false and nothing can be edited or saved, but
  // ReadSectorsToBuffer reads the image and `tree_record` and
  // `tree_names_joliet` say where the tree would have been read from.
  int OpenImage(const std::string& path, ImageLock lock = ImageLock::kNone,
                OpenTree tree = OpenTree::kLoad);
  // Releases the image and its lock.
  int CloseImage();

  // The lock on the open image file. A program that may save in place holds
  // a shared lock while the image is open (others can still read it and
  // save it elsewhere, none can save it in place) and asks for the
  // exclusive one when it saves; SaveImage does that upgrade itself and
  // goes back to the lock held before. Changing the mode is atomic: a
  // refused upgrade keeps the shared lock. 0; 32 when another program holds
  // a conflicting lock; 31 when an exclusive lock is asked for a file that
  // cannot be opened for writing; 10 without an open image file.
  int LockImage(bool exclusive);
  void UnlockImage();
  ImageLock HeldImageLock() const { return lock_mode_; }

  int LoadBootCatalog();
  // Reserves and counts what `model` keeps, and holds it.
  int TakeBootModel(std::unique_ptr<BootModel> model);
  int ReleaseBootExtents();
  // A floppy-emulation boot image file (1.2, 1.44 or 2.88 MB) for the next
  // save; 13 when it is missing, 20 for any other size.
  int LoadBootImage(const std::string& path);
  // Writes the boot image (the loaded file, or the image's own) to `path`.
  int SaveBootImage(const std::string& path);
  void ClearBootImage();
  // The boot record into `descriptor`, the catalog and the images into the
  // image being saved.
  int WriteBootStructures(DravoOuputControl& output, uint8_t descriptor[2048]);
  int CopySectors(DravoOuputControl& output, uint32_t target, uint32_t source, uint32_t count);
  static void FillValidationEntry(uint8_t* catalog);
  static void FillInitialEntry(uint8_t* entry, int media_type, uint32_t load_rba);

  // Writes the tree as a new plain ISO file at `path` (through a temporary
  // file beside it, renamed over `path` only when the save succeeded). The
  // source image is held at least under a shared lock while it is read.
  int SaveImageAs(const std::string& path, ProgressCallback callback, void* user_data);
  // Rewrites the open image file in place. Nothing the file's current
  // descriptors use is overwritten before the new descriptors are written
  // (last, after the data is flushed), so an interrupted save leaves the
  // old image or the new one, never a mix. Runs under the exclusive lock
  // (32 when another program holds the image). A failure leaves the file
  // at its old length; 24 when the disk is full.
  int SaveImage(ProgressCallback callback, void* user_data);
  // Runs one save as `plan` says (SaveImageAs and SaveImage run
  // NewFilePlan(path) and InPlacePlan(ProcessVolumeSettings(), ...)), with
  // their locks, free-space checks and clean-up on failure.
  int Save(const SavePlan& plan, ProgressCallback callback, void* user_data);
  // 24 when the file system holding `path` has fewer than `bytes` free.
  static int CheckFreeSpace(const std::string& path, uint64_t bytes);

  void MakePrimaryDescriptor(uint8_t descriptor[2048]) const;
  void MakeSupplementaryDescriptor(uint8_t descriptor[2048]) const;
  void FillPrimaryDescriptor(uint8_t descriptor[2048]) const;
  void FillSupplementaryDescriptor(uint8_t descriptor[2048]) const;
  // For an image read from disk: its own primary (or Joliet) descriptor
  // with the edited texts and label over it and a new modification time;
  // the rest stays as the image had it. False, and nothing written, when
  // the image had no such descriptor (a new image, Joliet turned on).
  bool KeepSourceDescriptor(uint8_t descriptor[2048], bool joliet) const;

  // A text field of primary_text or joliet_text as UTF-8.
  std::string VolumeTextString(bool joliet_block, size_t field) const;

  // ---- What a front end shows (it changes the image through the jobs and
  // edits of engine/operations.h and engine/editing.h) ----
  bool IsModified() const { return modified.load(); }
  // The image file's path; empty for a new image.
  const std::string& ImagePath() const { return image_path; }
  // The root directory of the tree; null without an open image.
  DravoISONodeTree* RootDirectory() const { return root.get(); }
  uint32_t TotalSectors() const { return total_sectors.load(); }
  const VolumeText& PrimaryText() const { return primary_text; }
  const VolumeText& JolietText() const { return joliet_text; }
  // The checksums of the opened image's primary and Joliet descriptors
  // (what a kept serial number is).
  uint32_t PrimaryChecksum() const { return pvd_checksum; }
  uint32_t JolietChecksum() const { return svd_checksum; }
  // The options the next save writes with.
  bool WritesJoliet() const { return joliet_output == 1; }
  bool WritesRockRidge() const { return write_rock_ridge; }
  bool WritesLongIsoNames() const { return long_iso_names != 0; }
  // What the opened image holds: Rock Ridge (with its RRIP version), UDF
  // (with its revision), and the tree shown (`shown_tree`).
  bool HasRockRidge() const { return rock_ridge == 1; }
  const std::string& RockRidgeVersion() const { return rock_ridge_version; }
  bool HasUdf() const { return udf_found; }
  const std::string& UdfRevision() const { return udf_revision; }
  const std::string& ShownTree() const { return shown_tree; }
  // The kept boot set-up of the opened image (null when there is none),
  // and whether a loaded floppy image replaces it in the next save.
  const BootModel* BootSetup() const { return boot_model.get(); }
  bool HasLoadedBootFile() const { return !boot_image_path.empty(); }
  // For a save as a new file of an image with UDF (neither dropped nor
  // copied byte for byte): counts what the image's UDF holds beyond the
  // tree (CountUdfOnlyFiles) and tells whether a UDF written from the tree
  // would lose it; the save then refuses unless told DropUdf. `files` gets
  // how many files it would lose (0 when the UDF cannot be read whole).
  bool SaveAsLosesUdf(uint64_t* files = nullptr);
  // The refusal of a Save As that would lose the UDF's files: sets the
  // failure detail that says so and returns kUdfNotWritten.
  int RefuseSaveAsUdfLoss() const;
  bool DropsUdf() const { return drop_udf; }
  // The next save as a new file is written without UDF. A choice about
  // that save, not an edit: the image is not marked modified.
  void DropUdf() { drop_udf = true; }

  // Also set by the background release of a removed folder.
  std::atomic<bool> modified{false};
  std::unique_ptr<DravoISONodeTree> root;
  // The root directory record the tree is read from (in the primary
  // descriptor, or in the Joliet one when it names the tree without Rock
  // Ridge), and 1 when that tree's identifiers are Joliet names.
  std::array<uint8_t, iso::kDrMinLength> tree_record{};
  int tree_names_joliet = 0;
  std::string image_path;
  std::unique_ptr<DravoFile> image_file;
  uint32_t volume_space_size = 0;
  std::string volume_label;
  uint32_t pvd_sector = 0;
  uint32_t boot_record_sector = 0;
  uint32_t svd_sector = 0;
  uint32_t terminator_sector = 0;
  uint32_t pvd_checksum = 0;
  uint32_t svd_checksum = 0;
  // What the primary descriptor of the opened image departs from ECMA-119
  // in; reported only, never a reason to refuse the image.
  std::vector<std::string> descriptor_findings;
  // What the last save wrote that some readers refuse (it was written all
  // the same), one line each.
  std::vector<std::string> write_warnings;
  ExtentId boot_catalog_extent = kNoExtent;
  uint32_t boot_catalog_sector = 0;
  ExtentId boot_image_extent = kNoExtent;
  uint32_t boot_image_sector = 0;
  uint32_t boot_image_bytes = 0;
  std::vector<ExtentId> section_extents;
  std::vector<uint32_t> section_sectors;
  std::vector<uint32_t> section_bytes;
  std::vector<uint32_t> section_rba_offsets;
  std::string boot_image_path;
  int32_t boot_file_bytes = 0;
  // Why the opened image's boot catalog was not taken, when that is worth
  // telling (empty otherwise).
  std::string boot_note;
  // Set when the opened catalog is more than x86 floppy emulation: saves
  // then keep it and the system area (boot_preserve.h).
  std::shared_ptr<BootModel> boot_model;
  VolumeText primary_text{};
  VolumeText joliet_text{};
  // The primary and Joliet descriptors of the opened image (empty for a
  // new image or an image without Joliet) and its label as read.
  std::vector<uint8_t> source_primary;
  // Sectors of the MD5 checksum tags (libisofs: superblock, tree, session)
  // the opened image holds. Nothing a save writes keeps them true: a save
  // in place clears them before it writes, a new file gets none.
  std::vector<uint32_t> checksum_tags;
  std::vector<uint8_t> source_joliet;
  std::string source_label;
  uint32_t joliet_output = 0;

  // ---- A UDF file system beside ISO 9660 (found at open) ----
  // Saving as a new file writes a UDF 1.02 bridge (WritesUdf) for an image
  // that had UDF, unless drop_udf is set, and when asked for (write_udf, the
  // volume settings' udf_option). An in-place save of an image with UDF, or
  // one that would add UDF, refuses (kUdfNotWritten, before anything is
  // written): the UDF would be left describing files that are no longer there.
  bool udf_found = false;
  std::string udf_revision;  // "2.01"; "NSR02"/"NSR03" when no OSTA revision is named
  bool drop_udf = false;
  bool write_udf = false;
  // True when a save as a new file writes a UDF file system.
  bool WritesUdf() const;
  // What a UDF written from the tree would lose, counted by
  // CountUdfOnlyFiles (Save does before a new file): the UDF could not be
  // read, or holds files with data the tree did not show when opened (an
  // installer-style image). Save As then refuses unless drop_udf.
  bool udf_unreadable = false;
  size_t udf_only_files = 0;
  void CountUdfOnlyFiles();
  // The tree the next OpenImage reads (kept across images), and the one
  // shown: "udf", "rock_ridge", "joliet" or "iso9660".
  TreeSource tree_source = TreeSource::kAuto;
  std::string shown_tree;
  // With kAuto, whether the open image's UDF is the tree shown beside an
  // ISO 9660 tree of `tree_files` files: it holds more files (counted as
  // its walk reads them, up to one more) and can be read.
  bool UdfShowsMoreFiles(uint64_t tree_files);
  // An unchanged .iso saved as a new file is copied byte for byte (its
  // UDF with it).
  bool SavesAsCopy() const;
  // When UDF is shown because the ISO 9660/Joliet tree lacks files UDF has
  // (an installer-style image, opened with kAuto or kUdf): that tree as
  // read, never edited. A save that writes UDF writes the ISO 9660 (Joliet,
  // Rock Ridge) hierarchy from it and UDF from `root`.
  std::unique_ptr<DravoISONodeTree> kept_iso_tree;
  // The tree whose ISO 9660 hierarchy a save writes: kept_iso_tree when
  // there is one and the save writes UDF, else the shown tree.
  DravoISONodeTree& IsoTreeFor(bool writes_udf) const {
    return writes_udf && kept_iso_tree ? *kept_iso_tree : *root;
  }

  // ---- Entries the loader left out of the open image's tree (load_cuts) ----
  bool tree_incomplete() const { return !load_cuts.empty(); }
  // "N entries left out of DIR: REASON", one line per cut.
  std::vector<std::string> LoadCutLines() const;

 private:
  void ClearBootState();
  int ReadImage(const std::string& path, OpenTree tree);
  int AcquireImageLock(const std::string& path, ImageLock mode);
  void DetectUdf(uint64_t sectors);
  // The first data sectors of the files of the tree as loaded, sorted: what
  // CountUdfOnlyFiles compares the UDF with (edits do not change it).
  void NoteTreeData();
  std::vector<uint32_t> udf_tree_data_;
  uint64_t udf_sectors_ = 0;  // the image's sectors as DetectUdf read them
  // With TreeSource::kUdf, or kAuto when UDF holds files the loaded tree
  // lacks: the tree read from UDF instead (tree_choice.cpp); the tree
  // loaded from ISO 9660 (`iso_loaded`) kept aside when it lacks them.
  int ChooseUdfTree(const std::string& path, uint64_t sectors, bool iso_loaded);
  // kUdfNotWritten when `plan` would lose the image's UDF.
  int RefuseUdfLoss(const SavePlan& plan);
  int SaveToNewFile(const SavePlan& plan, ProgressCallback callback, void* user_data);
  int SaveInPlace(const SavePlan& plan, ProgressCallback callback, void* user_data);
  int RewriteInPlace(const SavePlan& plan, bool& switching, ProgressCallback callback,
                     void* user_data);
  // Records what the image file's volume uses as it was just read: the
  // sector map as loaded, the boot images and the path tables.
  void RecordImageFootprint();

  // The sectors of the image file's present volume, as (start, count) runs:
  // what a save in place must not write over (beside the directories of
  // both hierarchies, which it walks on disk).
  std::vector<std::pair<uint32_t, uint32_t>> image_footprint_;

  int lock_fd_ = -1;
  ImageLock lock_mode_ = ImageLock::kNone;
  // The total AddSectors lets the image grow to: kCapacity, kReadCapacity
  // while an image is read.
  uint32_t size_limit_ = kCapacity;

  std::mutex background_lock_;
  // Searches read file data on their own threads while an extraction or
  // a view reads on another: the containers keep one file position.
  std::mutex read_lock_;
  std::condition_variable background_done_;
  int background_jobs_ = 0;
};

}  // namespace dravo
