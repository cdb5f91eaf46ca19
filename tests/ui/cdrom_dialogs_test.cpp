// "Make ISO from CDROM" against virtual drives: the choice dialog's rules,
// images and boot images read, every message of a failed read, cancel.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <filesystem>

#include "base/byte_order.h"
#include "drive/mmc_commands.h"
#include "drive/virtual_disc.h"
#include "tests/ui/drive_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/cdrom_dialogs.h"
#include "ui/image_views.h"

namespace dravo {
namespace {

using test::Quote;
using ui::CdRomProgressDialog;
using ui::MakeFromCdDialog;

// A virtual drive whose READ CD fails from block `from` on.
class ReadFailsDrive : public ScsiTarget {
 public:
  ReadFailsDrive(const std::string& disc, uint32_t from)
      : inner_(OpenVirtualDrive(disc)), from_(from) {}
  bool Execute(CDC_SCSI_REQUEST& r) override {
    // READ CD carries its starting block big-endian in CDB bytes 2 to 5, and only that start is
    // compared. With from_ = 17, a read starting at 16 passes even if it runs past 17, while one
    // starting at 17 or later gets false as a failed command.
    if (r.cdb[0] == kOpReadCd && GetBe32(r.cdb + 2) >= from_) return false;
    return inner_->Execute(r);
  }

