/*
 * Reads UDF file entries, file data and directories through a sector reader, and walks the
 * directory tree from the volume's root. ReadFileEntry follows indirect entries to a file or
 * extended file entry and decodes its attributes, then either copies embedded data or gathers
 * allocation descriptors, following any chained allocation extents. ReadFileBytes maps a byte
 * range onto those extents, reading recorded sectors and filling the other kinds with zeros.
 * ReadDirectory parses file identifier descriptors from a directory's bytes and retries a mirror
 * copy when one exists. WalkTree then visits the tree depth first, with bounds on reads, entries,
 * path bytes, depth and repeated directories; ListTree collects what it visits.
 */
#include "udf/files.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace dravo::udf {

namespace {

// Indirect entries followed before an ICB is called a loop.
constexpr int kMaxIndirections = 8;

// The sector behind `block` of the partition `reference`, or why not.
Result Locate(const Volume& volume, uint16_t reference, uint32_t block, uint32_t* sector) {
  // Volume::Sector gives no value for a block outside the partition, and that case becomes a
  // failure naming the block.
  const std::optional<uint32_t> at = volume.Sector(reference, block);
  if (!at) return Result::Fail("block " + std::to_string(block) + " is outside its partition");
  *sector = *at;
  return {};
}

// Reads a descriptor block of the partition and checks its tag.
Result ReadBlock(const Volume& volume, const SectorReader& read, uint16_t reference, uint32_t block,
                 std::vector<uint8_t>* out, Tag* tag) {
  return ReadDescriptor(volume, read, reference, block, out, tag);
}

// Appends the allocation descriptors of `area` (and of the allocation
// extents they chain to) to `extents`.
Result ReadAllocations(const Volume& volume, const SectorReader& read, int form, uint16_t reference,
                       const uint8_t* area, size_t length, std::vector<Allocation>* extents) {
  // Form 0 is short descriptors, 1 long and 2 extended; form 3, embedded data, is handled by
  // ReadFileEntry and never reaches here.
  const size_t step = form == 0 ? kShortAdBytes : form == 1 ? kLongAdBytes : kExtAdBytes;
  std::vector<uint8_t> block;
  // The area is copied so that `current` can later be replaced by the descriptors of a chained
  // allocation extent block.
  std::vector<uint8_t> current(area, area + length);
  // Each followed allocation extent is keyed by partition and block, so a chain that returns to
  // one fails instead of looping forever.
  std::set<std::pair<uint16_t, uint32_t>> visited;
  while (true) {
    bool chained = false;
    for (size_t at = 0; at + step <= current.size(); at += step) {
      const uint8_t* p = current.data() + at;
      const Allocation a = form == 0   ? ReadShortAd(p, reference)
                           : form == 1 ? ReadLongAd(p)
                                       : ReadExtAd(p);
      // A zero length ends the current area, and since `chained` is still false it also ends the
      // whole read.
      if (a.length == 0) break;  // the end of the descriptors
      if (a.kind != ExtentKind::kNextExtent) {
        // No file needs more extents than the image has sectors.
        if (extents->size() >= volume.image_sectors + 16)
          return Result::Fail("more extents than the image has sectors");
        extents->push_back(a);
        continue;
      }
      if (!visited.insert({a.partition, a.block}).second)
        return Result::Fail("allocation extents chain in a loop");
      Tag tag;
      if (Result r = ReadBlock(volume, read, a.partition, a.block, &block, &tag); !r.ok())
        return Result::Fail("allocation extent: " + r.reason);
      if (tag.id != kTagAllocationExtent)
        return Result::Fail("no allocation extent descriptor where one is named");
      // The used length of the descriptors is read from offset 20, and they start at offset 24. It
      // must fit both in the block after that header and within the length the next-extent
      // descriptor gave.
      const uint32_t used = Le32(block.data() + 20);
      if (used > kBlockBytes - 24 || used > a.length)
        return Result::Fail("allocation extent descriptors run past their block");
      // Any descriptors after the next-extent one in the old area are dropped, and the outer loop
      // starts again over the chained block.
      current.assign(block.begin() + 24, block.begin() + 24 + used);
      chained = true;
      break;
    }
    if (!chained) return {};
  }
}

}  // namespace

