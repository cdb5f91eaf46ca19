// The drive commands end to end through virtual drives.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixtures.h"

namespace dravo {
namespace {

using test::Quote;

// Pairs the shell's exit status, filled in by test::Capture, with everything the CLI printed,
// since the command below redirects standard error into standard output.
struct Result {
  int status;
  std::string out;  // standard output and error together
};

// Runs the CLI with no device nodes and no virtual drives unless given.
Result Cli(const std::string& args, const std::string& virtual_drives = "") {
  // Unset DRAVO_CLI falls back to the bare name dravoiso-cli, which the shell then looks up on
  // PATH.
  const char* cli = std::getenv("DRAVO_CLI");
  Result r;
  // The assignments prefix only this command, so each run sees just the virtual drives it is
  // given; `args` goes in unquoted, so callers Quote every path themselves.
  r.out = test::Capture("DRAVO_DEVICE_NODES= DRAVO_VIRTUAL_DRIVES=" + Quote(virtual_drives) + " " +
                            Quote(cli ? cli : "dravoiso-cli") + " " + args + " 2>&1",
                        &r.status);
  return r;
}

// A plain substring search, so expected text may run across several output lines, as the
// multi-line checks below rely on.
bool Has(const Result& r, const std::string& text) {
  return r.out.find(text) != std::string::npos;
}

TEST(DriveCli, NoDrivesFailCleanly) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  Result r = Cli("drives");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No optical drive found\n");
  // Wrapping the last element in std::string gives the braced list one element type, so the
  // range-for can deduce it.
  for (const std::string& args :
       {"read-cd /dev/no-such-sr " + Quote(dir / "o.iso"), "burn /dev/no-such-sr " + Quote(iso),
        std::string("blank /dev/no-such-sr")}) {
    r = Cli(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_TRUE(Has(r, "ERROR: Can't open drive /dev/no-such-sr")) << r.out;
  }
  // A virtual drive whose disc file is missing has an empty tray.
  r = Cli("read-cd virtual:" + Quote(dir / "none.disc") + " " + Quote(dir / "o.iso"));
  // A virtual path opens as a drive even without its disc file, so this fails on the empty tray
  // rather than on opening the drive.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r, "ERROR: No CD in CD-ROM")) << r.out;
  r = Cli("burn virtual:" + Quote(dir / "none.disc") + " " + Quote(iso));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r, "No CD-R/RW disc in\nERROR: ISO action is Failed")) << r.out;
}

TEST(DriveCli, BurnReadBackAndRefuseASecondBurn) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  const std::string disc = dir / "r.disc";
  const std::string drive = "virtual:" + Quote(disc);
  ASSERT_EQ(Cli("vdisc create " + Quote(disc) + " --blank cd-r").status, 0);
  // The disc path is passed as the virtual drive list, which makes `drives` report it with its
  // capabilities and the disc it holds.
  Result r = Cli("drives", disc);
  EXPECT_EQ(r.out, "virtual:" + disc +
                       ": \"DRAVO   Virtual CD-RW   \"  writer yes, CD-RW writer yes, test write "
                       "yes, speeds 40X 32X 24X 16X 8X 4X, CD-R disc in\n");

  // A test write leaves the disc blank; an unknown speed is a usage error.
  EXPECT_EQ(Cli("burn " + drive + " " + Quote(iso) + " --test --speed 8X").status, 0);
  EXPECT_TRUE(Has(Cli("vdisc info " + Quote(disc)), "state: blank"));
  r = Cli("burn " + drive + " " + Quote(iso) + " --speed 3X");
  // Exit status 64 marks a usage error: 3X is not among the speeds the drive lists, and the
  // message repeats that list.
  EXPECT_EQ(r.status, 64);
  EXPECT_TRUE(Has(r, "offered: 40X 32X 24X 16X 8X 4X")) << r.out;

  r = Cli("burn " + drive + " " + Quote(iso));
  ASSERT_EQ(r.status, 0) << r.out;
  // Progress is counted in 2048-byte sectors; for example, a 360448-byte image gives 176, so the
  // output shows "0 / 176" and then "176 / 176".
  const size_t sectors = test::ReadAll(iso).size() / 2048;
  const std::string count = std::to_string(sectors);
  EXPECT_TRUE(Has(
      r, "0 / " + count + "\n" + count + " / " + count + "\nClose Session ...\nBurn CD! (Success)"))
      << r.out;
  // After a real burn the disc is appendable, with one closed session whose data track starts at
  // sector 0 and spans every sector of the image.
  r = Cli("vdisc info " + Quote(disc));
  EXPECT_TRUE(Has(r,
                  "state: appendable\nsessions: 1\ntrack 1: session 1 (closed), data mode 1, "
                  "start 0, length " +
                      count))
      << r.out;
  // Extracting the disc file and reading through the drive must both give back the image byte for
  // byte.
  ASSERT_EQ(Cli("vdisc extract " + Quote(disc) + " " + Quote(dir / "x.iso")).status, 0);
  EXPECT_EQ(test::ReadAll(dir / "x.iso"), test::ReadAll(iso));
  ASSERT_EQ(Cli("read-cd " + drive + " " + Quote(dir / "read.iso")).status, 0);
  EXPECT_EQ(test::ReadAll(dir / "read.iso"), test::ReadAll(iso));

  r = Cli("burn " + drive + " " + Quote(iso));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r, "The disc is not blank\nERROR: ISO action is Failed")) << r.out;
  r = Cli("blank " + drive);
  EXPECT_EQ(r.status, 1);  // a CD-R does not erase
}

