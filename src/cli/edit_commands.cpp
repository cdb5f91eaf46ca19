// build: a new image from local files and folders.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/times.h"
#include "cli/cli.h"
#include "cli/progress.h"
#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "engine/operations.h"
#include "engine/volume_properties.h"
#include "tree/directory.h"

namespace dravo::cli {

namespace {

// A local path from the command line made absolute: "." or "dir/.." name
// the folder itself and take its real name; a trailing "/" is kept, for it
// asks for the folder's contents.
std::string LocalArgument(const std::string& arg) {
  const bool contents = arg.size() > 1 && arg.back() == '/';
  std::string path = std::filesystem::absolute(arg).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (contents && path != "/") path += '/';
  return path;
}

// Prints the warnings, then the message and its cause when the command
// failed; returns the exit status.
int Report(const EditResult& r) {
  for (const std::string& w : r.warnings) std::fprintf(stderr, "WARNING: %s\n", w.c_str());
  if (r.ok()) return kOk;
  std::fprintf(stderr, "ERROR: %s\n",
               r.message.empty() ? std::to_string(r.code).c_str() : r.message.c_str());
  const std::string detail = FailureDetail();
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  return r.code;
}

// An edit stops at its first refusal, keeping what was done; its
// warnings, message and cause are printed.
int RunEditJob(EditJob&& job) {
  job.Run();
  return Report(job.result());
}

// The command line's answers: from its flags.
class CommandAnswers : public FixedAnswers {
 public:
  explicit CommandAnswers(bool force) { save_incomplete_tree = force; }
  bool SaveIncompleteTree(const std::vector<std::string>& cuts) override {
    if (FixedAnswers::SaveIncompleteTree(cuts)) return true;
    std::fprintf(stderr,
                 "ERROR: the image's tree is incomplete (entries were left out, see the "
                 "warnings); saving would drop them. Nothing was written; add --force to save "
                 "anyway.\n");
    return false;
  }
};

// Saves as `out`, or in place when `out` is empty; `force` saves a tree
// the loader cut.
int Save(DravoISOControl& control, const std::string& out, bool force = false) {
  CommandAnswers answers(force);
  SaveJob job(answers, control, out);
  int rc;
  {
    // An entry the save could not write is named, and the save goes on.
    // Ctrl-C ends the process as any signal does (the new file is
    // removed on the way out).
    TerminalProgress progress(job, TerminalProgress::Style::kSectors);
    rc = job.Run();
  }
  // A cut tree declined was told by the answer; a UDF that would be lost
  // is reported below as the refusal it is, with the flag that drops it.
  if (job.outcome() == Outcome::kDeclined && rc != kUdfNotWritten) return kFailed;
  // What some readers refuse, then what of the boot set-up the saved image
  // could not keep.
  for (const std::string& w : job.write_warnings())
    std::fprintf(stderr, "WARNING: %s\n", w.c_str());
  for (const std::string& w : job.boot_warnings()) std::fprintf(stderr, "WARNING: %s\n", w.c_str());
  if (rc == kOk) return kOk;
  Fail(rc);
  if (rc == kUdfNotWritten)
    std::fprintf(stderr, "%s\n",
                 out.empty() ? "To write a new image with a UDF file system of the tree: "
                               "--save-as OUT"
                             : "To write the image without its UDF file system: --udf off "
                               "before --save-as");
  return rc;
}

// A SOURCE_DATE_EPOCH the writer could not use is refused before anything
// is read or written; 0 when it is unset or valid.
int CheckSourceDateEpoch() {
  const std::string problem = SourceDateEpochProblem();
  if (problem.empty()) return kOk;
  std::fprintf(stderr, "ERROR: %s\n", problem.c_str());
  return kExitUsage;
}

int RunBuild(const std::vector<std::string>& paths, const std::string& out,
             const std::string& label, bool no_joliet, int iso_level, const std::string& boot,
             bool rock, bool udf) {
  if (int rc = CheckSourceDateEpoch(); rc != kOk) return rc;
  ClearFailureDetail();
  DravoISOControl& control = ProcessControl();
  if (int rc = control.NewImage(); rc != kOk) return Fail(rc);
  if (!label.empty()) {
    control.volume_label = label;
    control.root->set_name(label);
  }
  if (no_joliet) control.joliet_output = 0;
  control.write_rock_ridge = rock;
  control.write_udf = udf;
  control.drop_udf = !udf;
  control.long_iso_names = iso_level >= 2 ? 1 : 0;
  std::vector<std::string> locals;
  for (const std::string& p : paths) locals.push_back(LocalArgument(p));
  StopAtRefusal answers;
  if (int rc = RunEditJob(AddJob(answers, *control.root, locals)); rc != kOk) return rc;
  if (!boot.empty())
    if (int rc = BootLoadJob(answers, control, boot).Run(); rc != kOk) return Fail(rc);
  return Save(control, out);
}

int RunBootExport(const std::string& image, const std::string& out) {
  DravoISOControl& control = ProcessControl();
  if (int rc = control.OpenImage(image); rc != kOk) return Fail(rc);
  FixedAnswers answers;  // a file at OUT is replaced
  BootExportJob job(answers, control, out);
  const int rc = job.Run();
  return rc == kOk ? kOk : Fail(rc);
}

int Usage(const std::string& what) {
  std::fprintf(stderr, "dravoiso-cli edit: %s\n", what.c_str());
  return kExitUsage;
}

// "LEFT:RIGHT" where RIGHT is an in-image path (starts with "/").
bool SplitImagePath(const std::string& arg, std::string* left, std::string* right) {
  const size_t colon = arg.rfind(":/");
  if (colon == std::string::npos) return false;
  *left = arg.substr(0, colon);
  *right = arg.substr(colon + 1);
  return true;
}

DravoISONodeTree* FindFolder(DravoISOControl& c, const std::string& path) {
  DravoISONodeObject* e = FindEntry(*c.root, path);
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

int NoEntry(const std::string& path) {
  std::fprintf(stderr, "ERROR: %s: no such entry in the image\n", path.c_str());
  return kFailed;
}

// Runs "edit" arguments in the order given.
int RunEdit(const std::vector<std::string>& args) {
  DravoISOControl& c = ProcessControl();
  ClearFailureDetail();
  size_t i = 0;
  auto value = [&](const std::string& option, std::string* out) {
    if (i + 1 >= args.size()) return false;
    *out = args[++i];
    (void)option;
    return true;
  };
  if (args.empty()) return Usage("IMAGE or --new is required");
  if (int rc = CheckSourceDateEpoch(); rc != kOk) return rc;
  // --fs chooses the tree before the image is read, wherever it stands.
  for (size_t k = 1; k + 1 < args.size(); ++k) {
    if (args[k] != "--fs") continue;
    const std::string& fs = args[k + 1];
    if (fs != "auto" && fs != "udf" && fs != "iso" && fs != "joliet")
      return Usage("--fs auto|udf|iso|joliet");
    c.tree_source = TreeSourceOf(fs);
  }
  if (args[0] == "--new") {
    if (int rc = c.NewImage(); rc != kOk) return Fail(rc);
  } else if (args[0].rfind("--", 0) != 0) {
    // Saved in place: no other writer from before the tree is read; saved
    // elsewhere: no writer while it is read.
    const bool in_place = std::find(args.begin() + 1, args.end(), "--save") != args.end();
    FixedAnswers answers;
    OpenJob open(answers, c, args[0], in_place ? ImageLock::kExclusive : ImageLock::kShared);
    if (int rc = open.Run(); rc != kOk) return Fail(rc);
    WarnLoadCuts(c);
  } else {
    return Usage("IMAGE or --new must come first");
  }
  // Saving a tree the loader cut writes the image without the entries it
  // left out: only when asked to.
  const bool force = std::find(args.begin() + 1, args.end(), "--force") != args.end();
  StopAtRefusal answers;
  for (i = 1; i < args.size(); ++i) {
    const std::string& op = args[i];
    std::string v;
    if (op == "--force") continue;
    if (op == "--save") {
      if (i + 1 != args.size()) return Usage("--save ends the command");
      return Save(c, "", force);
    }
    if (op == "--save-as") {
      if (!value(op, &v) || i + 1 != args.size()) return Usage("--save-as OUT ends the command");
      return Save(c, v, force);
    }
    if (!value(op, &v)) return Usage(op + " needs a value");
    if (op == "--fs") continue;  // taken before the image was read
    if (op == "--add") {
      std::string local = v, folder = "/";
      SplitImagePath(v, &local, &folder);
      DravoISONodeTree* dir = FindFolder(c, folder);
      if (!dir) return NoEntry(folder);
      if (int rc = RunEditJob(AddJob(answers, *dir, {LocalArgument(local)})); rc != kOk) return rc;
    } else if (op == "--mkdir") {
      DravoISONodeTree* dir = FindFolder(c, Parent(v));
      if (!dir) return NoEntry(Parent(v));
      const std::string name = v.substr(v.find_last_of('/') + 1);
      if (int rc = RunEditJob(MakeFolderJob(answers, *dir, name)); rc != kOk) return rc;
    } else if (op == "--rm") {
      DravoISONodeObject* e = FindEntry(*c.root, v);
      if (!e || e == c.root.get()) return NoEntry(v);
      if (int rc = RunEditJob(RemoveJob(answers, {e})); rc != kOk) return rc;
    } else if (op == "--rename") {
      const size_t eq = v.find('=');
      if (eq == std::string::npos) return Usage("--rename IMAGEPATH=NEWNAME");
      DravoISONodeObject* e = FindEntry(*c.root, v.substr(0, eq));
      if (!e) return NoEntry(v.substr(0, eq));
      if (int rc = RunEditJob(RenameJob(answers, *e, v.substr(eq + 1))); rc != kOk) return rc;
    } else if (op == "--cp" || op == "--mv") {
      std::string from, to;
      if (!SplitImagePath(v, &from, &to)) return Usage(op + " IMAGEPATH:IMAGEDIR");
      DravoISONodeObject* e = FindEntry(*c.root, from);
      DravoISONodeTree* dir = FindFolder(c, to);
      if (!e || e == c.root.get()) return NoEntry(from);
      if (!dir) return NoEntry(to);
      if (int rc = RunEditJob(PasteJob(answers, *dir, {e}, op == "--mv")); rc != kOk) return rc;
    } else if (op == "--label") {
      if (int rc = RunEditJob(RenameJob(answers, *c.root, v)); rc != kOk) return rc;
    } else if (op == "--joliet") {
      if (v != "on" && v != "off") return Usage("--joliet on|off");
      VolumeOptions options;
      options.joliet = v == "on";
      SetVolumeOptions(c, options);
    } else if (op == "--rock") {
      if (v != "on" && v != "off") return Usage("--rock on|off");
      VolumeOptions options;
      options.rock_ridge = v == "on";
      SetVolumeOptions(c, options);
    } else if (op == "--udf") {
      if (v != "on" && v != "off") return Usage("--udf on|off");
      // On: a UDF bridge beside ISO 9660 in the saved image; off: the image
      // is written again, without its UDF.
      VolumeOptions options;
      options.udf = v == "on";
      SetVolumeOptions(c, options);
    } else if (op == "--iso-level") {
      if (v != "1" && v != "2") return Usage("--iso-level 1|2");
      VolumeOptions options;
      options.long_iso_names = v == "2";
      SetVolumeOptions(c, options);
    } else if (op == "--text") {
      const size_t eq = v.find('=');
      std::string key = v.substr(0, eq);
      for (char& ch : key)
        if (ch == '-') ch = '_';
      const int field = eq == std::string::npos ? -1 : VolumeTextIndex(key);
      if (field <= 0) return Usage("--text FIELD=VALUE (system, volume-set, publisher, ...)");
      VolumeOptions options;
      options.texts.push_back({static_cast<size_t>(field), v.substr(eq + 1)});
      SetVolumeOptions(c, options);
    } else if (op == "--serial-pvd" || op == "--serial-svd") {
      VolumeSettings& settings = ProcessVolumeSettings();
      const bool pvd = op == "--serial-pvd";
      (pvd ? settings.correct_pvd_serial : settings.correct_svd_serial) = true;
      (pvd ? settings.keep_pvd_serial : settings.keep_svd_serial) = v == "keep";
      if (v != "keep") {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v.c_str(), &end, 0);
        if (v.empty() || *end != '\0' || n > 0xFFFFFFFFul) return Usage(op + " keep|N");
        (pvd ? settings.pvd_serial_value : settings.svd_serial_value) = static_cast<uint32_t>(n);
      }
    } else if (op == "--boot-load") {
      if (int rc = BootLoadJob(answers, c, v).Run(); rc != kOk) return Fail(rc);
    } else if (op == "--boot-clear") {
      --i;  // takes no value
      BootClearJob(answers, c).Run();
    } else {
      return Usage("unknown operation " + op);
    }
  }
  return Usage("--save or --save-as OUT is required");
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
    std::string rock = "on";
    std::string udf = "off";
  };
  auto args = std::make_shared<BuildArgs>();
  auto* build = app.add_subcommand("build", "Make a new ISO 9660 image of local files and folders");
  build
      ->add_option("PATH", args->paths,
                   "Files and folders to put in the root; a folder written with a trailing / "
                   "(DIR/) puts its contents there instead")
      ->required();
  build->add_option("-o,--output", args->out, "Image file to write")->required();
  build->add_option("--label", args->label, "Volume label");
  build->add_flag("--no-joliet", args->no_joliet, "Write no Joliet tree");
  build->add_option("--iso-level", args->iso_level, "1: 8.3 ISO names, 2: names up to 31")
      ->check(CLI::IsMember({1, 2}));
  build->add_option("--boot", args->boot, "Floppy-emulation boot image (1.2, 1.44 or 2.88 MB)");
  build
      ->add_option("--rock", args->rock,
                   "on: POSIX names, modes, links and times in Rock Ridge fields (default); off")
      ->check(CLI::IsMember({"on", "off"}));
  build
      ->add_option("--udf", args->udf,
                   "on: a UDF 1.02 file system beside ISO 9660 over the same data; off (default)")
      ->check(CLI::IsMember({"on", "off"}));
  build->callback([&action, args] {
    action = [args] {
      return RunBuild(args->paths, args->out, args->label, args->no_joliet, args->iso_level,
                      args->boot, args->rock == "on", args->udf == "on");
    };
  });

  auto* edit = app.add_subcommand(
      "edit",
      "Edit an image: (IMAGE | --new) [--add LOCAL[:DIR] (LOCAL ending in / adds the folder's "
      "contents) | --mkdir PATH | --rm PATH | "
      "--rename PATH=NAME | --cp PATH:DIR | --mv PATH:DIR | --label TEXT | --joliet on|off | "
      "--rock on|off | --udf on|off (on: write a UDF bridge beside ISO 9660; off: save an image "
      "that has UDF without it) | "
      "--fs auto|udf|iso|joliet (the tree to edit) | "
      "--iso-level 1|2 | --text FIELD=VALUE | --serial-pvd keep|N | --serial-svd keep|N | "
      "--boot-load FILE | --boot-clear | --force]... (--save | --save-as OUT)\n"
      "--force saves an image whose tree was loaded incomplete");
  edit->prefix_command();
  edit->callback([&action, edit] {
    std::vector<std::string> args = edit->remaining();
    action = [args] { return RunEdit(args); };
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
