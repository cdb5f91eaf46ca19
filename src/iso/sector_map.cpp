/*
 * Tracks which sectors of an image of `capacity_` sectors are used, as a sorted run of extents
 * that, after ResetMap, covers every sector from 0 to the capacity, each extent free or used with
 * a reference count. Extents live in vectors (chunks) in a map keyed by each chunk's first sector:
 * lookups go through the map, then a binary search in the chunk, and a cached position (`hint_`)
 * makes neighbouring lookups cheap. Free holes are also indexed by (size, start) for best fit,
 * except the free extent at the open end. Public calls take `lock_`, and an extent's id is its
 * start sector.
 */
#include "iso/sector_map.h"

#include <algorithm>
#include <iterator>

#include "base/errors.h"
#include "iso/iso9660.h"

namespace dravo {

namespace {

// Clamped to UINT32_MAX so the cast cannot wrap; a request that large then fails on free space.
uint32_t BytesToSectors(uint64_t bytes) {
  return static_cast<uint32_t>(std::min<uint64_t>(iso::SectorsFor(bytes), UINT32_MAX));
}
}  // namespace

// The map starts as one free extent over the whole capacity, or as no extent when the capacity is
// zero.
DravoISOMemMgr::DravoISOMemMgr(uint32_t capacity) : capacity_(capacity) {
  ResetMap();
}

// Unlike ResetMap this leaves no extent at all, free ones included, so free_sectors_ is 0 and
// every Allocate or Reserve returns kNoSpace until ResetMap.
void DravoISOMemMgr::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  chunks_.clear();
  hint_ = None();
  free_by_size_.clear();
  used_sectors_ = 0;
  free_sectors_ = 0;
}

void DravoISOMemMgr::ResetMap() {
  std::lock_guard<std::mutex> guard(lock_);
  chunks_.clear();
  hint_ = None();
  free_by_size_.clear();
  used_sectors_ = 0;
  free_sectors_ = capacity_;
  if (capacity_ > 0) chunks_[0].push_back(Ext{0, capacity_, 0, 0});
}

uint32_t DravoISOMemMgr::used_sectors() {
  std::lock_guard<std::mutex> guard(lock_);
  return used_sectors_;
}

uint32_t DravoISOMemMgr::free_sectors() {
  std::lock_guard<std::mutex> guard(lock_);
  return free_sectors_;
}

// ---- Chunked storage --------------------------------------------------------

DravoISOMemMgr::Pos DravoISOMemMgr::Containing(uint32_t sector) {
  // Only the hinted extent and the one after it are tried, which catches walks that move forward
  // one extent at a time.
  if (Found(hint_)) {
    const Chunk& c = hint_.chunk->second;
    for (size_t i = hint_.index; i < c.size() && i <= hint_.index + 1; ++i)
      if (sector >= c[i].start && sector - c[i].start < c[i].count) return hint_ = {hint_.chunk, i};
  }
  // The chunk that can hold `sector` is the last whose key, its first start, is at most `sector`.
  auto chunk = chunks_.upper_bound(sector);
  if (chunk == chunks_.begin()) return None();
  --chunk;
  const Chunk& c = chunk->second;
  auto it = std::upper_bound(c.begin(), c.end(), sector,
                             [](uint32_t s, const Ext& e) { return s < e.start; });
  if (it == c.begin()) return None();
  --it;
  if (sector - it->start >= it->count) return None();
  return hint_ = {chunk, static_cast<size_t>(it - c.begin())};
}

DravoISOMemMgr::Pos DravoISOMemMgr::Find(uint32_t start) {
  Pos p = Containing(start);
  return Found(p) && At(p).start == start ? p : None();
}

// Chunks are never left empty (Erase drops an empty one), so stepping into the previous chunk
// always lands on a real last extent.
bool DravoISOMemMgr::Prev(Pos& p) {
  if (p.index > 0) {
    --p.index;
    return true;
  }
  if (p.chunk == chunks_.begin()) return false;
  --p.chunk;
  p.index = p.chunk->second.size() - 1;
  return true;
}

bool DravoISOMemMgr::Next(Pos& p) {
  if (p.index + 1 < p.chunk->second.size()) {
    ++p.index;
    return true;
  }
  auto next = std::next(p.chunk);
  if (next == chunks_.end()) return false;
  p = {next, 0};
  return true;
}

// Returns false when the insert split the chunk: a Pos into that chunk may then point into the
// wrong half, so callers Find their extent again.
bool DravoISOMemMgr::InsertAfter(Pos p, Ext e) {
  Chunk& c = p.chunk->second;
  c.insert(c.begin() + static_cast<long>(p.index) + 1, e);
  if (c.size() <= kChunkLimit) return true;
  // Split a full chunk in two halves.
  Chunk upper(c.begin() + static_cast<long>(c.size() / 2), c.end());
  c.resize(c.size() / 2);
  c.shrink_to_fit();
  const uint32_t key = upper.front().start;
  chunks_.emplace_hint(std::next(p.chunk), key, std::move(upper));
  return false;
}

