// convert and floppy: whole-file conversions and copying a boot floppy.
#include <cstdio>
#include <memory>
#include <string>

#include "base/errors.h"
#include "cli/cli.h"
#include "cli/progress.h"
#include "convert/convert.h"

namespace dravo::cli {

namespace {

// Runs a job with terminal progress and Ctrl-C as cancel; an output in
// the way is replaced.
int RunJob(Conversion conversion, const std::string& source, const std::string& output) {
  FixedAnswers answers;
  ConvertJob job(answers, conversion, source, output);
  {
    TerminalProgress progress(job, TerminalProgress::Style::kPercent);
    InterruptCancels interrupt(job.cancel_requested);
    job.Run();
  }
  // Exit 130 follows the shell convention for a process ended by SIGINT (128 + 2).
  if (job.cancelled()) {
    std::fprintf(stderr, "Cancelled\n");
    return 130;
  }
  // Only a failing code goes through Fail, which prints its text and returns the code as the exit
  // status.
  return job.result_code == kOk ? kOk : Fail(job.result_code);
}

}  // namespace

void AddConvertCommands(CLI::App& app, Action& action) {
  struct Args {
    std::string kind, source, output, device = "/dev/fd0";
  };
  // args is shared by both subcommands and outlives this function through the lambdas' captures.
  // action is captured by reference, so it must outlive app.
  auto args = std::make_shared<Args>();
  auto* convert =
      app.add_subcommand("convert", "Convert an image file: iso2bin, bin2iso, any2iso, any2bin");
  convert->add_option("KIND", args->kind, "iso2bin, bin2iso, any2iso or any2bin")
      ->required()
      ->check(CLI::IsMember({"iso2bin", "bin2iso", "any2iso", "any2bin"}));
  convert->add_option("SRC", args->source, "Source image")->required();
  convert->add_option("DST", args->output, "Output image (a CUE sheet goes beside a BIN)")
      ->required();
  // The callback runs once parsing has filled args, and it only stores the job; the caller runs
  // action afterwards.
  convert->callback([&action, args] {
    action = [args] {
      // The IsMember check allows only four kinds, so anything not matched earlier is any2bin.
      const Conversion conversion = args->kind == "iso2bin"   ? Conversion::kIsoToBin
                                    : args->kind == "bin2iso" ? Conversion::kBinToIso
                                    : args->kind == "any2iso" ? Conversion::kAnyToIso
                                                              : Conversion::kAnyToBin;
      return RunJob(conversion, args->source, args->output);
    };
  });

  auto* floppy = app.add_subcommand("floppy", "Copy a boot floppy into a boot image file");
  floppy->add_option("OUT", args->output, "Boot image file to write")->required();
  floppy->add_option("--device", args->device, "Floppy device or a file standing in for it");
  floppy->callback([&action, args] {
    // For floppy, the device is the conversion's source and OUT is its output.
    action = [args] { return RunJob(Conversion::kFloppy, args->device, args->output); };
  });
}

}  // namespace dravo::cli
