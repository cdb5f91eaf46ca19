// A file of the image tree: its data lies in sectors of the open image or
// in a local file, and it extracts itself to a local folder.
#pragma once

#include "tree/entry.h"

namespace dravo {

class DravoISONodeFile : public DravoISONodeObject {
 public:
  // Bytes copied per step of an extraction (64 sectors).
  static constexpr uint32_t kChunkBytes = 131072;

  DravoISONodeFile(ImageContext* context, DravoISONodeTree* parent, const char* name);

  int AddFromDisk(const std::string& path) override;
  int Rename(const char* new_name) override;
  int ExtractAt(int dest_fd, ExistingFiles existing, ExtractProgress progress, void* user,
                ExtractFailures* failures, const std::atomic<uint8_t>* stop) override;
  int WriteToImage(DravoOuputControl& output, uint8_t* iso_record, uint8_t* joliet_record,
                   const std::string& iso_id, const std::string& joliet_id) override;

 private:
  static constexpr int kNotInKernel = -1;
  // Extraction of the data when the image holds it in one run of its file
  // (a plain or headered ISO): copy_file_range, no user-space copy. kOk,
  // kReadFailed, kFailed with *write_error set, or kNotInKernel when the
  // image's layout asks for the buffered copy.
  int CopyFromImageInKernel(int out_fd, ExtractProgress progress, void* user,
                            const std::atomic<uint8_t>* stop, int* write_error);
  // Extraction of a Rock Ridge symbolic link, FIFO or device file.
  int ExtractSpecial(int dest_fd, ExistingFiles existing, ExtractFailures* failures);
  // Owner, mode and times of the extracted file open as `fd`.
  void FinishFile(int fd);
};

}  // namespace dravo