// Indices after the erased one shift, so the hint is dropped.
void DravoISOMemMgr::Erase(Pos p) {
  Chunk& c = p.chunk->second;
  c.erase(c.begin() + static_cast<long>(p.index));
  hint_ = None();
  if (c.empty()) {
    chunks_.erase(p.chunk);
  } else if (p.index == 0) {
    // The chunk is known by its first sector.
    auto node = chunks_.extract(p.chunk);
    node.key() = node.mapped().front().start;
    chunks_.insert(std::move(node));
  }
}

DravoISOMemMgr::Pos DravoISOMemMgr::LastExtent() {
  if (chunks_.empty()) return None();
  auto last = std::prev(chunks_.end());
  return {last, last->second.size() - 1};
}

// ---- Extent operations ----------------------------------------------------------

void DravoISOMemMgr::IndexFree(uint32_t start, uint32_t count) {
  // The open end, the hole reaching `capacity_`, stays out of the index, so FindFit reaches it
  // only when no hole fits.
  if (start + count != capacity_) free_by_size_.emplace(count, start);
}

void DravoISOMemMgr::UnindexFree(uint32_t start, uint32_t count) {
  if (start + count != capacity_) free_by_size_.erase({count, start});
}

// Marks [start, start+count) of the free extent at `p` used. Example: hole 100..149, start 110,
// count 10 gives rest 30; the map becomes free 100..109 (indexed as 10), used 110..119 with one
// reference, free 120..149, whose index entry reuses the hole's node.
void DravoISOMemMgr::TakeFree(Pos p, uint32_t start, uint32_t count) {
  const uint32_t first = At(p).start;
  const uint32_t total = At(p).count;
  const uint32_t rest = first + total - (start + count);
  // The hole's index entry passes to its remainder after the taken range,
  // reused rather than reallocated (loading takes each file off the front
  // of the hole after the one before). The open end has none.
  auto node = free_by_size_.extract({total, first});
  // The free remainder after the taken range first: inserting it cannot
  // move what comes before it, unless its chunk is split.
  if (rest > 0) {
    const bool kept = InsertAfter(p, Ext{start + count, rest, 0, 0});
    if (!node.empty()) {
      node.value() = {rest, start + count};
      free_by_size_.insert(std::move(node));
    } else {
      IndexFree(start + count, rest);
    }
    // A split may have moved the hole's extent to another chunk; Find locates it again by its
    // start.
    if (!kept) p = Find(first);
  }
  if (first < start) {
    At(p).count = start - first;
    IndexFree(first, start - first);
    InsertAfter(p, Ext{start, count, 1, 1});
  } else {
    // The range begins at the hole's start, so the extent turns used in place.
    At(p) = Ext{start, count, 1, 1};
  }
  used_sectors_ += count;
  free_sectors_ -= count;
}

// Expects `p` to be a used extent; it turns free and absorbs free neighbours, keeping free extents
// from ever touching.
void DravoISOMemMgr::FreeAndCoalesce(Pos p) {
  Ext& e = At(p);
  e.used = 0;
  e.refs = 0;
  used_sectors_ -= e.count;
  free_sectors_ += e.count;
  uint32_t start = e.start;
  uint32_t count = e.count;
  // Merge with free neighbours so no two free extents touch.
  Pos prev = p;
  if (Prev(prev) && !At(prev).used) {
    UnindexFree(At(prev).start, At(prev).count);
    At(prev).count += count;
    start = At(prev).start;
    count = At(prev).count;
    Erase(p);
    // Erase moved the positions, so the merged extent is found again by its start.
    p = Find(start);
  }
  Pos next = p;
  if (Next(next) && !At(next).used) {
    UnindexFree(At(next).start, At(next).count);
    count += At(next).count;
    At(p).count = count;
    Erase(next);
  }
  // Indexed once fully merged; if it now reaches `capacity_` it is the open end and stays
  // unindexed.
  IndexFree(start, count);
}

// An exact fit anywhere wins, the lowest address first; otherwise the
// smallest larger hole (lowest address on ties); the open end of the map
// only when no hole fits.
DravoISOMemMgr::Pos DravoISOMemMgr::FindFit(uint32_t count) {
  // Example: holes of 4 and 8 sectors and an open end of 100: a request for 4 takes the 4, for 5
  // the 8, for 9 the open end, and for 101 nothing.
  Pos open_end = LastExtent();
  if (Found(open_end) && At(open_end).used) open_end = None();
  auto exact = free_by_size_.lower_bound({count, 0});
  if (exact != free_by_size_.end() && exact->first == count) return Find(exact->second);
  if (Found(open_end) && At(open_end).count == count) return open_end;
  auto larger = free_by_size_.upper_bound({count, UINT32_MAX});
  if (larger != free_by_size_.end()) return Find(larger->second);
  if (Found(open_end) && At(open_end).count > count) return open_end;
  return None();
}

