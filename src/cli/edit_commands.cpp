// build: a new image from local files and folders.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "engine/control.h"
#include "tree/directory.h"

namespace dravo::cli {

namespace {

int ShowSaveProgress(DravoOuputControl*, void* user, int code, intptr_t a, intptr_t b) {
  if (code == kProgressSectors && *static_cast<bool*>(user))
    std::fprintf(stderr, "\r\033[KSaving %lld/%lld sectors", static_cast<long long>(a),
                 static_cast<long long>(b));
  return 0;
}

int Clash(const std::string& name) {
  std::fprintf(stderr, "ERROR: %s has already been existed!\n", name.c_str());
  return kAlreadyExists;
}

// Adds a local file or folder to `dir` under its own name.
int AddLocal(DravoISONodeTree* dir, std::string path) {
  // "." or "dir/.." name the folder itself: take its real name.
  path = std::filesystem::absolute(path).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (dir->HasChild(name.c_str())) return Clash(name);
  int rc = dir->AddPath(path);
  return rc == kOk ? kOk : Fail(rc);
}

int Save(DravoISOControl& control, const std::string& out) {
  bool terminal = ::isatty(STDERR_FILENO);
  int rc = control.SaveImageAs(out, ShowSaveProgress, &terminal);
  if (terminal) std::fprintf(stderr, "\r\033[K");
  return rc == kOk ? kOk : Fail(rc);
}

int RunBuild(const std::vector<std::string>& paths, const std::string& out,
             const std::string& label, bool no_joliet, int iso_level, const std::string& boot) {
  DravoISOControl& control = ProcessControl();
  if (int rc = control.NewImage(); rc != kOk) return Fail(rc);
  if (!label.empty()) {
    control.volume_label = label;
    control.root->set_name(label);
  }
  if (no_joliet) control.joliet_output = 0;
  control.long_iso_names = iso_level >= 2 ? 1 : 0;
  for (const std::string& p : paths)
    if (int rc = AddLocal(control.root.get(), p); rc != kOk) return rc;
  if (!boot.empty())
    if (int rc = control.LoadBootImage(boot); rc != kOk) return Fail(rc);
  return Save(control, out);
}

int RunBootExport(const std::string& image, const std::string& out) {
  DravoISOControl& control = ProcessControl();
  if (int rc = control.OpenImage(image); rc != kOk) return Fail(rc);
  int rc = control.SaveBootImage(out);
  return rc == kOk ? kOk : Fail(rc);
}

}  // namespace

void AddEditCommands(CLI::App& app, Action& action) {
  struct BuildArgs {
    std::vector<std::string> paths;
    std::string out;
    std::string label;
    bool no_joliet = false;
    int iso_level = 1;
    std::string boot;
  };
  auto args = std::make_shared<BuildArgs>();
  auto* build = app.add_subcommand("build", "Make a new ISO 9660 image of local files and folders");
  build->add_option("PATH", args->paths, "Files and folders to put in the root")->required();
  build->add_option("-o,--output", args->out, "Image file to write")->required();
  build->add_option("--label", args->label, "Volume label");
  build->add_flag("--no-joliet", args->no_joliet, "Write no Joliet tree");
  build->add_option("--iso-level", args->iso_level, "1: 8.3 ISO names, 2: names up to 31")
      ->check(CLI::IsMember({1, 2}));
  build->add_option("--boot", args->boot, "Floppy-emulation boot image (1.2, 1.44 or 2.88 MB)");
  build->callback([&action, args] {
    action = [args] {
      return RunBuild(args->paths, args->out, args->label, args->no_joliet, args->iso_level,
                      args->boot);
    };
  });

  auto paths = std::make_shared<std::pair<std::string, std::string>>();
  auto* exp = app.add_subcommand("boot-export", "Write an image's boot image to a file");
  exp->add_option("IMAGE", paths->first, "Image file")->required();
  exp->add_option("OUT", paths->second, "Boot image file to write")->required();
  exp->callback([&action, paths] {
    action = [paths] { return RunBootExport(paths->first, paths->second); };
  });
}

}  // namespace dravo::cli
