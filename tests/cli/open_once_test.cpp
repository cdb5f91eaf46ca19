// Each command opens the image file once: the lock's descriptor serves the
// reads and an in-place save's writes (counted with strace).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/fixtures.h"

namespace dravo {
namespace {

using test::Quote;
using test::TempDir;

// How often `command` (arguments of the CLI) opens `path`.
int OpensOf(const TempDir& dir, const std::string& command, const std::string& path) {
  const std::string trace = dir / "trace.txt";
  // The leak check of a sanitizer build cannot run under a tracer.
  const int status =
      test::Run("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,open -o " +
                Quote(trace) + " " + Quote(test::Cli()) + " " + command + " >/dev/null 2>&1");
  EXPECT_EQ(status, 0) << command;
  std::istringstream lines(test::Capture("cat " + Quote(trace)));
  int opens = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"" + path + "\"") != std::string::npos) ++opens;
  return opens;
}

TEST(CliOpensOnce, TheImageFileIsOpenedOncePerCommand) {
  if (!test::HaveTool("strace") || test::Run("strace -qq -o /dev/null true") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const std::string image = test::MakeSampleIso(dir);
  test::WriteText(dir / "new.txt", "new\n");
  const std::string out = dir / "out.iso";
  struct Case {
    const char* what;
    std::string args;
    int opens;
  } cases[] = {
      {"ls", "ls -R " + Quote(image), 1},
      {"extract", "extract " + Quote(image) + " -o " + Quote(dir / "x"), 1},
      {"save as",
       "edit " + Quote(image) + " --add " + Quote(dir / "new.txt") + " --save-as " + Quote(out), 1},
      // The lock's descriptor serves the read, the protection of the old
      // image's sectors and the save's writes.
      {"save in place", "edit " + Quote(image) + " --rm /HELLO.TXT --save", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LE(OpensOf(dir, c.args, image), c.opens);
  }
  EXPECT_EQ(test::Run("isoinfo -d -i " + Quote(image) + " >/dev/null"), 0);
}

}  // namespace
}  // namespace dravo
