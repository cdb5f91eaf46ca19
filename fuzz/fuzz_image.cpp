// Opens arbitrary bytes as an image (through the .iso, .bin and other
// containers), loads the whole tree and lists it as the command line does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/control.h"
#include "tree/directory.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  if (files.fd < 0) return 0;
  if (::ftruncate(files.fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(files.fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  for (const char* name : {"/x.iso", "/x.bin", "/x.img"}) {
    dravo::DravoISOControl control;
    if (control.OpenImage(files.dir + name) == 0) List(control.root.get());
  }
  return 0;
}