Result ReadFileEntry(const Volume& volume, const SectorReader& read, const Allocation& icb,
                     FileEntry* entry) {
  std::vector<uint8_t> b;
  Tag tag;
  Allocation at = icb;
  // Up to 8 indirect entries are followed: if the ninth block read, at hop 8, is still indirect,
  // the read fails.
  for (int hop = 0;; ++hop) {
    if (Result r = ReadBlock(volume, read, at.partition, at.block, &b, &tag); !r.ok())
      return Result::Fail("file entry: " + r.reason);
    if (tag.id != kTagIndirectEntry) break;
    if (hop == kMaxIndirections) return Result::Fail("indirect entries chain too long");
    // The long descriptor at offset 36 of the indirect entry names the next ICB to read.
    at = ReadLongAd(b.data() + 36);
  }
  const bool extended = tag.id == kTagExtendedFileEntry;
  if (tag.id != kTagFileEntry && !extended)
    return Result::Fail("no file entry at block " + std::to_string(at.block));
  FileEntry e;
  const uint8_t* d = b.data();
  e.file_type = d[27];
  const uint16_t flags = Le16(d + 34);
  e.uid = Le32(d + 36);
  e.gid = Le32(d + 40);
  e.mode = PermissionsToMode(Le32(d + 44)) | IcbFlagsToMode(flags);
  e.links = Le16(d + 48);
  e.size = Le64(d + 56);
  // The fixed part is 216 bytes in an extended entry and 176 in a plain one. Only the extended
  // form has a creation time, so a plain entry leaves `creation` at its default.
  const size_t head = extended ? 216 : 176;
  if (extended) {
    e.access = ReadTimestamp(d + 80);
    e.modification = ReadTimestamp(d + 92);
    e.creation = ReadTimestamp(d + 104);
    e.attribute = ReadTimestamp(d + 116);
    e.unique_id = Le64(d + 200);
  } else {
    e.access = ReadTimestamp(d + 72);
    e.modification = ReadTimestamp(d + 84);
    e.attribute = ReadTimestamp(d + 96);
    e.unique_id = Le64(d + 160);
  }
  // The extended attribute and allocation descriptor lengths are the last 8 bytes of the fixed
  // part. The sum is taken in 64 bits so that lengths near 2^32 cannot wrap past the block check.
  const uint32_t ea_length = Le32(d + head - 8);
  const uint32_t ad_length = Le32(d + head - 4);
  if (uint64_t{head} + ea_length + ad_length > kBlockBytes)
    return Result::Fail("file entry's fields run past its block");
  const uint8_t* area = d + head + ea_length;
  // The low three bits of the ICB flags choose how the data is held: 0 to 2 name a descriptor
  // form, and 3 means the data lies in the descriptor area itself.
  const int form = flags & 7;
  if (form == 3) {
    if (e.size > ad_length) return Result::Fail("embedded data shorter than the file's size");
    e.embedded = true;
    e.data.assign(area, area + e.size);
  } else if (form <= 2) {
    if (Result r = ReadAllocations(volume, read, form, at.partition, area, ad_length, &e.extents);
        !r.ok())
      return r;
    // Every extent counts toward `held`, recorded or not. Extents longer than the size are
    // accepted; only a shortfall fails.
    uint64_t held = 0;
    for (const Allocation& a : e.extents) held += a.length;
    if (held < e.size) return Result::Fail("file size beyond its extents");
  } else {
    return Result::Fail("unknown allocation descriptor form " + std::to_string(form));
  }
  *entry = std::move(e);
  return {};
}