TEST(DriveCli, CdRwAndPressedDiscs) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  const std::string rw = dir / "rw.disc";
  ASSERT_EQ(Cli("vdisc create " + Quote(rw) + " --blank cd-rw").status, 0);
  // A --mode2 burn makes the CD-RW non-blank; blanking it then lets a plain burn succeed again.
  ASSERT_EQ(Cli("burn virtual:" + Quote(rw) + " " + Quote(iso) + " --mode2").status, 0);
  EXPECT_TRUE(Has(Cli("drives", rw), "CD-RW disc in, but not blank"));
  Result r = Cli("blank virtual:" + Quote(rw));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(Cli("vdisc info " + Quote(rw)), "state: blank"));
  EXPECT_EQ(Cli("burn virtual:" + Quote(rw) + " " + Quote(iso)).status, 0);

  // Larger than the disc (by more than the lead-in allowance).
  test::Run("mkdir " + Quote(dir / "big") + " && truncate -s 2M " + Quote(dir / "big/f"));
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(dir / "big.iso") + " " + Quote(dir / "big")),
            0);
  ASSERT_EQ(Cli("vdisc create " + Quote(dir / "s.disc") + " --blank cd-r --capacity 10").status, 0);
  r = Cli("burn virtual:" + Quote(dir / "s.disc") + " " + Quote(dir / "big.iso"));
  // Status 24 is the exit status for running out of disc space.
  EXPECT_EQ(r.status, 24);
  EXPECT_TRUE(Has(r, "ERROR: No enough disk space!")) << r.out;

  // A pressed disc whose first track is audio; the order on the command
  // line is the order of the tracks.
  ASSERT_EQ(Cli("vdisc create " + Quote(dir / "a.disc") + " --audio 2 --from " + Quote(iso)).status,
            0);
  r = Cli("vdisc info " + Quote(dir / "a.disc"));
  EXPECT_TRUE(Has(r, "kind: CD-ROM")) << r.out;
  EXPECT_TRUE(Has(r, "track 1: session 1 (closed), audio, start 0, length 150")) << r.out;
  r = Cli("read-cd virtual:" + Quote(dir / "a.disc") + " " + Quote(dir / "a.iso"));
  // Status 3 is returned both for a plain read and for a --boot read when the first track is
  // audio.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Has(r, "ERROR: It's Audio CD")) << r.out;
  r = Cli("read-cd virtual:" + Quote(dir / "a.disc") + " " + Quote(dir / "a.bif") + " --boot");
  EXPECT_EQ(r.status, 3);
  // A plain data CD has no boot volume.
  ASSERT_EQ(Cli("vdisc create " + Quote(dir / "d.disc") + " --from " + Quote(iso)).status, 0);
  r = Cli("read-cd virtual:" + Quote(dir / "d.disc") + " " + Quote(dir / "d.bif") + " --boot");
  // Status 6 means the data CD carries no boot volume to extract.
  EXPECT_EQ(r.status, 6);
  EXPECT_TRUE(Has(r, "ERROR: Not found boot volume,this is nonbootable CD!")) << r.out;
  // A pressed disc takes no burn.
  r = Cli("burn virtual:" + Quote(dir / "d.disc") + " " + Quote(iso));
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace dravo
