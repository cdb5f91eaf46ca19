// Loads arbitrary bytes as a virtual drive's disc file and runs the CD
// reader over it, image and boot export, as `read-cd` does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "disc/cd_reader.h"
#include "drive/drive_layer.h"
#include "drive/virtual_drive.h"

namespace {

struct DiscFile {
  int fd = ::memfd_create("disc", 0);
  std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DiscFile file;
  static bool started = [] {
    dravo::cdcSetDeviceNodes({});
    dravo::cdcInitialize();
    return true;
  }();
  (void)started;
  if (::ftruncate(file.fd, 0) != 0 ||
      ::pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  dravo::CDC_HANDLE1 drive;
  drive.route = dravo::kRouteTarget;
  drive.target = dravo::OpenVirtualDrive(file.path);
  for (int mode : {1, 0}) {
    dravo::CdReadJob job;
    job.drive = &drive;
    job.mode = mode;
    job.output = "/dev/null";
    job.on_position = [&job](int64_t at) {
      if (at > 4096) job.cancel_requested = 1;
    };
    dravo::RunCdRead(job);
  }
  return 0;
}
