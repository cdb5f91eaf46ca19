/*
 * Tracks which of capacity_ sectors are in use, as a map from start sector to extents that tile
 * the range, each free or used with a reference count; an extent's id is its start. Free extents
 * also sit in free_by_size_, ordered by size then start, except the one ending at capacity_ (the
 * open end), which FindFit takes only when no hole fits. Public methods take lock_; the helpers
 * expect it to be held and keep the two sector counters in step with each split and merge.
 */
#include "tree/sector_map.h"

#include <iterator>

namespace dravo {

namespace {
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kNoSpace = 16;
constexpr int kStillReferenced = 25;

// Rounds up to whole 2048-byte sectors (4097 bytes give 3) and clamps at UINT32_MAX, so a huge
// size fails as kNoSpace instead of wrapping.
uint32_t BytesToSectors(uint64_t bytes) {
  uint64_t s = (bytes + 2047) / 2048;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}
}  // namespace

DravoISOMemMgr::DravoISOMemMgr(uint32_t capacity) : capacity_(capacity) {
  ResetMap();
}

// Leaves no extents and no free sectors, so allocations fail with kNoSpace until ResetMap runs.
void DravoISOMemMgr::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  extents_.clear();
  free_by_size_.clear();
  used_sectors_ = 0;
  free_sectors_ = 0;
}

void DravoISOMemMgr::ResetMap() {
  std::lock_guard<std::mutex> guard(lock_);
  extents_.clear();
  free_by_size_.clear();
  used_sectors_ = 0;
  free_sectors_ = capacity_;
  if (capacity_ > 0) {
    extents_.emplace(0, Rec{capacity_, 0, false});
  }
}

uint32_t DravoISOMemMgr::used_sectors() {
  std::lock_guard<std::mutex> guard(lock_);
  return used_sectors_;
}

uint32_t DravoISOMemMgr::free_sectors() {
  std::lock_guard<std::mutex> guard(lock_);
  return free_sectors_;
}

void DravoISOMemMgr::IndexFree(uint32_t start, uint32_t count) {
  if (start + count != capacity_) free_by_size_.emplace(count, start);
}

void DravoISOMemMgr::UnindexFree(uint32_t start, uint32_t count) {
  if (start + count != capacity_) free_by_size_.erase({count, start});
}

DravoISOMemMgr::Map::iterator DravoISOMemMgr::Containing(uint32_t sector) {
  // With extents at 0 (10 sectors) and 10 (5 sectors), sector 12 finds the one at 10 through
  // upper_bound and one step back; sector 15 lies past it and finds none.
  auto it = extents_.upper_bound(sector);
  if (it == extents_.begin()) return extents_.end();
  --it;
  return sector - it->first < it->second.count ? it : extents_.end();
}

void DravoISOMemMgr::FreeAndCoalesce(Map::iterator it) {
  Rec& rec = it->second;
  rec.used = false;
  rec.refs = 0;
  used_sectors_ -= rec.count;
  free_sectors_ += rec.count;
  // Merge with free neighbours so no two free extents touch.
  auto first = it;
  if (first != extents_.begin()) {
    auto prev = std::prev(first);
    if (!prev->second.used) {
      UnindexFree(prev->first, prev->second.count);
      prev->second.count += rec.count;
      extents_.erase(first);
      first = prev;
    }
  }
  auto next = std::next(first);
  if (next != extents_.end() && !next->second.used) {
    UnindexFree(next->first, next->second.count);
    first->second.count += next->second.count;
    extents_.erase(next);
  }
  IndexFree(first->first, first->second.count);
}

// An exact fit anywhere wins, the lowest address first; otherwise the
// smallest larger hole (lowest address on ties); the open end of the map
// only when no hole fits.
DravoISOMemMgr::Map::iterator DravoISOMemMgr::FindFit(uint32_t count) {
  auto open_end = extents_.end();
  if (!extents_.empty() && !extents_.rbegin()->second.used) open_end = std::prev(extents_.end());
  // lower_bound gives the lowest-addressed hole of exactly count, and upper_bound past every start
  // gives the smallest larger one. With holes of 5 at 8, 5 at 20 and 3 at 50, a request for 3
  // takes 50 and a request for 4 takes 8.
  auto exact = free_by_size_.lower_bound({count, 0});
  if (exact != free_by_size_.end() && exact->first == count) return extents_.find(exact->second);
  if (open_end != extents_.end() && open_end->second.count == count) return open_end;
  auto larger = free_by_size_.upper_bound({count, UINT32_MAX});
  if (larger != free_by_size_.end()) return extents_.find(larger->second);
  if (open_end != extents_.end() && open_end->second.count > count) return open_end;
  return extents_.end();
}