int DravoISOMemMgr::Allocate(uint32_t count, ExtentId* extent, uint32_t* start) {
  std::lock_guard<std::mutex> guard(lock_);
  // A request larger than all free sectors together cannot fit anywhere.
  if (count == 0 || count > free_sectors_) return kNoSpace;
  Pos p = FindFit(count);
  if (!Found(p)) return kNoSpace;
  const uint32_t first = At(p).start;
  // The request is always taken from the front of the chosen hole.
  TakeFree(p, first, count);
  if (extent) *extent = first;
  if (start) *start = first;
  return kOk;
}

int DravoISOMemMgr::AllocateBytes(uint64_t bytes, ExtentId* extent, uint32_t* start) {
  return Allocate(BytesToSectors(bytes), extent, start);
}

// A free extent must hold the whole range from `start`; a used extent containing `start` is shared
// instead (unless `exclusive`) and its id, its own start, is returned, which may differ from
// `start`.
int DravoISOMemMgr::Reserve(uint32_t start, uint32_t count, bool exclusive, ExtentId* extent) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count == 0 || count > free_sectors_) return kNoSpace;
  Pos p = Containing(start);
  if (!Found(p)) return kNoSpace;
  if (!At(p).used) {
    // Computed in 64 bits so start + count cannot wrap.
    if (uint64_t{At(p).start} + At(p).count < uint64_t{start} + count) return kNoSpace;
    TakeFree(p, start, count);
    if (extent) *extent = start;
    return kOk;
  }
  if (exclusive) return kNoSpace;
  ++At(p).refs;
  if (extent) *extent = At(p).start;
  return kOk;
}

int DravoISOMemMgr::ReserveBytes(uint32_t start, uint64_t bytes, ExtentId* extent) {
  return Reserve(start, BytesToSectors(bytes), false, extent);
}

// Marks every free sector in the range used, each free piece its own extent with one reference;
// used extents in the range are passed over and the range is clipped to the capacity.
void DravoISOMemMgr::ReserveFree(uint32_t start, uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint64_t end = std::min<uint64_t>(uint64_t{start} + count, capacity_);
  for (uint64_t at = start; at < end;) {
    const Pos p = Containing(static_cast<uint32_t>(at));
    if (!Found(p)) return;
    const uint64_t extent_end = uint64_t{At(p).start} + At(p).count;
    if (!At(p).used) {
      const uint64_t stop = std::min(end, extent_end);
      TakeFree(p, static_cast<uint32_t>(at), static_cast<uint32_t>(stop - at));
    }
    at = extent_end;
  }
}

// An extent taken from a hole starts with one reference and each shared Reserve adds one; the
// extent is freed only by the Release that drops the count to zero, or at once when it already
// holds none.
int DravoISOMemMgr::Release(ExtentId extent) {
  std::lock_guard<std::mutex> guard(lock_);
  Pos p = Find(extent);
  if (!Found(p) || !At(p).used) return kFailed;
  if (At(p).refs != 0) {
    if (--At(p).refs > 0) return kExtentStillReferenced;
  }
  FreeAndCoalesce(p);
  return kOk;
}

// Returns the sector just past the last used extent, or 0 when none is used.
uint32_t DravoISOMemMgr::EndOfUsed() {
  std::lock_guard<std::mutex> guard(lock_);
  // Free extents never touch, so the last used extent is the last or the
  // one before it.
  Pos p = LastExtent();
  if (!Found(p)) return 0;
  if (!At(p).used && !Prev(p)) return 0;
  return At(p).used ? At(p).start + At(p).count : 0;
}

std::vector<SectorExtent> DravoISOMemMgr::Snapshot() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SectorExtent> out;
  for (const auto& [key, chunk] : chunks_)
    for (const Ext& e : chunk) out.push_back({e.start, e.count, e.used != 0, e.refs});
  return out;
}

// Separate allocations that touch are merged into one run: (10,5) and (15,3) give (10,8).
std::vector<std::pair<uint32_t, uint32_t>> DravoISOMemMgr::UsedRuns() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (const auto& [key, chunk] : chunks_)
    for (const Ext& e : chunk) {
      if (!e.used) continue;
      if (!runs.empty() && uint64_t{runs.back().first} + runs.back().second == e.start)
        runs.back().second += e.count;
      else
        runs.emplace_back(e.start, e.count);
    }
  return runs;
}

// The id of the used extent holding `sector`, or kNoExtent when the sector is free or outside the
// map.
ExtentId DravoISOMemMgr::UsedExtentAt(uint32_t sector) {
  std::lock_guard<std::mutex> guard(lock_);
  Pos p = Containing(sector);
  return Found(p) && At(p).used ? At(p).start : kNoExtent;
}

bool DravoISOMemMgr::Lookup(ExtentId id, SectorExtent* out) {
  std::lock_guard<std::mutex> guard(lock_);
  Pos p = Find(id);
  if (!Found(p)) return false;
  const Ext& e = At(p);
  *out = {e.start, e.count, e.used != 0, e.refs};
  return true;
}

}  // namespace dravo
