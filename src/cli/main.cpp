/*
 * Builds the command-line program: each Add…Commands call registers subcommands whose callbacks
 * store the work in `action`, and `main` runs it once parsing succeeds. It also provides a scoped
 * guard that turns SIGINT into a cancel flag, one shared engine control object for the process,
 * and `Fail`, the common error printer.
 */
#include <cstdio>
#include <iostream>

#include "base/errors.h"
#include "cli/cli.h"
#include "dravo_version.h"
#include "engine/control.h"

namespace dravo::cli {

namespace {
std::atomic<uint8_t>* g_cancel = nullptr;
void OnInterrupt(int) {
  // The handler only stores 1 into the flag the current guard registered, and does nothing when
  // none is set.
  if (g_cancel) g_cancel->store(1);
}
}  // namespace

// Installs the handler with no flags and an empty mask, and keeps the previous disposition in
// `old_`.
InterruptCancels::InterruptCancels(std::atomic<uint8_t>& flag) {
  g_cancel = &flag;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &old_);
}

InterruptCancels::~InterruptCancels() {
  ::sigaction(SIGINT, &old_, nullptr);
  g_cancel = nullptr;
}

DravoISOControl& ProcessControl() {
  // Allocated once and never deleted, so it is not destroyed at exit.
  static DravoISOControl* control = new DravoISOControl;
  return *control;
}

int Fail(int code) {
  std::fprintf(stderr, "ERROR: %s\n", ErrorDescription(code).c_str());
  std::string detail = FailureDetail();
  if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
  return code;
}

}  // namespace dravo::cli

int main(int argc, char** argv) {
  CLI::App app{"Dravo ISO Maker: inspect, convert and edit CD/DVD image files"};
  std::string version = "dravoiso-cli (Dravo ISO Maker) " DRAVO_VERSION_TEXT;
  if (*DRAVO_COMMIT) version += ", commit " DRAVO_COMMIT;
  app.set_version_flag("--version", version);
  app.require_subcommand(1);
  dravo::cli::Action action;
  dravo::cli::AddImageCommands(app, action);
  dravo::cli::AddTreeCommands(app, action);
  dravo::cli::AddSearchCommand(app, action);
  dravo::cli::AddEditCommands(app, action);
  dravo::cli::AddConvertCommands(app, action);
  dravo::cli::AddDriveCommands(app, action);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return dravo::cli::kExitUsage;
  }
  // No subcommand action set gives the usage exit status.
  return action ? action() : dravo::cli::kExitUsage;
}
