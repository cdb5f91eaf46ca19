/*
 * Holds the state and bookkeeping shared by every tree entry. An entry is filled from a directory
 * record, from a local file or link, or as a copy of another entry. Each of these paths counts its
 * bytes or sectors with the ImageContext, and Release gives them back. Rarely needed data (local
 * path, sections, embedded data, Rock Ridge attributes) lives in lazily created extras. Loaded
 * entries with equal attributes share those extras, and an entry copies them before it writes.
 * SuffixBitmap is a reference-counted cell shared between copies. The free functions trim, clean
 * and check names and build paths.
 */
#include "tree/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/text.h"
#include "base/times.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "tree/directory.h"
#include "tree/image_context.h"

namespace dravo {

// ---- SuffixBitmap ----------------------------------------------------------

SuffixBitmap SuffixBitmap::New(uint16_t bits) {
  // The new cell starts with one reference, which is this bitmap's.
  SuffixBitmap b;
  b.cell_ = new Cell{bits, 1};
  return b;
}

SuffixBitmap::SuffixBitmap(const SuffixBitmap& other) : cell_(other.cell_) {
  if (cell_) ++cell_->refs;
}

// Copy-and-swap: the old cell ends up in `copy`, and its destructor drops this bitmap's reference
// to it. Assigning a bitmap that already shares the cell changes nothing.
SuffixBitmap& SuffixBitmap::operator=(const SuffixBitmap& other) {
  if (cell_ != other.cell_) {
    SuffixBitmap copy(other);
    std::swap(cell_, copy.cell_);
  }
  return *this;
}

SuffixBitmap::~SuffixBitmap() {
  if (cell_ && --cell_->refs == 0) delete cell_;
}

// ---- Entry -----------------------------------------------------------------

DravoISONodeObject::DravoISONodeObject(DravoISONodeTree* parent, EntryKind kind)
    : parent_(parent), kind_(kind) {}

ImageContext* DravoISONodeObject::context() const {
  // Only a directory stores the context. Any other entry asks its parent, so a non-directory must
  // have a parent.
  if (kind_ == kKindDirectory) return static_cast<const DravoISONodeTree*>(this)->context_;
  return parent_->context();
}

ExtentId DravoISONodeObject::extent() const {
  return has_extent_ ? context()->sector_map.UsedExtentAt(start_sector_) : kNoExtent;
}

DravoISONodeObject::~DravoISONodeObject() = default;

void DravoISONodeObject::set_name(std::string name) {
  name_ = std::move(name);
}

const char* DravoISONodeObject::iso_name() {
  // Children loaded from the image get their 8.3 names lazily, so reading one first names every
  // pending sibling in order.
  if (parent_) parent_->EnsureIsoNames();
  return iso_name_;
}

const std::string& DravoISONodeObject::local_path() const {
  // A static is used so that the returned reference stays valid for an entry without a source.
  static const std::string kEmpty;
  const EntrySource* s = source();
  return s ? s->local_path : kEmpty;
}

// A loaded Rock Ridge entry's extras hold its attributes and a null source:
// one allocation of this size for each.
static_assert(sizeof(EntryExtras) <= 136);

void ReleaseExtras::operator()(EntryExtras* extras) const {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. acq_rel
  // makes the other holders' writes visible before the delete.
  if (extras->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete extras;
}

// Copy-on-write: an entry that shares its extras gets its own copy before anything is written, so
// the other holders keep the old attributes. Resetting gives up this entry's hold on the shared
// block.
EntryExtras& DravoISONodeObject::Extras() {
  if (!extras_) {
    extras_.reset(new EntryExtras);
  } else if (extras_->holders.load(std::memory_order_acquire) > 1) {
    // Shared extras never have a source: the attributes are all to copy.
    auto* own = new EntryExtras;
    own->posix = extras_->posix;
    own->has_posix = extras_->has_posix;
    extras_.reset(own);
  }
  return *extras_;
}

EntrySource& DravoISONodeObject::Source() {
  // Going through Extras first unshares the extras before a source is attached.
  EntryExtras& extras = Extras();
  if (!extras.source) extras.source = std::make_unique<EntrySource>();
  return *extras.source;
}

// Drops an empty source, and then empty extras, so an entry with nothing extra holds no
// allocation.
void DravoISONodeObject::TrimExtras() {
  if (!extras_) return;
  if (extras_->source && extras_->source->empty()) extras_->source.reset();
  if (extras_->empty()) extras_.reset();
}

void DravoISONodeObject::set_local_path(const std::string& path) {
  // An empty path never creates extras. It only clears a path that is already stored.
  if (!path.empty()) {
    Source().local_path = path;
  } else if (EntrySource* s = extras_ ? extras_->source.get() : nullptr) {
    s->local_path.clear();
    TrimExtras();
  }
}

void DravoISONodeObject::set_data_length(uint64_t length) {
  // Lengths past 32 bits saturate the record field. The full length is kept in the source: for
  // example, 5 GiB stores 4294967295 here and 5368709120 in Source().length.
  if (length > UINT32_MAX) {
    data_length_ = UINT32_MAX;
    Source().length = length;
    return;
  }
  data_length_ = static_cast<uint32_t>(length);
  // A length that fits clears any stored long length.
  if (EntrySource* s = extras_ ? extras_->source.get() : nullptr) {
    s->length = 0;
    TrimExtras();
  }
}

void DravoISONodeObject::set_sections(std::vector<FileSection> sections) {
  if (!sections.empty()) {
    Source().sections = std::move(sections);
  } else if (EntrySource* s = extras_ ? extras_->source.get() : nullptr) {
    s->sections.clear();
    s->sections.shrink_to_fit();
    TrimExtras();
  }
}

// The one-section result points into the caller's `single`, so the span is valid only while
// `single` lives.
std::span<const FileSection> DravoISONodeObject::ImageSections(FileSection& single) const {
  if (const EntrySource* s = source(); s && !s->sections.empty()) return s->sections;
  single = FileSection{start_sector_, data_length_};
  return {&single, 1};
}

// Local files are read from disk, so for them the answer is always false. Otherwise there is data
// outside sectors when the entry has embedded bytes or a non-empty section marked kZeroSection.
bool DravoISONodeObject::HasDataOutsideSectors() const {
  const EntrySource* source = this->source();
  if (!source || FromLocalFile()) return false;
  if (!source->embedded.empty()) return true;
  for (const FileSection& s : source->sections)
    if (s.start == kZeroSection && s.length != 0) return true;
  return false;
}

// A directory takes one record. A local file takes one record per section its length needs. A
// loaded file takes one per stored section, or one when no sections are stored.
uint32_t DravoISONodeObject::RecordCount() const {
  if (IsDirectory()) return 1;
  if (FromLocalFile()) return SectionCountFor(data_length());
  const EntrySource* s = source();
  return s && !s->sections.empty() ? static_cast<uint32_t>(s->sections.size()) : 1;
}

const iso::PosixAttributes* DravoISONodeObject::posix() const {
  return extras_ && extras_->has_posix ? &extras_->posix : nullptr;
}

void DravoISONodeObject::SetRockRidge(std::string name, const iso::PosixAttributes& attributes) {
  TakeRockName(std::move(name));
  EntryExtras& extras = Extras();
  extras.posix = attributes;
  extras.has_posix = true;
}

// When this entry has no extras yet and its attributes equal those of the previous entry, it joins
// the previous block with one more hold. A run of entries with equal attributes then shares one
// allocation.
void DravoISONodeObject::SetRockRidge(std::string name, const iso::PosixAttributes& attributes,
                                      ExtrasHold* last) {
  if (!extras_ && *last && (*last)->posix == attributes) {
    TakeRockName(std::move(name));
    (*last)->holders.fetch_add(1, std::memory_order_relaxed);
    extras_.reset(last->get());
    return;
  }
  SetRockRidge(std::move(name), attributes);
  // Extras with a source (a file of several sections) are the entry's own.
  if (extras_->source) return;
  extras_->holders.fetch_add(1, std::memory_order_relaxed);
  // The new block takes an extra hold for `last`. Resetting `last` drops its hold on the previous
  // block.
  last->reset(extras_.get());
}

void DravoISONodeObject::TakeRockName(std::string name) {
  // The name is taken as recorded: ";" is an ordinary character in POSIX.
  if (name.size() > kMaxPosixNameLength)
    name_ = CutUtf8(name, kMaxPosixNameLength);
  else if (!name.empty())
    name_ = std::move(name);
}

std::string DravoISONodeObject::Extension() const {
  if (IsDirectory()) return std::string();
  // Everything after the first dot counts, so "a.tar.gz" gives "tar.gz". Directories have no
  // extension.
  size_t dot = name_.find('.');
  return dot == std::string::npos ? std::string() : name_.substr(dot + 1);
}

std::string DravoISONodeObject::DateText() const {
  char buf[48];
  // The first calendar byte counts years from 1900. The other bytes are printed as stored.
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d", record_time_[0] + 1900, record_time_[1],
                record_time_[2], record_time_[3], record_time_[4]);
  return buf;
}

int64_t DravoISONodeObject::ModificationTime() const {
  // ECMA-119 9.1.5: the offset from Greenwich in 15-minute steps, -48..52.
  int offset = gmt_offset_ >= -48 && gmt_offset_ <= 52 ? gmt_offset_ : 0;
  return RecordTimeToFileTime(record_time_) - int64_t{offset} * 15 * 60;
}

bool DravoISONodeObject::HasSafeName() const {
  return IsSafeEntryName(name_);
}

void DravoISONodeObject::SetRecordTimeNow() {
  FileTimeToRecordTime(WriterNow(), record_time_);
  gmt_offset_ = 0;
}

int DravoISONodeObject::LoadFromRecord(const uint8_t* record, size_t record_size, int /*flag*/) {
  // An empty buffer reads as length 0 and fails the minimum check. The second check keeps the
  // record inside `record_size`.
  const uint8_t length = record_size > 0 ? record[iso::kDrLength] : 0;
  if (length < iso::kDrMinLength || length > record_size) return kInvalidFileEntry;
  // An identifier that runs past its record makes the record invalid.
  const uint8_t id_length = record[iso::kDrIdLength];
  if (iso::kDrId + id_length > length) return kInvalidFileEntry;

  data_length_ = iso::GetLe32(record + iso::kDrDataLength);
  start_sector_ = iso::GetLe32(record + iso::kDrExtent);
  sector_count_ = static_cast<uint32_t>(iso::SectorsFor(data_length_));
  // Without Joliet, the name is cut at the first ';'. With Joliet, the identifier is first
  // converted from its encoding.
  if (context()->joliet == 0)  // the identifier's bytes, taken as they stand
    name_.assign(WithoutVersion(
        0, std::string_view(reinterpret_cast<const char*>(record + iso::kDrId), id_length)));
  else
    set_name(std::string(WithoutVersion(
        context()->joliet, IdentifierToAnsi(context()->joliet, record + iso::kDrId, id_length))));
  // A plain ISO name over 12 characters cannot be an 8.3 name with its dot, so the image is marked
  // as using long names.
  if (context()->joliet == 0 && context()->long_iso_names == 0 && name_.size() > 12)
    context()->long_iso_names = 1;
  source_flags_ = 0;
  has_extent_ = false;
  // An empty file reserves no sectors. Any other file claims its extent in the sector map, and a
  // refused reservation fails the load.
  if (data_length_ == 0) {
    start_sector_ = 0;
    sector_count_ = 0;
  } else if (context()->sector_map.Reserve(start_sector_, sector_count_, false, nullptr) != 0) {
    return kFailed;
  } else {
    has_extent_ = true;
  }
  // The sector total grows by the extent's sectors, which is nothing for an empty file.
  if (int rc = context()->AddSectors(sector_count_); rc != 0) return rc;
  std::memcpy(record_time_, record + iso::kDrRecordingTime, 6);
  gmt_offset_ = static_cast<int8_t>(record[iso::kDrGmtOffset]);
  file_flags_ = record[iso::kDrFileFlags];
  ext_attr_length_ = record[iso::kDrExtAttrLength];
  record_length_ = length;
  // Extras from any earlier use are dropped, so Rock Ridge data must be set after this call.
  extras_.reset();
  return kOk;
}

int DravoISONodeObject::AddFromDisk(const std::string& path) {
  if (path.empty()) return kFailed;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetFailureDetail(path, errno);
    return kCantLoadFile;
  }
  return AddFromStat(path, st);
}

