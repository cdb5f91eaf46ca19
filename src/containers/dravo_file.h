// The image container interface: every image is seen as a stream of
// 2048-byte logical sectors, sectors 0-15 being the ISO 9660 system area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.h"

namespace dravo {

inline constexpr uint32_t kSectorSize = 2048;
// ISO 9660 6.2.1: the system area is logical sectors 0-15.
inline constexpr uint64_t kSystemAreaBytes = 16 * kSectorSize;

// Base container: a plain file, every operation passed straight through.
// The subclasses map the logical stream onto their file layout.
class DravoFile {
 public:
  DravoFile() = default;
  DravoFile(const DravoFile&) = delete;
  DravoFile& operator=(const DravoFile&) = delete;
  virtual ~DravoFile();

  // Opens with an OpenFileByMode mode; the subclasses succeed only when they
  // recognise an ISO 9660 primary volume descriptor.
  virtual bool Open(const std::string& path, const std::string& mode);
  // The next Open uses a duplicate of `fd`, a descriptor already open on
  // the same path (an image's lock), instead of opening the path again;
  // one open for reading only serves only an Open for reading. -1: none.
  void ReuseDescriptor(int fd) { reuse_fd_ = fd; }
  virtual size_t Read(void* buffer, size_t length);
  virtual size_t Write(const void* buffer, size_t length);
  // Origin 0 = begin, 1 = current, 2 = end (kSeekBegin...). Returns 0, or 1
  // for an unknown origin (nothing moves).
  virtual int Seek(int64_t offset, int origin);
  virtual uint64_t Tell();
  virtual void Close();
  virtual bool IsOpen() const;
  virtual bool Create(const std::string& path);

  // Seek(pos) then Read(n), in one step where the layout allows; the
  // position afterwards is unspecified.
  virtual size_t ReadFrom(uint64_t pos, void* buffer, size_t length);

  // True, with *file_offset, when logical bytes [pos, pos + length) lie in
  // the file as they are and in one run (no header, stride or virtual
  // system area in between): the kernel may then copy them to or from
  // another file directly (CopyRange). A plain file: always.
  virtual bool ContiguousAt(uint64_t pos, uint64_t length, uint64_t* file_offset) const;
  // The descriptor, for such copies; -1 when closed.
  int fd() const { return handle_.fd(); }
  // Copies `length` bytes of `source_fd` from `source_offset` to logical
  // `pos` in the kernel (CopyRange); ContiguousAt must hold for them, else
  // nothing is written (a failed write, EINVAL). A failed write is noted in
  // last_error as Write notes it.
  RangeCopy CopyIn(int source_fd, uint64_t source_offset, uint64_t pos, uint64_t length);

  // Makes what was written durable (fdatasync); false on failure.
  bool Flush();

  // Logical size in bytes, as measured at Open; 0 when closed.
  uint64_t file_size() const { return file_size_; }
  // How the stream is laid out, for reports: "iso", "iso-mapped", "bin", "cif".
  virtual const char* KindName() const { return "file"; }
  // File offset of logical sector 16's user data, and the raw sector stride.
  virtual uint64_t DataOffset() const { return kSystemAreaBytes; }
  virtual uint32_t Stride() const { return kSectorSize; }
  // errno of the last transfer that moved fewer bytes than asked (0 if none).
  int last_error() const { return last_error_; }

 protected:
  size_t NoteShort(size_t moved, size_t asked);
  // The logical position a Seek asks for, given the current position and
  // the logical end; false for an unknown origin or a place before 0.
  static bool SeekTarget(int64_t offset, int origin, uint64_t current, uint64_t end,
                         uint64_t* target);
  uint64_t PhysicalSize() const;

  FileHandle handle_;
  uint64_t file_size_ = 0;
  int last_error_ = 0;

 private:
  int reuse_fd_ = -1;
};

// Picks the container by the extension after the last dot, ignoring case:
// "iso" -> DravoISOFile, "bin" -> DravoBINFile, anything else -> DravoCIFFile.
std::unique_ptr<DravoFile> NewImageContainer(const std::string& path);

}  // namespace dravo