Result ReadFileBytes(const Volume& volume, const SectorReader& read, const FileEntry& entry,
                     uint64_t offset, uint64_t length, std::vector<uint8_t>* out) {
  out->clear();
  // An offset at or past the end gives empty output and success. Otherwise the length is clamped:
  // size 100, offset 90 and length 50 read 10 bytes.
  if (offset >= entry.size) return {};
  length = std::min(length, entry.size - offset);
  if (entry.embedded) {
    out->assign(entry.data.begin() + static_cast<std::ptrdiff_t>(offset),
                entry.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return {};
  }
  // The size is checked against the extents, which are checked against
  // the image as they are read: no more is reserved than the image holds.
  if (length > volume.image_sectors * kBlockBytes)
    return Result::Fail("file larger than the image");
  out->reserve(length);
  std::vector<uint8_t> sector(kBlockBytes);
  uint64_t position = 0;  // of the current extent's start in the file
  for (const Allocation& a : entry.extents) {
    if (out->size() == length) break;
    // `position` is where the current extent starts in the file. Extents that end at or before
    // `offset` are skipped without any read.
    const uint64_t extent_end = position + a.length;
    if (extent_end <= offset) {
      position = extent_end;
      continue;
    }
    // This is the byte within the extent where reading resumes. With two 2048-byte extents and
    // offset 3000, the first is skipped and `from` is 3000 - 2048 = 952; later extents start at 0.
    uint64_t from = std::max(offset + out->size(), position) - position;
    while (from < a.length && out->size() < length) {
      // Each step stops at a sector end, the extent end or the wanted length, so one sector read
      // serves it.
      const uint64_t in_sector = from % kBlockBytes;
      const uint64_t take =
          std::min<uint64_t>({kBlockBytes - in_sector, a.length - from, length - out->size()});
      // Extents that are not recorded produce zeros and cause no sector read.
      if (a.kind != ExtentKind::kRecorded) {
        out->insert(out->end(), take, 0);
      } else {
        const uint64_t block = uint64_t{a.block} + from / kBlockBytes;
        uint32_t at = 0;
        if (block > UINT32_MAX) return Result::Fail("extent runs past its partition");
        if (Result r = Locate(volume, a.partition, static_cast<uint32_t>(block), &at); !r.ok())
          return Result::Fail("file data: " + r.reason);
        if (!read(at, sector.data()))
          return Result::Fail("sector " + std::to_string(at) + " unreadable");
        out->insert(out->end(), sector.begin() + static_cast<std::ptrdiff_t>(in_sector),
                    sector.begin() + static_cast<std::ptrdiff_t>(in_sector + take));
      }
      from += take;
    }
    position = extent_end;
  }
  // Extents that end before `length` bytes are gathered leave the output short, which fails here.
  if (out->size() != length) return Result::Fail("file data cut short");
  return {};
}

namespace {

// Each file identifier descriptor has a 38-byte fixed part: characteristics at 18, name length at
// 19, ICB at 20 and implementation use length at 36. The total is padded to a multiple of 4, so a
// use length of 0 with a 9-byte name gives 47, rounded to 48.
Result ReadDirectoryFrom(const Volume& volume, const SectorReader& read, const FileEntry& entry,
                         Directory* directory) {
  std::vector<uint8_t> bytes;
  if (Result r = ReadFileBytes(volume, read, entry, 0, entry.size, &bytes); !r.ok()) return r;
  Directory dir;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t left = bytes.size() - at;
    if (left < 38) return Result::Fail("file identifier cut short");
    const uint8_t* f = bytes.data() + at;
    const size_t name_length = f[19];
    const size_t use_length = Le16(f + 36);
    const size_t length = (38 + use_length + name_length + 3) & ~size_t{3};
    // The last descriptor may lack its padding: it fails only when even its unpadded length runs
    // past the bytes left.
    if (length > left && 38 + use_length + name_length > left)
      return Result::Fail("file identifier runs past its directory");
    Tag tag;
    if (Result r = ReadTag(f, std::min(length, left), &tag); !r.ok())
      return Result::Fail("file identifier: " + r.reason);
    if (tag.id != kTagFileIdentifier) return Result::Fail("no file identifier where one belongs");
    at += std::min(length, left);
    const uint8_t characteristics = f[18];
    // Bit 0x04 marks a deleted entry and 0x08 the parent entry; both are left out of the listing.
    if (characteristics & 0x0C) continue;  // deleted, or the parent
    DirectoryItem item;
    item.icb = ReadLongAd(f + 20);
    item.directory = (characteristics & 0x02) != 0;
    item.hidden = (characteristics & 0x01) != 0;
    const std::optional<std::string> name = Cs0ToUtf8(f + 38 + use_length, name_length);
    if (!name) {
      dir.skipped.push_back("(undecodable name): not a CS0 name");
      continue;
    }
    // Empty and dot names, and names holding '/' or NUL, are reported instead of listed, with each
    // NUL shown as '?'.
    if (name->empty() || *name == "." || *name == ".." ||
        name->find_first_of(std::string("/\0", 2)) != std::string::npos) {
      std::string shown = *name;
      std::replace(shown.begin(), shown.end(), '\0', '?');
      dir.skipped.push_back(shown + ": not a usable file name");
      continue;
    }
    item.name = *name;
    dir.items.push_back(std::move(item));
  }
  *directory = std::move(dir);
  return {};
}

}  // namespace

