/*
 * Tests DravoISOMemMgr, a map of sectors over a fixed capacity, with return codes 0 on success, 16
 * on refusal, 25 while other holders remain and 1 for an extent that is not held. Reserve and
 * Allocate split free extents. Non-exclusive reservations that land in a used extent share it by
 * counting references, and Release merges the freed extent with its free neighbours. Fixed cases
 * check Snapshot and EndOfUsed. ListModel, a linear std::list reference, then runs the same random
 * and loading-order operations, and every result, chosen start, snapshot and EndOfUsed must agree.
 */
#include <gtest/gtest.h>

#include <list>
#include <random>

#include "iso/sector_map.h"

namespace dravo {
namespace {

TEST(SectorMap, ReserveSplitsAndEndOfUsed) {
  DravoISOMemMgr m(100);
  ExtentId e;
  EXPECT_EQ(m.Reserve(0, 16, false, &e), 0);
  // Reserving 0-15 splits the one free extent of 100 into a used front with one reference and a
  // free remainder of 84.
  EXPECT_EQ(m.Snapshot(), (std::vector<SectorExtent>{{0, 16, true, 1}, {16, 84, false, 0}}));
  EXPECT_EQ(m.EndOfUsed(), 16u);
  EXPECT_EQ(m.used_sectors(), 16u);
  EXPECT_EQ(m.free_sectors(), 84u);
}

TEST(SectorMap, BestFitWithOpenEndLast) {
  DravoISOMemMgr m(100);
  // Holes 20-24 (5) and 40-42 (3), the open end from 60.
  ASSERT_EQ(m.Reserve(0, 20, true, nullptr), 0);
  ASSERT_EQ(m.Reserve(25, 15, true, nullptr), 0);
  ASSERT_EQ(m.Reserve(43, 17, true, nullptr), 0);
  uint32_t start;
  // Best fit: 3 fills the hole at 40-42 exactly. Then 4 leaves 1 in the hole at 20 against 36 at
  // the open end.
  EXPECT_EQ(m.Allocate(3, nullptr, &start), 0);
  EXPECT_EQ(start, 40u);
  EXPECT_EQ(m.Allocate(4, nullptr, &start), 0);
  EXPECT_EQ(start, 20u);
  // No hole left fits 10, so the open end at 60 is used.
  EXPECT_EQ(m.Allocate(10, nullptr, &start), 0);
  EXPECT_EQ(start, 60u);
  EXPECT_EQ(m.Allocate(0, nullptr, &start), 16);
  EXPECT_EQ(m.Allocate(1000, nullptr, &start), 16);
}

TEST(SectorMap, SharedExtentNeedsEveryRelease) {
  DravoISOMemMgr m(100);
  ExtentId a, b;
  ASSERT_EQ(m.Reserve(28, 13, false, &a), 0);
  // A start inside a used extent does not split it. It adds a reference to the whole extent 28-40
  // and returns that extent's id.
  EXPECT_EQ(m.Reserve(30, 5, false, &b), 0);
  EXPECT_EQ(b, a);
  SectorExtent s;
  ASSERT_TRUE(m.Lookup(a, &s));
  EXPECT_EQ(s.refs, 2u);
  EXPECT_EQ(m.Reserve(30, 5, true, nullptr), 16);  // exclusive never shares
  // Two holders: the first release drops refs from 2 to 1 and returns 25. The second frees the
  // extent, and a third finds it free and returns 1.
  EXPECT_EQ(m.Release(a), 25);
  EXPECT_EQ(m.Release(a), 0);
  EXPECT_EQ(m.Release(a), 1);  // already free
  EXPECT_EQ(m.Snapshot(), (std::vector<SectorExtent>{{0, 100, false, 0}}));
}

TEST(SectorMap, ReserveAcrossUsedFailsWithoutChange) {
  DravoISOMemMgr m(100);
  ASSERT_EQ(m.Reserve(50, 5, false, nullptr), 0);
  auto before = m.Snapshot();
  // 45-54 runs into used 50-54, so the whole call is refused and nothing is split.
  EXPECT_EQ(m.Reserve(45, 10, false, nullptr), 16);
  EXPECT_EQ(m.Snapshot(), before);
  EXPECT_EQ(m.Reserve(100, 1, false, nullptr), 16);  // past the capacity
}

// Every free sector of a range that straddles used extents in part is
// taken; the used ones keep their holders; the capacity bounds the range.
TEST(SectorMap, ReserveFreeTakesEveryFreeSectorOfARange) {
  DravoISOMemMgr m(100);
  ASSERT_EQ(m.Reserve(10, 5, false, nullptr), 0);
  ASSERT_EQ(m.Reserve(20, 5, false, nullptr), 0);
  // The range is 12-31. The used 10-14 and 20-24 keep one reference each, and only the free pieces
  // 15-19 and 25-31 become new used extents.
  m.ReserveFree(12, 20);  // from inside 10-14, past 20-24, to 31
  EXPECT_EQ(m.Snapshot(), (std::vector<SectorExtent>{{0, 10, false, 0},
                                                     {10, 5, true, 1},
                                                     {15, 5, true, 1},
                                                     {20, 5, true, 1},
                                                     {25, 7, true, 1},
                                                     {32, 68, false, 0}}));
  m.ReserveFree(95, 50);
  EXPECT_EQ(m.Snapshot().back(), (SectorExtent{95, 5, true, 1}));
  // 5 + 5 + 5 + 7 + 5 = 27 used sectors.
  EXPECT_EQ(m.used_sectors(), 27u);
}

TEST(SectorMap, ReleasesCoalesce) {
  DravoISOMemMgr m(30);
  ExtentId a, b, c;
  ASSERT_EQ(m.Reserve(0, 10, false, &a), 0);
  ASSERT_EQ(m.Reserve(10, 10, false, &b), 0);
  ASSERT_EQ(m.Reserve(20, 10, false, &c), 0);
  // Freeing the middle first leaves it between used extents. Each later release merges into it
  // until one free extent of 30 remains.
  EXPECT_EQ(m.Release(b), 0);
  EXPECT_EQ(m.Release(a), 0);
  EXPECT_EQ(m.Release(c), 0);
  EXPECT_EQ(m.Snapshot(), (std::vector<SectorExtent>{{0, 30, false, 0}}));
  EXPECT_EQ(m.EndOfUsed(), 0u);
}

// The straightforward model: one list in address order, walked linearly.
class ListModel {
 public:
  explicit ListModel(uint32_t capacity) : capacity_(capacity) {
    all_.push_back({0, capacity, false, 0});
  }