int DravoISONodeObject::AddFromStat(const std::string& path, const struct stat& st) {
  if (path.empty()) return kFailed;
  const bool folder = S_ISDIR(st.st_mode);
  source_flags_ = kSourceLocal;
  // Unlike LocalEntryName, trailing slashes are not stripped here. The name is the text after the
  // last '/'.
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  set_name(CutUtf8(base, kMaxPosixNameLength));
  set_local_path(path);
  file_flags_ = folder ? iso::kFlagDirectory : 0;
  // A file past 4 GiB is written as several sections (ECMA-119 6.5.1).
  set_data_length(folder ? 2048 : static_cast<uint64_t>(st.st_size));
  // The counted size is that of the entry as set just above: 2048 for a folder, or the file's
  // length.
  if (int rc = context()->AddBytes(data_length(), true); rc != 0) return rc;
  TakeLocalRecord(st.st_mtime);
  return kOk;
}

// The empty name passed to SetRockRidge keeps the name the entry already has.
int DravoISONodeObject::AddLinkFromStat(const struct stat& st, std::string target) {
  iso::PosixAttributes a = PosixFromStat(st);
  a.fields |= iso::kFieldSl;
  a.nlink = 1;
  a.link_target = std::move(target);
  SetRockRidge(std::string(), a);
  // Nothing to read at save time: the link is its attributes.
  source_flags_ = 0;
  file_flags_ = 0;
  data_length_ = 0;
  TakeLocalRecord(st.st_mtime);
  return kOk;
}

