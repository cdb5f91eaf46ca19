#include "tree/sector_map.h"

#include <iterator>

namespace dravo {

namespace {
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kNoSpace = 16;
constexpr int kStillReferenced = 25;

uint32_t BytesToSectors(uint64_t bytes) {
  uint64_t s = (bytes + 2047) / 2048;
  return s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
}
}  // namespace

DravoISOMemMgr::DravoISOMemMgr(uint32_t capacity) : capacity_(capacity) { ResetMap(); }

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
    free_by_size_.emplace(capacity_, 0);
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

DravoISOMemMgr::Map::iterator DravoISOMemMgr::Containing(uint32_t sector) {
  auto it = extents_.upper_bound(sector);
  if (it == extents_.begin()) return extents_.end();
  --it;
  return sector - it->first < it->second.count ? it : extents_.end();
}

DravoISOMemMgr::Map::iterator DravoISOMemMgr::SplitFront(Map::iterator it, uint32_t n) {
  Rec& rec = it->second;
  if (rec.count <= n) return it;
  const uint32_t rest_start = it->first + n;
  const Rec rest{rec.count - n, 0, rec.used};
  if (!rec.used) {
    free_by_size_.erase({rec.count, it->first});
    free_by_size_.emplace(n, it->first);
    free_by_size_.emplace(rest.count, rest_start);
  }
  rec.count = n;
  extents_.emplace_hint(std::next(it), rest_start, rest);
  return it;
}

void DravoISOMemMgr::MarkUsed(Map::iterator it) {
  Rec& rec = it->second;
  if (rec.used) return;
  free_by_size_.erase({rec.count, it->first});
  rec.used = true;
  used_sectors_ += rec.count;
  free_sectors_ -= rec.count;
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
      free_by_size_.erase({prev->second.count, prev->first});
      prev->second.count += rec.count;
      extents_.erase(first);
      first = prev;
    }
  }
  auto next = std::next(first);
  if (next != extents_.end() && !next->second.used) {
    free_by_size_.erase({next->second.count, next->first});
    first->second.count += next->second.count;
    extents_.erase(next);
  }
  free_by_size_.emplace(first->second.count, first->first);
}

DravoISOMemMgr::Map::iterator DravoISOMemMgr::FindFit(uint32_t count) {
  // An exact fit anywhere wins, the lowest address first.
  auto exact = free_by_size_.lower_bound({count, 0});
  if (exact != free_by_size_.end() && exact->first == count) return extents_.find(exact->second);
  // Otherwise the smallest larger hole, the open end of the map last.
  auto open_end = extents_.end();
  for (auto it = free_by_size_.upper_bound({count, UINT32_MAX}); it != free_by_size_.end(); ++it) {
    auto ext = extents_.find(it->second);
    if (!IsOpenEnd(ext->first, ext->second)) return ext;
    open_end = ext;  // at most one extent is the open end
  }
  return open_end;
}

int DravoISOMemMgr::Allocate(uint32_t count, ExtentId* extent, uint32_t* start) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count == 0 || count > free_sectors_) return kNoSpace;
  auto it = FindFit(count);
  if (it == extents_.end()) return kNoSpace;
  it = SplitFront(it, count);
  MarkUsed(it);
  it->second.refs = 1;
  if (extent) *extent = it->first;
  if (start) *start = it->first;
  return kOk;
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
    if (uint64_t{it->first} + it->second.count < uint64_t{start} + count) return kNoSpace;
    if (it->first < start) it = std::next(SplitFront(it, start - it->first));
    it = SplitFront(it, count);
    MarkUsed(it);
    it->second.refs = 1;
  } else {
    if (exclusive) return kNoSpace;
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
  auto it = extents_.find(id);
  if (it == extents_.end()) return false;
  *out = {it->first, it->second.count, it->second.used, it->second.refs};
  return true;
}

}  // namespace dravo