  // An exact-size hole wins at once. Otherwise the smallest leftover wins, ties keep the earlier
  // hole, and the last extent only replaces an earlier candidate if nothing else fits, so the open
  // end is taken last.
  int Allocate(uint32_t count, uint32_t* start) {
    if (count == 0 || count > FreeSectors()) return 16;
    auto cand = all_.end();
    for (auto it = all_.begin(); it != all_.end(); ++it) {
      if (it->used) continue;
      if (it->count == count) {
        cand = it;
        break;
      }
      if (it->count > count) {
        if (cand == all_.end())
          cand = it;
        else if (it->count - count < cand->count - count && std::next(it) != all_.end())
          cand = it;
      }
    }
    // The free total can exceed count while no single hole fits it.
    if (cand == all_.end()) return 16;
    auto used = Split(cand, count);
    used->used = true;
    used->refs = 1;
    *start = used->start;
    return 0;
  }

  // Finds the extent holding start. A free one must hold the whole range and is cut to exactly
  // start..start+count-1. A used one is shared unless exclusive. The id handed back is the
  // extent's first sector.
  int Reserve(uint32_t start, uint32_t count, bool exclusive, uint32_t* extent) {
    if (count == 0 || count > FreeSectors()) return 16;
    for (auto it = all_.begin(); it != all_.end(); ++it) {
      if (start < it->start || start >= it->start + it->count) continue;
      if (!it->used) {
        // The sums are in 64 bits so a start near the top of uint32_t cannot wrap. Example: free
        // 16-99 with start 50 and count 60 gives 100 < 110, so it is refused.
        if (uint64_t{it->start} + it->count < uint64_t{start} + count) return 16;
        // Split returns the front piece, so std::next is the piece that begins at start.
        if (it->start < start) it = std::next(Split(it, start - it->start));
        it = Split(it, count);
        it->used = true;
        it->refs = 1;
      } else {
        if (exclusive) return 16;
        ++it->refs;
      }
      *extent = it->start;
      return 0;
    }
    return 16;
  }

  int Release(uint32_t extent) {
    for (auto it = all_.begin(); it != all_.end(); ++it) {
      if (it->start != extent) continue;
      if (!it->used) return 1;
      // A count already at zero skips the decrement and frees at once.
      if (it->refs != 0 && --it->refs > 0) return 25;
      it->used = false;
      it->refs = 0;
      // Coalesce the run of free extents around it.
      auto first = it;
      while (first != all_.begin() && !std::prev(first)->used) --first;
      auto last = it;
      while (std::next(last) != all_.end() && !std::next(last)->used) ++last;
      uint32_t total = 0;
      for (auto k = first; k != std::next(last); ++k) total += k->count;
      first->count = total;
      all_.erase(std::next(first), std::next(last));
      return 0;
    }
    return 1;
  }

  uint32_t EndOfUsed() const {
    uint32_t end = 0;
    for (const auto& e : all_)
      if (e.used) end = e.start + e.count;
    return end;
  }

  std::vector<SectorExtent> Snapshot() const { return {all_.begin(), all_.end()}; }