void DravoISONodeObject::TakeLocalRecord(int64_t modification_time) {
  // A local time is stored with offset 0, and the entry has no extent in the image yet.
  FileTimeToRecordTime(static_cast<UnixTime>(modification_time), record_time_);
  gmt_offset_ = 0;
  ext_attr_length_ = 0;
  record_length_ = 0;
  start_sector_ = 0;
  sector_count_ = 0;
  context()->SetModified(true);
}

iso::PosixAttributes PosixFromStat(const struct stat& st) {
  iso::PosixAttributes a;
  a.fields = iso::kFieldPx | iso::kFieldTf;
  a.mode = st.st_mode;
  a.nlink = static_cast<uint32_t>(st.st_nlink);
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  a.serial = static_cast<uint32_t>(st.st_ino);
  a.time_flags = (1 << iso::kTimeModify) | (1 << iso::kTimeAccess) | (1 << iso::kTimeAttributes);
  // Rock Ridge gets the modification time for all three stamps, including access and attribute
  // change.
  a.times[iso::kTimeModify] = a.times[iso::kTimeAccess] = a.times[iso::kTimeAttributes] =
      st.st_mtime;
  return a;
}

int DravoISONodeObject::CopyFrom(const DravoISONodeObject& other) {
  // This entry's own extras are dropped first. Attributes are taken only through SetRockRidge,
  // never by sharing the other entry's block.
  extras_.reset();
  set_data_length(other.data_length());
  name_ = other.name_;
  source_flags_ = other.source_flags_;
  start_sector_ = 0;
  sector_count_ = 0;
  has_extent_ = false;
  // Name and length were copied above, and the empty name keeps the copied name.
  if (const iso::PosixAttributes* a = other.posix()) SetRockRidge(std::string(), *a);
  if (other.IsDirectory()) {
    // The directory is counted here at its empty size. Its children count themselves as they are
    // copied.
    set_data_length(2048);
    if (int rc = context()->AddBytes(2048, true); rc != 0) return rc;
  } else if (source_flags_ & kSourceLocal) {
    set_local_path(other.local_path());
    if (int rc = context()->AddBytes(data_length(), true); rc != 0) return rc;
  } else if (!other.embedded_data().empty()) {
    Source().embedded.assign(other.embedded_data().begin(), other.embedded_data().end());
    if (int rc = context()->AddBytes(data_length(), true); rc != 0) return rc;
  } else if (!other.sections().empty()) {
    // Sections go through ShareSections rather than being copied here.
    if (int rc = ShareSections(other); rc != kOk) return rc;
  } else if (data_length_ != 0) {
    // A file stored in one extent of the image reserves those same sectors in the sector map for
    // the copy too.
    start_sector_ = other.start_sector_;
    sector_count_ = other.sector_count_;
    if (context()->sector_map.Reserve(start_sector_, sector_count_, false, nullptr) != 0)
      return kFailed;
    has_extent_ = true;
  }
  std::memcpy(record_time_, other.record_time_, 6);
  gmt_offset_ = other.gmt_offset_;
  file_flags_ = other.file_flags_;
  ext_attr_length_ = other.ext_attr_length_;
  record_length_ = other.record_length_;
  context()->SetModified(true);
  return kOk;
}