// The entry's own volume is tried first. On failure the mirror volume is tried only if some extent
// lies in a partition with a mirror and that volume differs; otherwise the first error is
// returned.
Result ReadDirectory(const Volume& volume, const SectorReader& read, const FileEntry& entry,
                     Directory* directory) {
  if (!entry.IsDirectory()) return Result::Fail("not a directory");
  const Result r = ReadDirectoryFrom(volume, read, entry, directory);
  if (r.ok()) return r;
  // A directory recorded in a metadata partition has a second copy in the
  // mirror file.
  const bool mirrored =
      std::any_of(entry.extents.begin(), entry.extents.end(),
                  [&](const Allocation& a) { return volume.HasMirror(a.partition); });
  if (mirrored && &volume.Mirrored() != &volume &&
      ReadDirectoryFrom(volume.Mirrored(), read, entry, directory).ok())
    return {};
  return r;
}

}  // namespace dravo::udf

namespace dravo::udf {

namespace {

struct Walk {
  const Volume& volume;
  const SectorReader& read;
  const TreeVisitor& visit;
  std::vector<std::string>* skipped;
  int max_depth;
  // The root is inserted before the walk begins. Any directory whose ICB is reached a second time
  // is reported as a loop and not walked again.
  std::set<std::pair<uint16_t, uint32_t>> open;  // directories being or already walked
  uint64_t extents_held = 0;
  // What a hostile tree could make the walk hold or do, each bounded by a
  // small multiple of what the image holds: folders that all list the same
  // records repeat them at every level, with longer paths each time. Every
  // entry needs a file entry of its own sector and a path fit to extract
  // is below 4 KiB, so a tree that is whole stays well within these.
  uint64_t entries = 0;     // file identifiers decoded
  uint64_t path_bytes = 0;  // of the paths and lines kept
  uint64_t reads = 0;       // sectors read
  bool stopped = false;
  // The reader wraps `read` and counts each call. Past ReadLimit it returns false without reading,
  // and the next Within call stops the walk.
  SectorReader counted;

  // For a 1000-sector image, these limits allow 8096 entries and 81536 sector reads.
  uint64_t EntryLimit() const { return 4 * volume.image_sectors + 4096; }
  uint64_t PathLimit() const { return 2 * volume.image_sectors * kBlockBytes + (1u << 20); }
  uint64_t ReadLimit() const { return 16 * volume.image_sectors + 65536; }