 private:
  uint32_t FreeSectors() const {
    uint32_t n = 0;
    for (const auto& e : all_)
      if (!e.used) n += e.count;
    return n;
  }
  // Cuts n sectors off the front of it as a new extent with zero refs and returns that piece. If n
  // covers the whole extent, it is returned uncut, and callers set used and refs.
  std::list<SectorExtent>::iterator Split(std::list<SectorExtent>::iterator it, uint32_t n) {
    if (it->count <= n) return it;
    SectorExtent front{it->start, n, it->used, 0};
    it->start += n;
    it->count -= n;
    return all_.insert(it, front);
  }

  uint32_t capacity_;
  std::list<SectorExtent> all_;
};

TEST(SectorMap, BehavesLikeTheListModel) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // The last seeds make thousands of small extents.
    const bool many = seed > 16;
    const uint32_t capacity = many ? 20000 : 200 + rng() % 2000;
    DravoISOMemMgr map(capacity);
    ListModel model(capacity);
    // A shared extent appears once per holder, so releasing every entry brings its refs to zero.
    std::vector<uint32_t> held;  // one element per holder
    for (int step = 0; step < (many ? 8000 : 3000); ++step) {
      const uint32_t op = rng() % 10;
      // Seeds 17 to 20 use capacity 20000, 8000 steps, counts of 1-3 and more allocations, so
      // thousands of small extents build up.
      if (op < (many ? 6u : 3u)) {
        uint32_t count = many ? 1 + rng() % 3 : 1 + rng() % (rng() % 4 == 0 ? capacity / 4 : 12);
        ExtentId got_extent;
        uint32_t got = 0, want = 0;
        int rc = map.Allocate(count, &got_extent, &got);
        ASSERT_EQ(rc, model.Allocate(count, &want));
        if (rc == 0) {
          ASSERT_EQ(got, want);
          held.push_back(got_extent);
        }
      } else if (op < (many ? 8u : 7u)) {
        // Starts run up to capacity+4, so some fall past the end and must be refused by both.
        uint32_t start = rng() % (capacity + 5);
        uint32_t count = 1 + rng() % 20;
        bool exclusive = rng() % 3 == 0;
        ExtentId got = kNoExtent;
        uint32_t want = 0;
        int rc = map.Reserve(start, count, exclusive, &got);
        ASSERT_EQ(rc, model.Reserve(start, count, exclusive, &want));
        if (rc == 0) {
          ASSERT_EQ(got, want);
          held.push_back(got);
        }
      } else if (!held.empty()) {
        size_t k = rng() % held.size();
        ASSERT_EQ(map.Release(held[k]), model.Release(held[k]));
        held.erase(held.begin() + static_cast<long>(k));
      } else {
        // The two calls draw different sectors. With nothing held no extent is used, so both are
        // expected to return 1.
        ASSERT_EQ(map.Release(rng() % capacity), model.Release(rng() % capacity));
      }
      // Full snapshots are compared every 50 steps, EndOfUsed on every step.
      if (step % 50 == 0) {
        ASSERT_EQ(map.Snapshot(), model.Snapshot());
      }
      ASSERT_EQ(map.EndOfUsed(), model.EndOfUsed());
    }
    ASSERT_EQ(map.Snapshot(), model.Snapshot());
    if (many) {
      EXPECT_GT(map.Snapshot().size(), 1500u);  // several storage chunks
    }
  }
}

// Loading reserves extents one after another, mostly just past the one
// before, sometimes elsewhere or shared: thousands of them, across storage
// chunks, then every other one released.
TEST(SectorMap, ReservationsInLoadingOrderMatchTheListModel) {
  std::mt19937 rng(7);
  const uint32_t capacity = 60000;
  DravoISOMemMgr map(capacity);
  ListModel model(capacity);
  std::vector<uint32_t> held;
  uint32_t next = 100;
  for (int i = 0; i < 6000; ++i) {
    const uint32_t count = 1 + rng() % 4;
    uint32_t start = next;
    // One time in ten, a random start goes out of order, can land in a used extent and then shares
    // it.
    if (rng() % 10 == 0) start = rng() % capacity;  // out of order, or into a used one
    ExtentId got = kNoExtent;
    uint32_t want = 0;
    const int rc = map.Reserve(start, count, false, &got);
    ASSERT_EQ(rc, model.Reserve(start, count, false, &want));
    if (rc == 0) {
      ASSERT_EQ(got, want);
      held.push_back(got);
    }
    // next follows the start even after a refusal, and one time in eight it leaves a one-sector
    // gap.
    next = start + count + (rng() % 8 == 0 ? 1 : 0);
  }
  ASSERT_EQ(map.Snapshot(), model.Snapshot());
  // Only entries at even indices are released, so an extent held twice may just lose a reference
  // and stay used.
  for (size_t k = 0; k < held.size(); k += 2)
    ASSERT_EQ(map.Release(held[k]), model.Release(held[k]));
  ASSERT_EQ(map.Snapshot(), model.Snapshot());
  ASSERT_EQ(map.EndOfUsed(), model.EndOfUsed());
}

}  // namespace
}  // namespace dravo