int DravoISONodeObject::Release() {
  ImageContext* c = context();
  // There are three cases. Sectioned data goes through ReleaseSections. Data without an image
  // extent gives back its counted bytes. An extent is released from the sector map, and its
  // sectors leave the total only when that Release returns 0.
  if (!sections().empty()) {
    ReleaseSections();
  } else if (start_sector_ == 0 || !has_extent_) {
    c->AddBytes(data_length(), false);
  } else {
    if (c->sector_map.Release(extent()) == 0) c->AddSectors(-int64_t{sector_count_});
    has_extent_ = false;
  }
  context()->SetModified(true);
  SetChanged(true);
  return kOk;
}

int DravoISONodeObject::SetChanged(bool changed) {
  // Entries from local files never carry the changed flag.
  if (source_flags_ & kSourceLocal) return kOk;
  if (changed)
    source_flags_ |= kSourceChanged;
  else
    source_flags_ &= static_cast<uint8_t>(~kSourceChanged);
  return kOk;
}

int DravoISONodeObject::Rename(const char* new_name) {
  if (new_name == nullptr) return kOk;
  set_name(RenamedName(new_name));
  context()->SetModified(true);
  SetChanged(true);
  return kOk;
}

int DravoISONodeObject::ExtractAt(int, ExistingFiles, ExtractProgress, void*, ExtractFailures*,
                                  const std::atomic<uint8_t>*) {
  return kFailed;
}

