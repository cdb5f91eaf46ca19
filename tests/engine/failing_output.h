// An output that fails: it passes everything through to the file a save
// writes until `writes` writes have gone through, then refuses every write
// after them (a disk that fails, a program killed mid-save). Handed to a save
// through SavePlan::wrap_output.
#pragma once

#include <memory>

#include "containers/dravo_file.h"
#include "engine/save_plan.h"

namespace dravo::test {

class FailingOutput : public DravoFile {
 public:
  FailingOutput(DravoFile& target, int writes) : target_(target), left_(writes) {}

  size_t Write(const void* buffer, size_t length) override {
    if (left_ == 0) return 0;
    --left_;
    return target_.Write(buffer, length);
  }
  size_t Read(void* buffer, size_t length) override { return target_.Read(buffer, length); }
  size_t ReadFrom(uint64_t pos, void* buffer, size_t length) override {
    return target_.ReadFrom(pos, buffer, length);
  }
  int Seek(int64_t offset, int origin) override { return target_.Seek(offset, origin); }
  uint64_t Tell() override { return target_.Tell(); }
  bool IsOpen() const override { return target_.IsOpen(); }

 private:
  DravoFile& target_;
  int left_;
};

// `plan` with its output failing after `writes` writes.
inline SavePlan FailingAfter(SavePlan plan, int writes) {
  plan.wrap_output = [writes](DravoFile& target) -> std::unique_ptr<DravoFile> {
    return std::make_unique<FailingOutput>(target, writes);
  };
  return plan;
}

}  // namespace dravo::test
