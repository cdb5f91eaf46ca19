// Opens arbitrary bytes as an image (through the .iso, .bin and other
// containers), loads the whole tree and lists it as the command line does,
// and reads the bytes as a UDF volume (its tree and a few files' data).
// The search by name straight from the records must either refuse the
// image or find what the search of the loaded tree finds, with a tree the
// loader left nothing out of; anything else aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/control.h"
#include "search/record_search.h"
#include "search/search.h"
#include "tree/directory.h"
#include "udf/files.h"

namespace {

struct Files {
  int fd = -1;
  std::string dir;
  Files() {
    fd = ::memfd_create("image", 0);
    char tmpl[] = "/tmp/dravo-fuzz-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const std::string target = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    for (const char* name : {"/x.iso", "/x.bin", "/x.img"})
      (void)::symlink(target.c_str(), (dir + name).c_str());
  }
};

void List(dravo::DravoISONodeTree* root) {
  std::vector<dravo::DravoISONodeTree*> todo{root};
  size_t budget = 100000;
  while (!todo.empty() && budget > 0) {
    dravo::DravoISONodeTree* d = todo.back();
    todo.pop_back();
    for (dravo::DravoISONodeObject* c : d->children()) {
      if (--budget == 0) break;
      (void)dravo::EntryPath(*c);
      (void)c->iso_name();
      (void)c->DateText();
      (void)c->HasSafeName();
      if (c->IsDirectory()) todo.push_back(static_cast<dravo::DravoISONodeTree*>(c));
    }
  }
}

// The matches of both searches, one entry each, as the command line
// prints them.
std::string Describe(const dravo::RecordMatch& m) {
  std::string t(reinterpret_cast<const char*>(m.record_time), 6);
  return m.location + "|" + m.name + "|" + (m.directory ? "d" : "f") + "|" +
         std::to_string(m.size) + "|" + t + static_cast<char>(m.gmt_offset) + "\n";
}

void CompareSearches(const std::string& path) {
  dravo::SearchCriteria criteria;
  criteria.name_pattern = "*";
  std::string walked;
  {
    dravo::DravoISOControl control;
    if (control.OpenImage(path, dravo::ImageLock::kNone, dravo::OpenTree::kSkip) != 0) return;
    std::vector<dravo::RecordMatch> matches;
    std::string why;
    if (dravo::SearchRecords(control, control.tree_record.data(), control.tree_names_joliet,
                             criteria, matches, &why) != dravo::RecordSearchResult::kDone)
      return;
    for (const dravo::RecordMatch& m : matches) walked += Describe(m);
  }
  dravo::DravoISOControl control;
  if (control.OpenImage(path) != 0 || !control.load_cuts.empty()) std::abort();
  std::string searched;
  dravo::SearchJob job;
  job.on_match = [&searched](dravo::DravoISONodeObject& e, const std::string& location) {
    searched += Describe(dravo::MatchOfEntry(e, location));
  };
  job.Run(*control.root, criteria);
  if (walked != searched) std::abort();
}

// The UDF records layer straight from the bytes: the volume, the whole
// tree and the first bytes of a few files.
void ReadUdf(const uint8_t* data, size_t size) {
  namespace udf = dravo::udf;
  const udf::SectorReader read = [data, size](uint32_t sector, uint8_t* out) {
    const uint64_t at = uint64_t{sector} * udf::kBlockBytes;
    if (at + udf::kBlockBytes > size) return false;
    std::memcpy(out, data + at, udf::kBlockBytes);
    return true;
  };
  udf::Volume volume;
  if (!udf::ReadVolume(read, size / udf::kBlockBytes, &volume).ok()) return;
  std::vector<udf::TreeItem> items;
  std::vector<std::string> skipped;
  if (!udf::ListTree(volume, read, &items, &skipped).ok()) return;
  int files = 0;
  for (const udf::TreeItem& item : items) {
    if (item.entry.IsDirectory() || ++files > 8) continue;
    std::vector<uint8_t> bytes;
    (void)udf::ReadFileBytes(volume, read, item.entry, 0, 1 << 16, &bytes);
    (void)udf::ReadFileBytes(volume, read, item.entry, item.entry.size / 2, 4096, &bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  if (files.fd < 0) return 0;
  if (::ftruncate(files.fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(files.fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  for (const char* name : {"/x.iso", "/x.bin", "/x.img"}) {
    dravo::DravoISOControl control;
    if (control.OpenImage(files.dir + name) == 0) List(control.root.get());
    CompareSearches(files.dir + name);
  }
  ReadUdf(data, size);
  return 0;
}