  // Ends the walk with one line saying where and why; false once stopped.
  bool Within(const std::string& path) {
    // Once the walk has stopped, every later call returns false, so only one stop line is ever
    // added.
    if (stopped) return false;
    const char* why = reads > ReadLimit()        ? "more sectors to read than the image has"
                      : entries > EntryLimit()   ? "more entries than the image holds"
                      : path_bytes > PathLimit() ? "longer paths than the image holds"
                                                 : nullptr;
    if (!why) return true;
    stopped = true;
    skipped->push_back((path.empty() ? "/" : path) + ": listing stopped here: " + why);
    return false;
  }

  // Skipped lines count toward PathLimit like kept paths do.
  void Skip(std::string line) {
    path_bytes += line.size();
    skipped->push_back(std::move(line));
  }

  void Directory(const std::string& path, const FileEntry& entry, int depth) {
    udf::Directory dir;
    const Result read_dir = ReadDirectory(volume, counted, entry, &dir);
    // Within is checked before the read result, so a failure caused by the read limit is reported
    // as the stop line, not as a directory error.
    if (!Within(path)) return;
    if (!read_dir.ok()) {
      Skip((path.empty() ? "/" : path) + ": " + read_dir.reason);
      return;
    }
    entries += dir.items.size() + dir.skipped.size();
    if (!Within(path)) return;
    for (const std::string& s : dir.skipped) Skip(path + "/" + s);
    for (const DirectoryItem& item : dir.items) {
      std::string child = path + "/" + item.name;
      FileEntry e;
      const Result r = ReadFileEntry(volume, counted, item.icb, &e);
      // The path counts toward the limit even when its file entry fails to read.
      path_bytes += child.size();
      if (!Within(child)) return;
      if (!r.ok()) {
        Skip(child + ": " + r.reason);
        continue;
      }
      // Files may share allocation extents: what the listing holds stays
      // within a small multiple of the image, whatever they claim.
      extents_held += e.extents.size() + 1;
      // Unlike the other limits, this one skips the item and lets the walk go on.
      if (extents_held > 4 * volume.image_sectors + 4096) {
        Skip(child + ": more allocation descriptors than the image holds");
        continue;
      }
      if (e.IsDirectory()) {
        if (depth + 1 > max_depth) {
          Skip(child + ": nested too deep");
          continue;
        }
        if (!open.insert({item.icb.partition, item.icb.block}).second) {
          Skip(child + ": a directory already listed (a loop)");
          continue;
        }
      }
      // A visitor that returns false ends the whole walk without adding any line.
      if (!visit(child, e)) {
        stopped = true;
        return;
      }
      // The check after the recursive call carries a stop made deeper in the tree back up through
      // every level.
      if (e.IsDirectory()) Directory(child, e, depth + 1);
      if (stopped) return;
    }
  }
};

}  // namespace

Result WalkTree(const Volume& volume, const SectorReader& read, const TreeVisitor& visit,
                std::vector<std::string>* skipped, int max_depth) {
  FileEntry root;
  if (Result r = ReadFileEntry(volume, read, volume.root, &root); !r.ok())
    return Result::Fail("root directory: " + r.reason);
  if (!root.IsDirectory()) return Result::Fail("the root is not a directory");
  // `counted` is assigned after construction because its lambda captures `walk` itself.
  Walk walk{volume, read, visit, skipped, max_depth, {}, 0, 0, 0, 0, false, {}};
  walk.counted = [&walk](uint32_t sector, uint8_t* out) {
    return ++walk.reads <= walk.ReadLimit() && walk.read(sector, out);
  };
  walk.open.insert({volume.root.partition, volume.root.block});
  walk.Directory("", root, 0);
  // The result reports success even when the walk stopped early; the reasons for stopping are in
  // `skipped`.
  return {};
}

Result ListTree(const Volume& volume, const SectorReader& read, std::vector<TreeItem>* items,
                std::vector<std::string>* skipped, int max_depth) {
  // The visitor copies each path and entry into `items` and always returns true, so only the
  // walk's own limits stop it.
  return WalkTree(
      volume, read,
      [items](const std::string& path, const FileEntry& entry) {
        items->push_back({path, entry});
        return true;
      },
      skipped, max_depth);
}

}  // namespace dravo::udf
