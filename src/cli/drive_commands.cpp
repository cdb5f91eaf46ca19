// drives, read-cd, burn, blank and vdisc: optical drives and virtual discs.
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/replace_file.h"
#include "cli/cli.h"
#include "cli/progress.h"
#include "disc/burner.h"
#include "disc/cd_reader.h"
#include "drive/drive_layer.h"
#include "drive/virtual_disc.h"
#include "drive/virtual_drive.h"

namespace dravo::cli {

namespace {

// Marks a device argument that names a disc file, opened as a virtual drive rather than as a
// device node.
constexpr char kVirtualPrefix[] = "virtual:";

int FailText(const std::string& text, int code) {
  std::fprintf(stderr, "ERROR: %s\n", text.c_str());
  return code;
}

// Starts the drive layer and registers the one drive named on the command
// line: a device node, or virtual:FILE.
bool OpenDrive(const std::string& device, CDC_CDROM_INFO& drive, std::string& error) {
  cdcInitialize();
  cdcReleaseDriveLetters();
  CDC_CDROM_INFO info;
  if (device.rfind(kVirtualPrefix, 0) == 0) {
    // sizeof counts the terminator, so the minus one skips exactly the prefix: "virtual:disc.img"
    // leaves "disc.img".
    const std::string file = device.substr(sizeof kVirtualPrefix - 1);
    if (file.empty()) {
      error = "virtual: needs a disc file";
      return false;
    }
    // A virtual drive is registered on kRouteTarget; a device node is registered on
    // kRouteDeviceNode below.
    cdcIdentifyTarget(OpenVirtualDrive(file), device, info);
    cdcAddDevice(kRouteTarget, info);
  } else {
    if (!cdcOpenDriveLetter(device, info)) {
      // The message uses errno as the failed open left it.
      error = "Can't open drive " + device + ": " + std::strerror(errno);
      return false;
    }
    cdcAddDevice(kRouteDeviceNode, info);
  }
  // drive is written only on success, so after false the caller's value is unchanged.
  drive = info;
  return true;
}

std::string YesNo(bool b) {
  return b ? "yes" : "no";
}

int ListDrives() {
  cdcInitialize();
  cdcReleaseDriveLetters();
  cdcScanDriveLetters();
  std::vector<CDC_CDROM_INFO> drives;
  cdcCopyDeviceList(drives);
  if (drives.empty()) {
    std::printf("No optical drive found\n");
    return kOk;
  }
  for (const CDC_CDROM_INFO& d : drives) {
    const WriterState s = RefreshWriter(d.drive_handle, -1, true);
    std::string speeds;
    // Offered speed labels are joined with single spaces; an empty list is printed as "none".
    for (const SpeedChoice& c : s.speeds) speeds += (speeds.empty() ? "" : " ") + c.label;
    std::printf("%s: \"%s\"  writer %s, CD-RW writer %s, test write %s, speeds %s, %s\n",
                d.device.c_str(), d.IdentificationText().c_str(), YesNo(s.writer).c_str(),
                YesNo(s.writes_cdrw).c_str(), YesNo(s.test_write).c_str(),
                speeds.empty() ? "none" : speeds.c_str(), s.disc_label.c_str());
  }
  cdcReleaseDriveLetters();
  return kOk;
}

int ReadCd(const std::string& device, const std::string& output, bool boot) {
  CDC_CDROM_INFO drive;
  std::string error;
  if (!OpenDrive(device, drive, error)) return FailText(error, kFailed);
  FixedAnswers answers;  // an output in the way is replaced
  CdReadJob job(answers);
  job.drive = drive.drive_handle;
  // --boot selects mode 0, the boot image export named in the command's help; otherwise mode 1 is
  // used.
  job.mode = boot ? 0 : 1;
  job.output = output;
  job.source = DriveSourcePath(device);
  {
    TerminalProgress progress(job, TerminalProgress::Style::kPercent);
    InterruptCancels interrupt(job.cancel_requested);
    job.Run();
  }
  // A cancel is reported as such only when the job ended without a read error; a cancelled job
  // that ended with a read error reports that error instead.
  if (job.cancelled() && job.result_code == kCdReadOk) {
    std::fprintf(stderr, "Cancelled\n");
    return 130;
  }
  // The output's failures carry the engine's codes, as every other output's.
  if (job.output_code != 0) return Fail(job.output_code);
  // Output failures were handled above, so any code left is the reader's own. Its text is printed,
  // then any failure detail on a second line, and the code itself becomes the exit status.
  if (job.result_code != kCdReadOk) {
    FailText(CdReadErrorText(job.result_code), static_cast<int>(job.result_code));
    const std::string detail = FailureDetail();
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
    return static_cast<int>(job.result_code);
  }
  return kOk;
}

// --speed: "16X" picks the offered speed of that label; a bare number is
// kilobytes per second. Empty: the highest offered speed.
bool ChooseSpeed(const std::vector<SpeedChoice>& speeds, const std::string& asked, int& index,
                 uint16_t& value, std::string& error) {
  // index -1 tells the caller that no offered speed was picked; with no request and no offered
  // speeds, the result is still true and value is left unchanged.
  index = -1;
  if (asked.empty()) {
    // With no request, the fastest offered speed wins. Labels 4X (600) and 16X (2400) give index 1
    // and value 2400; among equal values, the first is kept.
    for (size_t i = 0; i < speeds.size(); ++i)
      if (index < 0 || speeds[i].value > speeds[static_cast<size_t>(index)].value)
        index = static_cast<int>(i);
    if (index >= 0) value = speeds[static_cast<size_t>(index)].value;
    return true;
  }
  std::string offered;
  for (size_t i = 0; i < speeds.size(); ++i) {
    offered += " " + speeds[i].label;
    // Labels match without regard to case, so "16x" picks "16X".
    if (strcasecmp(speeds[i].label.c_str(), asked.c_str()) == 0) {
      index = static_cast<int>(i);
      value = speeds[i].value;
      return true;
    }
  }
  char* end = nullptr;
  const unsigned long kbps = std::strtoul(asked.c_str(), &end, 10);
  // A bare number must be parsed to the end of the string, lie in 1..65534, and needs at least one
  // offered speed; it then goes with index 0. An unoffered "16X" stops strtoul at 'X' and reaches
  // the error.
  if (end && *end == '\0' && kbps > 0 && kbps < 0xFFFF && !speeds.empty()) {
    index = 0;
    value = static_cast<uint16_t>(kbps);
    return true;
  }
  error = "speed " + asked + " is not offered; offered:" + (offered.empty() ? " none" : offered);
  return false;
}

int Burn(const std::string& device, const std::string& image, const std::string& speed, bool test,
         bool mode2) {
  CDC_CDROM_INFO drive;
  std::string error;
  if (!OpenDrive(device, drive, error)) return FailText(error, kFailed);
  // This state decides the checks below: whether a writer is present, which speeds are offered and
  // whether a test write is possible.
  WriterState state = RefreshWriter(drive.drive_handle, -1, true);
  // "Not found CD-R/RW Driver!" is the program's own message; keep it as it stands.
  if (!state.writer) return FailText("Not found CD-R/RW Driver!", kFailed);
  BurnJob job;
  int index;
  // Speed and test-write problems are usage errors (exit 64), checked before the job runs.
  if (!ChooseSpeed(state.speeds, speed, index, job.write_speed, error))
    return FailText(error, kExitUsage);
  if (test && !state.test_write) return FailText("the drive cannot test-write", kExitUsage);
  job.speed_index = index;
  job.drive = drive.drive_handle;
  job.max_transfer = drive.max_transfer;
  job.image_path = image;
  job.test_write = test;
  job.mode1 = !mode2;
  {
    TerminalProgress progress(job, TerminalProgress::Style::kSteps);
    InterruptCancels interrupt(job.cancel_requested);
    job.Run();
  }
  // The job's own refresh refused the disc.
  if (!job.burn_allowed) {
    // The writer state's disc label is printed as the reason.
    std::fprintf(stderr, "%s\n", job.writer().disc_label.c_str());
    return Fail(kFailed);
  }
  // Success is checked before cancel, so a job whose cancel came too late to stop it still reports
  // success.
  if (job.result_code == kOk) {
    std::fprintf(stderr, "Burn CD! (Success)\n");
    return kOk;
  }
  if (job.cancelled()) {
    std::fprintf(stderr, "Burn CD! (Cancel)\n");
    return 130;
  }
  return Fail(static_cast<int>(job.result_code));
}

int BlankDisc(const std::string& device) {
  CDC_CDROM_INFO drive;
  std::string error;
  if (!OpenDrive(device, drive, error)) return FailText(error, kFailed);
  BurnJob job;
  job.erase = true;
  job.drive = drive.drive_handle;
  {
    // No InterruptCancels is set up here, so Ctrl-C during an erase is not turned into a cancel.
    TerminalProgress progress(job, TerminalProgress::Style::kSteps);
    job.Run();
  }
  if (!job.erase_allowed) {
    const WriterState& state = job.writer();
    std::fprintf(stderr, "%s\n", state.disc_label.c_str());
    // The reason depends on whether a writer was found at all.
    return FailText(state.writer ? "the disc cannot be erased" : "Not found CD-R/RW Driver!",
                    kFailed);
  }
  // Every erase failure exits with kFailed, whatever the job's own code.
  return job.result_code == kOk ? kOk : Fail(kFailed);
}

// Registers vdisc, which demands exactly one of its three subcommands. CLI11 option rules (needs,
// excludes, Range) reject bad combinations before any action runs.
void AddVdiscCommands(CLI::App& app, Action& action) {
  auto* vdisc = app.add_subcommand("vdisc", "Make and inspect disc files of virtual drives");
  vdisc->require_subcommand(1);
  struct Args {
    std::string file, blank, from, out;
    uint32_t capacity = VirtualDisc::kDefaultCapacity;
    std::vector<uint32_t> audio;
    std::vector<std::string> sessions;
  };
  // One Args is shared by the three subcommands and kept alive by the lambdas that capture it.
  auto args = std::make_shared<Args>();

  auto* create = vdisc->add_subcommand("create", "Make a blank CD-R/RW or a pressed CD-ROM");
  create->add_option("FILE", args->file, "Disc file to write")->required();
  auto* blank = create->add_option("--blank", args->blank, "cd-r or cd-rw")
                    ->check(CLI::IsMember({"cd-r", "cd-rw"}));
  // Capacity applies only to a blank disc, so it needs --blank and must be 1 to 404849 sectors.
  create->add_option("--capacity", args->capacity, "Blank disc capacity in sectors")
      ->needs(blank)
      ->check(CLI::Range(1u, 404849u));
  // A pressed disc starts from --from, which cannot be combined with --blank. --audio and
  // --session add tracks and sessions after it, so both need it.
  auto* from = create->add_option("--from", args->from, "Image pressed as the first data track")
                   ->excludes(blank);
  auto* audio = create->add_option("--audio", args->audio, "An audio track of SECONDS")
                    ->needs(from)
                    ->check(CLI::Range(1u, 4800u));
  auto* session = create->add_option("--session", args->sessions, "Image pressed as a new session")
                      ->needs(from);
  // The option pointers are captured so they can be matched against parse_order when the items are
  // built.
  create->callback([&action, args, create, from, audio, session] {
    action = [args, create, from, audio, session]() -> int {
      std::string error;
      if (!args->blank.empty()) {
        const DiscKind kind = args->blank == "cd-rw" ? DiscKind::kCdRw : DiscKind::kCdR;
        return VirtualDisc::CreateBlank(args->file, kind, args->capacity, &error)
                   ? kOk
                   : FailText(error, kFailed);
      }
      if (args->from.empty()) return FailText("vdisc create needs --blank or --from", kExitUsage);
      // The output is checked against every input image before anything is pressed.
      if (OutputIsAnInput(args->file, {args->from})) return Fail(kOutputIsInput);
      for (const std::string& image : args->sessions)
        if (OutputIsAnInput(args->file, {image})) return Fail(kOutputIsInput);
      std::vector<PressItem> items;
      size_t next_audio = 0, next_session = 0;
      // parse_order lists each occurrence in command-line order, so the items follow the order the
      // options were typed. For example, --from a.iso --audio 60 --session b.iso --audio 30 gives
      // data a.iso, audio 60 s, session b.iso and audio 30 s. The two counters walk each option's
      // values in the same order; FILE and the other options are skipped.
      for (const CLI::Option* o : create->parse_order()) {
        PressItem item;
        if (o == from) {
          item.image = args->from;
        } else if (o == audio) {
          item.kind = PressItem::kAudio;
          item.seconds = args->audio.at(next_audio++);
        } else if (o == session) {
          item.kind = PressItem::kSession;
          item.image = args->sessions.at(next_session++);
        } else {
          continue;
        }
        items.push_back(item);
      }
      return VirtualDisc::Press(args->file, items, &error) ? kOk : FailText(error, kFailed);
    };
  });

  auto* info = vdisc->add_subcommand("info", "Show a disc file's medium, sessions and tracks");
  info->add_option("FILE", args->file, "Disc file")->required();
  info->callback([&action, args] {
    action = [args]() -> int {
      VirtualDisc disc;
      std::string error;
      if (!disc.Load(args->file, &error)) return FailText(error, kNotAnImage);
      std::printf("kind: %s\ncapacity: %u sectors\nstate: %s\nsessions: %u\n", disc.KindName(),
                  disc.capacity, disc.StateName(), disc.SessionCount());
      for (const VirtualTrack& t : disc.tracks) {
        // A track counts as open when the disc's last session is open and the track's session
        // number equals the session count.
        const bool open = disc.last_session_open && t.session == disc.SessionCount();
        // Data tracks of block type 10 are listed as mode 2, and all other data tracks as mode 1.
        std::printf("track %u: session %u (%s), %s, start %u, length %u\n", t.number, t.session,
                    open ? "open" : "closed",
                    t.audio ? "audio" : (t.block_type == 10 ? "data mode 2" : "data mode 1"),
                    t.start, t.length);
      }
      return kOk;
    };
  });

  auto* extract = vdisc->add_subcommand("extract", "Write the disc's data as 2048-byte sectors");
  extract->add_option("FILE", args->file, "Disc file")->required();
  extract->add_option("OUT", args->out, "Image file to write")->required();
  extract->callback([&action, args] {
    action = [args]() -> int {
      std::string error;
      // The output is refused when it is the disc file itself, before anything is written.
      if (OutputIsAnInput(args->out, {args->file})) return Fail(kOutputIsInput);
      return ExtractDisc(args->file, args->out, &error) ? kOk : FailText(error, kFailed);
    };
  });
}

}  // namespace

void AddDriveCommands(CLI::App& app, Action& action) {
  struct Args {
    std::string device, path, speed;
    bool boot = false, test = false, mode2 = false;
  };
  // One Args serves read-cd, burn and blank. Each callback only stores an action, which the caller
  // runs after parsing; vdisc keeps an Args of its own.
  auto args = std::make_shared<Args>();
  const char* device_help = "Device node (/dev/sr0) or virtual:FILE";

  auto* drives = app.add_subcommand("drives", "List the optical drives and what they can do");
  drives->callback([&action] { action = [] { return ListDrives(); }; });

  auto* read =
      app.add_subcommand("read-cd", "Make an ISO image (or export the boot image) of a CD");
  read->add_option("DEVICE", args->device, device_help)->required();
  read->add_option("OUT", args->path, "Image file to write")->required();
  read->add_flag("--boot", args->boot, "Export the El Torito boot image instead");
  read->callback([&action, args] {
    action = [args] { return ReadCd(args->device, args->path, args->boot); };
  });

  auto* burn = app.add_subcommand("burn", "Write an image to a blank CD-R/RW");
  burn->add_option("DEVICE", args->device, device_help)->required();
  burn->add_option("IMAGE", args->path, "Image file to burn")->required();
  burn->add_option("--speed", args->speed, "Write speed: 16X, or kilobytes per second");
  burn->add_flag("--test", args->test, "Test write: the laser stays off");
  burn->add_flag("--mode2", args->mode2, "Mode 2 / XA sectors instead of Mode 1");
  burn->callback([&action, args] {
    action = [args] {
      return Burn(args->device, args->path, args->speed, args->test, args->mode2);
    };
  });

  auto* blank = app.add_subcommand("blank", "Erase a CD-RW (minimal blank)");
  blank->add_option("DEVICE", args->device, device_help)->required();
  blank->callback([&action, args] { action = [args] { return BlankDisc(args->device); }; });

  AddVdiscCommands(app, action);
}

}  // namespace dravo::cli
