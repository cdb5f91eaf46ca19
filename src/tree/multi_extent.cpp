/*
 * Gathers the directory records of one multi-extent file and turns their sections into an entry's
 * extent. While a directory is read, SectionChain keeps a copy of the file's first record.
 * Continues matches later records against that copy by identifier, and Add collects each record's
 * extent and length until a record without the multi-extent flag completes the chain, or refuses
 * it past kMaxSections or the given capacity. LoadSections builds the entry from the first record.
 * TakeImageSections, ShareSections and ReleaseSections keep the sector map and the context's
 * sector count in step with the sections the entry holds.
 */
#include "tree/multi_extent.h"

#include <cstring>

#include "base/errors.h"
#include "iso/iso9660.h"
#include "tree/image_context.h"

namespace dravo {

namespace {

// A section whose sectors the sector map holds.
bool Held(const FileSection& s) {
  // Sections of no length, or marked kZeroSection, occupy no sectors of the map, so Reserve and
  // Release skip them.
  return s.length != 0 && s.start != kZeroSection;
}

const char* const kTooManySections = "a multi-extent file of more sections than the image can hold";
const char* const kTooLarge = "a multi-extent file larger than the image can hold";

}  // namespace

// ---- SectionChain ------------------------------------------------------------

bool SectionChain::Continues(const uint8_t* record) const {
  // With no held file, no record can continue one.
  if (!pending()) return false;
  const uint8_t length = record[iso::kDrIdLength];
  // An identifier that runs past its record continues nothing.
  if (iso::kDrId + length > record[iso::kDrLength] || iso::kDrId + length > first_.size())
    return false;
  // Both the identifier length byte and every identifier byte must equal the first record's.
  return length == first_[iso::kDrIdLength] &&
         std::memcmp(record + iso::kDrId, first_.data() + iso::kDrId, length) == 0;
}

void SectionChain::Add(const uint8_t* record, uint64_t capacity_bytes) {
  // The first record is copied whole, its length byte giving its size, so later records can be
  // compared after the caller's buffer is reused.
  if (!pending()) first_.assign(record, record + record[iso::kDrLength]);
  // Each record sets completion, so the chain completes on the first record lacking the flag.
  complete_ = !iso::HasFlag(record, iso::RecordFlag::kMultiExtent);
  // A refused chain still follows its records to the last one, so the caller can find its end, but
  // keeps no sections.
  if (refused_ != nullptr) return;
  const FileSection section{iso::GetLe32(record + iso::kDrExtent),
                            iso::GetLe32(record + iso::kDrDataLength)};
  total_ += section.length;
  // The count is checked before the size: the record that would be section 4097 is refused even if
  // the total fits.
  if (sections_.size() == kMaxSections) {
    refused_ = kTooManySections;
  } else if (total_ > capacity_bytes) {
    refused_ = kTooLarge;
  } else {
    sections_.push_back(section);
    return;
  }
  // A refused chain frees what it held, which keeps memory bounded however long the chain runs.
  sections_.clear();
  sections_.shrink_to_fit();
}

std::vector<FileSection> SectionChain::TakeSections() {
  return std::move(sections_);
}

void SectionChain::Clear() {
  first_.clear();
  sections_.clear();
  total_ = 0;
  complete_ = false;
  refused_ = nullptr;
}

// ---- Entries ---------------------------------------------------------------------

int DravoISONodeObject::LoadSections(const uint8_t* first_record, size_t record_size,
                                     std::vector<FileSection> sections) {
  // A chain with no sections, or a first record shorter than the minimum record, makes no entry.
  if (sections.empty() || record_size < iso::kDrMinLength) return kInvalidFileEntry;
  // The first record gives the name, time and flags; with its length taken
  // out it reserves nothing, the sections are reserved below.
  std::vector<uint8_t> record(first_record, first_record + record_size);
  // With its data length zeroed, the first record reserves nothing in LoadFromRecord, so no sector
  // is reserved twice.
  iso::PutBoth32(record.data() + iso::kDrDataLength, 0);
  if (int rc = LoadFromRecord(record.data(), record.size(), 0); rc != kOk) return rc;
  // The entry now holds every section itself, so the flag is dropped from its own flags.
  file_flags_ = static_cast<uint8_t>(file_flags_ & ~iso::kFlagMultiExtent);
  return TakeImageSections(std::move(sections));
}

int DravoISONodeObject::TakeImageSections(std::vector<FileSection> sections) {
  if (sections.empty()) return kInvalidFileEntry;
  ImageContext* c = context();
  uint64_t length = 0, sectors = 0;
  size_t reserved = 0;
  int rc = kOk;
  for (const FileSection& s : sections) {
    if (Held(s) && c->sector_map.Reserve(s.start, iso::SectorsFor(s.length), false, nullptr) != 0) {
      rc = kFailed;
      break;
    }
    // Every processed section is counted, held or not, so the rollback loop covers exactly those;
    // it skips the unheld ones again.
    ++reserved;
    length += s.length;
    sectors += iso::SectorsFor(s.length);
  }
  // sector_count_ is 32 bits, so a larger sector total is refused before it is added to the
  // context.
  if (rc == kOk && sectors > UINT32_MAX) rc = kNoSpace;
  // A failure here undoes every reservation made above.
  if (rc == kOk) rc = c->AddSectors(static_cast<int64_t>(sectors));
  if (rc != kOk) {
    for (size_t i = 0; i < reserved; ++i)
      if (Held(sections[i])) c->sector_map.Release(c->sector_map.UsedExtentAt(sections[i].start));
    return rc;
  }
  start_sector_ = sections.front().start;
  sector_count_ = static_cast<uint32_t>(sectors);
  set_data_length(length);
  set_sections(std::move(sections));
  has_extent_ = true;
  return kOk;
}

int DravoISONodeObject::ShareSections(const DravoISONodeObject& other) {
  ImageContext* c = context();
  // The other entry's sections are reserved again for this entry; if one fails, the ones reserved
  // so far are released.
  std::vector<FileSection> sections(other.sections().begin(), other.sections().end());
  for (size_t i = 0; i < sections.size(); ++i) {
    const FileSection& s = sections[i];
    if (!Held(s)) continue;
    if (c->sector_map.Reserve(s.start, iso::SectorsFor(s.length), false, nullptr) != 0) {
      for (size_t k = 0; k < i; ++k)
        if (Held(sections[k])) c->sector_map.Release(c->sector_map.UsedExtentAt(sections[k].start));
      return kFailed;
    }
  }
  // A copy's unrecorded sections are written again: counted as its own.
  for (const FileSection& s : sections)
    if (s.start == kZeroSection) c->AddSectors(static_cast<int64_t>(iso::SectorsFor(s.length)));
  start_sector_ = other.start_sector_;
  sector_count_ = other.sector_count_;
  set_sections(std::move(sections));
  has_extent_ = true;
  return kOk;
}

void DravoISONodeObject::ReleaseSections() {
  if (!has_extent_) return;
  ImageContext* c = context();
  // Unrecorded sections hold no sectors of the image, but count the ones
  // a save writes for them.
  for (const FileSection& s : sections())
    if (s.start == kZeroSection ||
        (s.length && c->sector_map.Release(c->sector_map.UsedExtentAt(s.start)) == 0))
      c->AddSectors(-static_cast<int64_t>(iso::SectorsFor(s.length)));
  has_extent_ = false;
}

}  // namespace dravo
