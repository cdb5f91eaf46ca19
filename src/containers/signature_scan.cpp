#include "containers/signature_scan.h"

#include "iso/iso9660.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dravo {

namespace {
constexpr size_t kSignatureLength = 7;
constexpr size_t kCarry = kSignatureLength - 1;
}  // namespace

uint64_t ScanReach(uint64_t first, uint64_t step, uint64_t bound) {
  uint64_t pos = first;
  while (pos < bound) pos += step;
  return pos;
}

std::vector<DescriptorHit> FindDescriptorSignatures(FileHandle& file, uint64_t reach,
                                                    size_t max_hits) {
  std::vector<DescriptorHit> hits;
  // Never past the end the file had when the scan began, whatever the
  // caller's bound (lseek gives a block device's size too).
  if (!file) return hits;
  const off_t here = ::lseek(file.fd(), 0, SEEK_CUR);
  const off_t end = ::lseek(file.fd(), 0, SEEK_END);
  if (here < 0 || end < 0 || ::lseek(file.fd(), here, SEEK_SET) < 0) return hits;
  reach = std::min<uint64_t>(reach, static_cast<uint64_t>(end));
  // Start small: most images have their first descriptor at 32768.
  std::vector<uint8_t> buf(64 * 1024 + kCarry);
  uint64_t base = 0;  // file offset of buf[0]
  size_t have = 0;    // valid bytes in buf
  uint64_t next = 0;  // file offset of the next read
  while (hits.size() < max_hits && next < reach) {
    size_t want = std::min<uint64_t>(buf.size() - have, reach - next);
    size_t got = ReadAt(file, buf.data() + have, want, next);
    next += got;
    have += got;
    const size_t limit = have;  // bytes usable for signatures in this block
    for (size_t i = 0; i + kSignatureLength <= limit && hits.size() < max_hits; ++i) {
      const uint8_t* p =
          static_cast<const uint8_t*>(std::memchr(buf.data() + i + 1, 'C', limit - i - 1));
      if (p == nullptr) break;
      i = static_cast<size_t>(p - buf.data()) - 1;
      if (i + kSignatureLength > limit) break;
      // p is the standard identifier of a descriptor starting one byte before.
      if (iso::HasStandardId(p - iso::kVdStandardId) && p[iso::kStandardIdLength] == 1)
        hits.push_back({base + i, buf[i]});
    }
    if (got < want || got == 0) break;
    // Keep the last six bytes: a signature may straddle two blocks.
    size_t keep = std::min(have, kCarry);
    std::memmove(buf.data(), buf.data() + have - keep, keep);
    base += have - keep;
    have = keep;
    if (buf.size() < 1024 * 1024) buf.resize(1024 * 1024 + kCarry);
  }
  return hits;
}

}  // namespace dravo