 private:
  std::shared_ptr<ScsiTarget> inner_;
  uint32_t from_;
};

class MakeFromCdTest : public test::DriveSetup {
 protected:
  // Presses the items into a disc file under dir. A failed press is reported with its error text,
  // but the path is still returned so the test goes on.
  std::string Pressed(const std::string& name, const std::vector<PressItem>& items) {
    const std::string path = dir / name;
    std::string error;
    EXPECT_TRUE(VirtualDisc::Press(path, items, &error)) << error;
    return path;
  }
  // A no-emulation boot image of one sector, behind a catalog whose
  // initial entry names `media` as its boot media type, with data enough
  // after it for the 1.44 MB the export reads.
  std::string BootIso(const std::string& name, uint8_t media) {
    const std::string tree = dir / (name + ".d"), path = dir / name;
    // The 3 MB filler keeps the 1474560-byte export, which starts at the one-sector boot image,
    // inside the image.
    test::Run("mkdir " + Quote(tree) + " && truncate -s 3M " + Quote(tree + "/data.bin"));
    test::WriteAll(tree + "/boot.img", test::Bytes(2048, 0x42));
    EXPECT_EQ(test::Run("genisoimage -quiet -no-emul-boot -b boot.img -c boot.cat -o " +
                        Quote(path) + " " + Quote(tree)),
              0);
    test::Bytes iso = test::ReadAll(path);
    // Sector 17 holds the El Torito boot record, whose little-endian field at byte 71 gives the
    // catalog's block. Byte 33 of that block is the media type of the initial entry, which follows
    // the 32-byte validation entry.
    const uint32_t catalog = GetLe32(iso.data() + 17 * 2048 + 71);
    iso[catalog * 2048 + 33] = media;
    test::WriteAll(path, iso);
    return path;
  }
  // Runs the command as a user would: the choice, OK, the read.
  void Run(const std::string& output, bool boot) {
    // Registered before RunMakeFromCd because the dialog's modal loop blocks that call. The
    // callback drives the dialog from inside the loop.
    test::WhenModal<MakeFromCdDialog>([output, boot](MakeFromCdDialog* d) {
      d->name_edit()->setText(QString::fromStdString(output));
      if (boot) d->boot_button()->click();
      d->ok_button()->click();
    });
    ui::RunMakeFromCd(nullptr);
  }
};

TEST_F(MakeFromCdTest, TheChoiceListsEveryDriveAndNeedsAName) {
  AddTarget(std::make_shared<test::DeadDrive>(), "dead");
  // empty.disc is never pressed, yet its drive is listed as a tray with nothing in it.
  UseDiscs({Pressed("p.disc", {{PressItem::kData, image, 0}}), dir / "empty.disc"});
  test::ScriptedUi ui;
  MakeFromCdDialog d(nullptr);
  EXPECT_EQ(d.windowTitle(), "Make ISO From CDRom");
  // One dead target plus the two virtual discs. Items follow the order they were added, as the
  // texts below show.
  ASSERT_EQ(d.drive_box()->count(), 3);  // readers too, and empty trays
  // Each named by model and where it was found.
  EXPECT_EQ(d.drive_box()->itemText(0), "Unknown CD-ROM Driver (test:dead)");
  EXPECT_EQ(d.drive_box()->itemText(1), "DRAVO Virtual CD-RW (p.disc)");
  EXPECT_EQ(d.drive_box()->itemText(2), "DRAVO Virtual CD-RW (empty.disc)");
  EXPECT_EQ(d.drive_box()->currentIndex(), 0);
  EXPECT_TRUE(d.image_button()->isChecked());
  EXPECT_FALSE(d.ok_button()->isEnabled());
  d.name_edit()->setText("x.iso");
  EXPECT_TRUE(d.ok_button()->isEnabled());
  d.name_edit()->clear();
  EXPECT_FALSE(d.ok_button()->isEnabled());

  // The chooser's filter follows the option.
  ui.paths = {"/tmp/a.iso", "/tmp/b.bif"};
  d.browse_button()->click();
  d.boot_button()->click();
  d.browse_button()->click();
  ASSERT_EQ(ui.choices.size(), 2u);
  EXPECT_EQ(ui.choices[0].filter, "ISO Image(*.iso)|*.iso");
  EXPECT_EQ(ui.choices[1].filter, "Bootable Image File(*.bif)|*.bif");
  EXPECT_EQ(d.name_edit()->text(), "/tmp/b.bif");
  EXPECT_TRUE(d.ok_button()->isEnabled());
  EXPECT_EQ(d.mode(), 0);
}

TEST_F(MakeFromCdTest, WithoutDrivesOkStaysOff) {
  test::ScriptedUi ui;
  MakeFromCdDialog d(nullptr);
  EXPECT_EQ(d.drive_box()->count(), 0);
  d.name_edit()->setText("x.iso");
  EXPECT_FALSE(d.ok_button()->isEnabled());
}

TEST_F(MakeFromCdTest, ReadsAnImageAndABootImage) {
  const std::string boot = BootIso("boot.iso", 0);
  UseDiscs({Pressed("p.disc", {{PressItem::kData, image, 0}}),
            Pressed("b.disc", {{PressItem::kData, boot, 0}})});
  test::ScriptedUi ui;
  Run(dir / "copy.iso", false);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(test::ReadAll(dir / "copy.iso"), test::ReadAll(image));

  // The second drive: choose it in the dialog.
  test::WhenModal<MakeFromCdDialog>([this](MakeFromCdDialog* d) {
    // Index 1 is b.disc, the second disc given to UseDiscs.
    d->drive_box()->setCurrentIndex(1);
    d->name_edit()->setText(QString::fromStdString(dir / "boot.bif"));
    d->boot_button()->click();
    d->ok_button()->click();
  });
  ui::RunMakeFromCd(nullptr);
  EXPECT_TRUE(ui.messages.empty());
  const test::Bytes exported = test::ReadAll(dir / "boot.bif");
  // 1474560 bytes is 720 blocks of 2048 bytes. The first byte is the 0x42 fill written into
  // boot.img.
  ASSERT_EQ(exported.size(), 1474560u);  // no emulation: a 1.44 MB image
  EXPECT_EQ(exported[0], 0x42);
}

TEST_F(MakeFromCdTest, EachFailureHasItsMessage) {
  const std::string sample = image;
  // The media byte 4 in the catalog is what this test expects to produce "Unknown or Invalid boot
  // volume".
  const std::string invalid = BootIso("bad.iso", 4);
  struct Case {
    const char* text;
    std::function<void()> drive;
    bool boot;
    std::string output;
  };
  const std::string out = dir / "out.iso";
  const Case cases[] = {
      {"No CD in CD-ROM", [&] { UseDiscs({dir / "none.disc"}); }, false, out},
      {"Can not read CD track information",
       [&] {
         ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "blank.disc", DiscKind::kCdR,
                                              VirtualDisc::kDefaultCapacity, nullptr));
         UseDiscs({dir / "blank.disc"});
       },
       false, out},
      {"It's Audio CD",
       [&] {
         // An audio track comes before the data track, and that alone is expected to yield the
         // audio message.
         UseDiscs({Pressed("a.disc", {{PressItem::kAudio, "", 2}, {PressItem::kData, sample, 0}})});
       },
       false, out},
      {"Failed to Read CD Sector",
       [&] {
         // Reads from block 17 on fail. The boot export is chosen for this case and runs into that
         // failure.
         AddTarget(std::make_shared<ReadFailsDrive>(
                       Pressed("r.disc", {{PressItem::kData, sample, 0}}), 17),
                   "fails");
       },
       true, out},
      {"Can not create output file",
       [&] {
         // The output lies in a folder that does not exist, so creating the file fails.
         UseDiscs({Pressed("c.disc", {{PressItem::kData, sample, 0}})});
       },
       false, dir / "no/such/folder.iso"},
      {"Not found boot volume,this is nonbootable CD!",
       [&] {
         UseDiscs({Pressed("n.disc", {{PressItem::kData, sample, 0}})});
       },
       true, out},
      {"Unknown or Invalid boot volume",
       [&] {
         UseDiscs({Pressed("i.disc", {{PressItem::kData, invalid, 0}})});
       },
       true, out},
      // The drive's own disc file as the output: refused before anything
      // is written (the disc is checked below).
      {"The output file is the source file",
       [&] {
         UseDiscs({Pressed("self.disc", {{PressItem::kData, sample, 0}})});
       },
       false, dir / "self.disc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts with DRAVO_VIRTUAL_DRIVES unset, then sets up only its own drive.
    unsetenv("DRAVO_VIRTUAL_DRIVES");
    c.drive();
    test::ScriptedUi ui;
    Run(c.output, c.boot);
    ASSERT_EQ(ui.messages.size(), 1u);
    // Only the first line is compared, since a message may carry more lines after its main text.
    EXPECT_EQ(ui.messages[0].text.split('\n')[0], c.text);
    EXPECT_EQ(ui.messages[0].caption, "ERROR");
  }
  VirtualDisc self;
  // self.disc still loads as a disc, so the refusal wrote nothing over it.
  EXPECT_TRUE(self.Load(dir / "self.disc", nullptr));
}

TEST_F(MakeFromCdTest, CancelEndsTheReadWithinASecondAndTellsWhatWasKept) {
  const std::string big = MakeImage("big.iso", 8);
  auto slow = std::make_shared<test::SlowDrive>(Pressed("s.disc", {{PressItem::kData, big, 0}}),
                                                kOpReadCd, 3);
  AddTarget(slow, "slow");
  test::ScriptedUi ui;
  QElapsedTimer since_cancel;
  bool refused_close = false, button_off = false;
  test::WhenModal<CdRomProgressDialog>([&](CdRomProgressDialog* d) {
    auto* poll = new QTimer(d);
    QObject::connect(poll, &QTimer::timeout, [&, d, poll] {
      // The poll fires every 5 ms until the gauge reaches 100. The kept file is later checked
      // against at least 100 blocks of 2048 bytes.
      if (d->gauge()->value() < 100) return;  // the gauge moves while it reads
      poll->stop();
      d->close();  // refused while the job runs
      // Still visible after close() means the close was refused.
      refused_close = d->isVisible();
      // Started just before the click, so the elapsed time measures from cancel until Run returns.
      since_cancel.start();
      d->cancel_button()->click();
      // Read right after the click: the button must be disabled at once, not only when the job
      // ends.
      button_off = !d->cancel_button()->isEnabled();
    });
    poll->start(5);
  });
  Run(dir / "part.iso", false);
  // An invalid timer means the poll never reached the cancel step.
  ASSERT_TRUE(since_cancel.isValid()) << "the gauge never moved";
  EXPECT_LT(since_cancel.elapsed(), 1000);
  EXPECT_TRUE(refused_close);
  EXPECT_TRUE(button_off);
  // What was read so far is kept, and the user is told where and how much.
  const auto kept = std::filesystem::file_size(dir / "part.iso");
  EXPECT_GE(kept, 100u * 2048);
  // Less than the whole source proves the read stopped early rather than finishing.
  EXPECT_LT(kept, std::filesystem::file_size(big));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "Information");
  // FormatGrouped is given the same size the test measured, so the message must report the bytes
  // actually on disk.
  EXPECT_EQ(
      ui.messages[0].text,
      QStringLiteral("Reading the CD was cancelled. The part read so far was kept:\n%1 (%2 bytes)")
          .arg(QString::fromStdString(dir / "part.iso"), ui::FormatGrouped(kept)));
}

}  // namespace
}  // namespace dravo
