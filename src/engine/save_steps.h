// The steps of a save, shared by saving as a new file and saving in place,
// in the order a save runs them: the directories laid out, the tree, the
// path tables, the boot structures, the descriptor set; each says where it
// placed its data. Then the descriptors are written in the order the plan
// asks for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tree/output_control.h"

namespace dravo {

class DravoFile;
class DravoISOControl;
class DravoISONodeTree;
struct SavePlan;
enum class DescriptorOrder;

// Where a step put its data: first sector and length in bytes.
struct Placed {
  uint32_t sector = 0;
  uint32_t bytes = 0;
};

// A volume descriptor set as sectors from 16 on.
using DescriptorSet = std::vector<std::array<uint8_t, 2048>>;

// 1. Every directory of both hierarchies sized and allocated
// (LayOutDirectories): where the two root directories went, and the
// sectors of the Joliet directories (the sector total of a tree counts the
// ISO 9660 directories only). A Joliet hierarchy when the image's `joliet`
// is 1. An engine error code.
struct TreeLayout {
  Placed iso_root;
  Placed joliet_root;
  uint64_t joliet_sectors = 0;
};
int LayOutTree(DravoOuputControl& out, DravoISONodeTree& root, TreeLayout* layout);

// 2. The directories and the file data; the root directory record of each
// hierarchy, for the descriptors.
struct RootRecords {
  std::array<uint8_t, 256> iso{};
  std::array<uint8_t, 256> joliet{};
};
int WriteTree(DravoOuputControl& out, DravoISONodeTree& root, bool with_joliet,
              RootRecords* records);

// 3. Joins a hierarchy's path table records, allocates room for them and
// writes them at once, as a type L table or (`big_endian`) a type M one. An
// engine error code.
int WritePathTable(DravoOuputControl& out, const PathLevels& levels, Placed* table,
                   bool big_endian = false);

// 4. The boot catalog and images (El Torito); the boot record naming them
// and where the catalog went.
struct BootPlaced {
  std::array<uint8_t, 2048> record{};
  Placed catalog;
};
int WriteBoot(DravoISOControl& image, DravoOuputControl& out, BootPlaced* boot);

// 4b. With UDF: a UDF 1.02 bridge (udf/writer.h) over the tree as written,
// its file entries after `*fs_end` (the end of what is placed) and its
// trailing anchor last; `*fs_end` becomes one past that anchor. The
// sectors from 20 to the bridge's file set must have been kept free before
// the layout (ReserveUdfArea). An engine error code.
int WriteUdfBridge(DravoISOControl& image, DravoOuputControl& out, uint32_t* fs_end);
// 2b. With UDF beside an ISO 9660 tree kept from the image read
// (DravoISOControl::kept_iso_tree, which step 2 wrote): the data of the
// shown tree's files, each file whose bytes lie where a file of the kept
// tree had them taking that file's place instead. An engine error code.
int WriteUdfTreeData(DravoISOControl& image, DravoOuputControl& out);
// Another anchor of that bridge at `*fs_end`, which it moves on by one.
int WriteUdfAnchor(DravoOuputControl& out, uint32_t* fs_end);
// Keeps the bridge's fixed sectors free in a new file's map and has the
// writer note where each file's data goes.
int ReserveUdfArea(DravoOuputControl& out);

// What steps 2-4 placed, the volume's size and the descriptor set naming it.
struct WrittenVolume {
  RootRecords roots;
  Placed iso_table;  // the type L path tables
  Placed joliet_table;
  Placed iso_table_m;  // type M path tables, where the image read had them
  Placed joliet_table_m;
  bool bootable = false;
  BootPlaced boot;
  uint32_t space = 0;  // volume space size: the end of all that is placed
  // Primary, boot record, Joliet supplementary (those present), terminator;
  // with UDF the recognition sequence after it.
  DescriptorSet descriptors;
};

// 5. The descriptor set for what `volume` holds: the image's texts, the
// layout, the plan's serial numbers.
DescriptorSet MakeDescriptorSet(const DravoISOControl& image, const SavePlan& plan,
                                const WrittenVolume& volume);

// Steps 2-5 in turn, after the layout (and the caller's room check).
int WriteVolume(DravoISOControl& image, DravoOuputControl& out, const SavePlan& plan,
                WrittenVolume* volume);

// The descriptor fields that depend on the written layout (ECMA-119 8.4):
// volume space, sequence number, block size, path table size (both byte
// orders: readers check that the halves agree) and location, root record.
void SetDescriptorLayout(uint8_t* descriptor, uint32_t space, uint32_t table_bytes,
                         uint32_t table_sector, const uint8_t* root_record);

// The volume descriptor set terminator (ECMA-119 8.3).
void MakeTerminator(uint8_t descriptor[2048]);

// The code for a save whose write to `path` failed with `system_error`
// (0: none known): 24 for a full disk or file size limit, else `code`;
// records the path and the cause as the failure detail.
int WriteFailureCode(int code, int system_error, const std::string& path);

// The order in which an in-place save writes the sectors of `next` over
// `current` (sector numbers from 16), each write a single sector: for a
// file that cannot take several descriptor sectors in one write (a raw
// container). Our reader takes, from sector 16 to the first terminator, the
// first Joliet supplementary descriptor (else the primary) as the tree and
// the boot record at 17 (El Torito 2.0); the order is chosen so that after
// every prefix of it the set reads as the current one or the next one.
// Boot records count as the same when `boot_changes` is false (the boot
// image is kept, only its catalog moves). When no order keeps every prefix
// whole, the one with the fewest mixed states is taken.
std::vector<uint32_t> PlanDescriptorWrites(const DescriptorSet& current, const DescriptorSet& next,
                                           bool boot_changes);

// Descriptor sectors put down with one write: `count` sectors from `first`.
struct SectorRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

// The writes that put `next` over `current` in place (sectors from 16).
// Readers differ in the descriptor they take the tree from (the primary
// with Rock Ridge, the Joliet one, either): no order of single-sector
// writes switches both at once. So first the sectors past the current
// set's terminator, which no reader looks at yet; then every sector that
// changes up to that terminator in one write (the primary and the Joliet
// descriptor of one set or the other, never one of each). With `one_write`
// false the file cannot take that write whole, and each changed sector is a
// write of its own in PlanDescriptorWrites' order.
std::vector<SectorRun> PlanDescriptorCommit(const DescriptorSet& current, const DescriptorSet& next,
                                            bool boot_changes, bool one_write);

// The writes of a set into a new file: all of it at once.
std::vector<SectorRun> WholeDescriptorSet(const DescriptorSet& next);

// Writes the runs of `next` in turn; with `durable` each one is flushed to
// `file` before the next. A non-empty `system_area` (32 KiB, a hybrid
// image's tables) goes in the last run's write, which then starts at byte
// 0 and takes sectors 16 on. 0; 1 for a failed write, 31 for a failed
// flush.
int WriteDescriptorSet(DravoOuputControl& out, DravoFile& file, const DescriptorSet& next,
                       const std::vector<SectorRun>& runs, bool durable,
                       const std::vector<uint8_t>& system_area = {});

}  // namespace dravo