int DravoISOMemMgr::Allocate(uint32_t count, ExtentId* extent, uint32_t* start) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count == 0 || count > free_sectors_) return kNoSpace;
  auto it = FindFit(count);
  if (it == extents_.end()) return kNoSpace;
  it = TakeFree(it, it->first, count);
  if (extent) *extent = it->first;
  if (start) *start = it->first;
  return kOk;
}

// What is left of the free extent before and after the taken range stays
// free: the same result as splitting it twice.
DravoISOMemMgr::Map::iterator DravoISOMemMgr::TakeFree(Map::iterator it, uint32_t start,
                                                       uint32_t count) {
  const uint32_t first = it->first;
  const uint32_t total = it->second.count;
  UnindexFree(first, total);
  // Taking 5 sectors at 105 from free [100,120) leaves free [100,105), used [105,110) with one
  // reference, and free [110,120).
  if (first < start) {
    it->second.count = start - first;
    IndexFree(first, start - first);
    it = extents_.emplace_hint(std::next(it), start, Rec{count, 1, true});
  } else {
    it->second = Rec{count, 1, true};
  }
  const uint32_t rest = first + total - (start + count);
  if (rest > 0) {
    extents_.emplace_hint(std::next(it), start + count, Rec{rest, 0, false});
    IndexFree(start + count, rest);
  }
  used_sectors_ += count;
  free_sectors_ -= count;
  return it;
}

int DravoISOMemMgr::AllocateBytes(uint64_t bytes, ExtentId* extent, uint32_t* start) {
  return Allocate(BytesToSectors(bytes), extent, start);
}

int DravoISOMemMgr::Reserve(uint32_t start, uint32_t count, bool exclusive, ExtentId* extent) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count == 0 || count > free_sectors_) return kNoSpace;
  auto it = Containing(start);
  if (it == extents_.end()) return kNoSpace;
  if (!it->second.used) {
    // A free extent must hold the whole range; the sum is done in 64 bits so start + count cannot
    // wrap.
    if (uint64_t{it->first} + it->second.count < uint64_t{start} + count) return kNoSpace;
    it = TakeFree(it, start, count);
  } else {
    if (exclusive) return kNoSpace;
    // A shared reservation only adds a reference to the used extent holding start; the id returned
    // is that extent's start, not start itself.
    ++it->second.refs;
  }
  if (extent) *extent = it->first;
  return kOk;
}

int DravoISOMemMgr::ReserveBytes(uint32_t start, uint64_t bytes, ExtentId* extent) {
  return Reserve(start, BytesToSectors(bytes), false, extent);
}

int DravoISOMemMgr::Release(ExtentId extent) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = extents_.find(extent);
  if (it == extents_.end() || !it->second.used) return kFailed;
  // Reservations begin with one reference. After an allocation and one shared reservation, the
  // first Release returns kStillReferenced and the second frees and merges the extent.
  if (it->second.refs != 0) {
    if (--it->second.refs > 0) return kStillReferenced;
  }
  FreeAndCoalesce(it);
  return kOk;
}

uint32_t DravoISOMemMgr::EndOfUsed() {
  std::lock_guard<std::mutex> guard(lock_);
  // Free extents never touch, so the last used extent is the last or the
  // one before it.
  for (auto it = extents_.rbegin(); it != extents_.rend(); ++it)
    if (it->second.used) return it->first + it->second.count;
  return 0;
}

std::vector<SectorExtent> DravoISOMemMgr::Snapshot() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<SectorExtent> out;
  out.reserve(extents_.size());
  for (const auto& [start, rec] : extents_) out.push_back({start, rec.count, rec.used, rec.refs});
  return out;
}

bool DravoISOMemMgr::Lookup(ExtentId id, SectorExtent* out) {
  std::lock_guard<std::mutex> guard(lock_);
  // Ids are extent starts, so a sector inside an extent finds nothing; free extents are found too.
  auto it = extents_.find(id);
  if (it == extents_.end()) return false;
  *out = {it->first, it->second.count, it->second.used, it->second.refs};
  return true;
}

}  // namespace dravo