int DravoISONodeObject::WriteToImage(DravoOuputControl&, uint8_t*, uint8_t*, const std::string&,
                                     const std::string&) {
  return kFailed;
}

// ---- Free functions ---------------------------------------------------------

uint32_t SectionCountFor(uint64_t length) {
  // This is a ceiling division. A length of zero still needs one record, so it gives 1. Exactly
  // two sections' worth of bytes gives 2, and one byte more gives 3.
  const uint64_t n = (length + iso::kMaxSectionBytes - 1) / iso::kMaxSectionBytes;
  return n == 0 ? 1 : static_cast<uint32_t>(n);
}

std::string IdentifierToAnsi(int joliet, const uint8_t* bytes, size_t length) {
  if (joliet == 0) return std::string(reinterpret_cast<const char*>(bytes), length);
  // UCS-2 big-endian uses two bytes per unit, so an odd trailing byte is dropped. Joliet modes
  // other than 0 and 1 give an empty name.
  if (joliet == 1)
    return Ucs2BeToAnsi(
        std::string_view(reinterpret_cast<const char*>(bytes), length & ~size_t{1}));
  return std::string();
}

std::string_view WithoutVersion(int joliet, std::string_view identifier) {
  // Outside Joliet, everything from the first ';' goes, as in "README.TXT;1" becoming
  // "README.TXT". In Joliet, only a last ';' followed by digits only is cut: "x;12" becomes "x",
  // while "a;b" and "x;" stay as they are.
  if (joliet != 1) return identifier.substr(0, identifier.find(';'));
  const size_t semi = identifier.rfind(';');
  if (semi == std::string_view::npos || semi + 1 == identifier.size()) return identifier;
  for (size_t i = semi + 1; i < identifier.size(); ++i)
    if (identifier[i] < '0' || identifier[i] > '9') return identifier;
  return identifier.substr(0, semi);
}

std::string RenamedName(const std::string& name) {
  std::string cut = CutUtf8(name, DravoISONodeObject::kMaxNameLength);
  // When there is no ';', find returns npos and std::min keeps the whole cut name.
  cut.resize(std::min(cut.size(), cut.find(';')));
  return cut;
}

std::string OutputIsoName(DravoISONodeObject& entry) {
  // In long-name images the long name is written, cut to 31 bytes. Otherwise the generated 8.3
  // name is used.
  if (entry.context()->long_iso_names == 1) return CutUtf8(entry.name(), 31);
  return entry.iso_name();
}

bool IsSafeEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string UnsafeNameText(const std::string& name) {
  return "Invalid name \"" + name + "\": a name cannot be empty, \".\" or \"..\", or contain \"/\"";
}

int RefuseName(const std::string& name) {
  SetFailureText(UnsafeNameText(name));
  return kFailed;
}

std::string CutUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped. If it is a continuation byte, end moves back onto its
  // lead byte, which is dropped too. For example, "aé" (61 C3 A9) with max 2 gives "a".
  size_t end = max_bytes;
  // Back off continuation bytes (10xxxxxx) to the start of the character
  // that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string EntryPath(const DravoISONodeObject& entry) {
  // The root is "/". Other entries collect their ancestors up to, but not including, the root and
  // join them from the top, as in "/DIR/SUB/name".
  if (entry.parent() == nullptr) return "/";
  std::vector<const DravoISONodeObject*> chain;
  for (const DravoISONodeObject* e = &entry; e->parent() != nullptr; e = e->parent())
    chain.push_back(e);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + (*it)->name();
  return path;
}

}  // namespace dravo
