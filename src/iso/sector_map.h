// Which logical sectors of an image are in use: the range 0..capacity-1 is
// tiled by extents, each used (with a count of holders) or free. Opening an
// image reserves what its descriptors and entries occupy; the writer
// allocates space for new data with a best-fit rule.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace dravo {

// Identifies a used extent by its first sector; holders keep this value.
using ExtentId = uint32_t;
inline constexpr ExtentId kNoExtent = UINT32_MAX;

struct SectorExtent {
  uint32_t start;
  uint32_t count;
  bool used;
  uint32_t refs;
  bool operator==(const SectorExtent&) const = default;
};

// Every operation is O(log n) in the number of extents and takes the map's
// lock, so a release thread, the window and a save may share one map.
class DravoISOMemMgr {
 public:
  explicit DravoISOMemMgr(uint32_t capacity);
  DravoISOMemMgr(const DravoISOMemMgr&) = delete;
  DravoISOMemMgr& operator=(const DravoISOMemMgr&) = delete;

  // Forgets every extent (the map is then empty, not even free space).
  void Clear();
  // One free extent over the whole capacity.
  void ResetMap();

  // A new used extent of `count` sectors: the smallest free hole that fits
  // (lowest address on ties; an exact fit is taken at once), the open end of
  // the map only when no hole fits. 0, or 16 when nothing fits.
  int Allocate(uint32_t count, ExtentId* extent, uint32_t* start);
  int AllocateBytes(uint64_t bytes, ExtentId* extent, uint32_t* start);
  // Marks start..start+count-1 used when it lies in one free extent. When
  // start lies in a used extent and `exclusive` is false, the whole used
  // extent is shared instead (one more holder). 0, or 16.
  int Reserve(uint32_t start, uint32_t count, bool exclusive, ExtentId* extent);
  int ReserveBytes(uint32_t start, uint64_t bytes, ExtentId* extent);
  // Marks every free sector of start..start+count-1 (up to the capacity)
  // used, one holder per free run; used sectors in the range stay as they
  // are. For ranges that may straddle used extents in part, as the extents
  // of a hostile image's entries do.
  void ReserveFree(uint32_t start, uint32_t count);
  // Drops one holder: 0 when the extent became free, 25 while others still
  // hold it, 1 when `extent` is not a used extent.
  int Release(ExtentId extent);
  // One past the last used sector; 0 when nothing is used.
  uint32_t EndOfUsed();

  uint32_t capacity() const { return capacity_; }
  uint32_t used_sectors();
  uint32_t free_sectors();
  // All extents in address order (for checks and tests).
  std::vector<SectorExtent> Snapshot();
  // The used sectors as runs of (start, count), neighbouring used extents
  // joined into one run.
  std::vector<std::pair<uint32_t, uint32_t>> UsedRuns();
  // The used extent that holds `sector`, or kNoExtent.
  ExtentId UsedExtentAt(uint32_t sector);
  // The extent `id` (its current state); false when there is none.
  bool Lookup(ExtentId id, SectorExtent* out);

 private:
  // Extents are kept in address order in chunks of at most 128 (an insert
  // moves little), each a small sorted array, the chunks indexed by their
  // first sector: about 16 bytes an extent, and O(log n) to find one.
  struct Ext {
    uint32_t start;
    uint32_t count;
    uint32_t refs : 31;
    uint32_t used : 1;
  };
  using Chunk = std::vector<Ext>;
  using Chunks = std::map<uint32_t, Chunk>;
  struct Pos {
    Chunks::iterator chunk;
    size_t index;
  };
  static constexpr size_t kChunkLimit = 128;

  Ext& At(Pos p) { return p.chunk->second[p.index]; }
  bool Found(Pos p) const { return p.chunk != chunks_.end(); }
  Pos None() { return {chunks_.end(), 0}; }
  // The extent holding `sector`; the last one found and the one after it
  // are tried first (loading an image reserves its extents in address
  // order, each right after the one before).
  Pos Containing(uint32_t sector);
  Pos Find(uint32_t start);
  bool Prev(Pos& p);
  bool Next(Pos& p);
  // Inserts `e` after `p`; false when its chunk was split, which moves
  // what `p` pointed to.
  bool InsertAfter(Pos p, Ext e);
  void Erase(Pos p);
  Pos LastExtent();
  // Marks start..start+count-1 of the free extent at `p` used (one holder);
  // what is left before and after stays free.
  void TakeFree(Pos p, uint32_t start, uint32_t count);
  void FreeAndCoalesce(Pos p);
  Pos FindFit(uint32_t count);
  // Free extents other than the open end of the map are indexed by size.
  void IndexFree(uint32_t start, uint32_t count);
  void UnindexFree(uint32_t start, uint32_t count);

  const uint32_t capacity_;
  std::mutex lock_;
  Chunks chunks_;
  // Where Containing last found an extent; forgotten whenever a chunk is
  // dropped (an index past its chunk's end is simply not used).
  Pos hint_{chunks_.end(), 0};
  std::set<std::pair<uint32_t, uint32_t>> free_by_size_;  // (count, start) of holes
  uint32_t used_sectors_ = 0;
  uint32_t free_sectors_ = 0;
};

}  // namespace dravo
