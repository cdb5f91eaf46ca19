// The burn dialog against virtual drives: what it offers for each drive
// and disc, burns, erases, cancels, and the "/cdburner" start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <thread>

#include "drive/mmc_commands.h"
#include "drive/mmc_records.h"
#include "drive/virtual_disc.h"
#include "drive/virtual_drive.h"
#include "support/fixtures.h"
#include "tests/ui/drive_test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/burn_dialog.h"
#include "ui/cdrom_dialogs.h"
#include "ui/convert_dialogs.h"
#include "ui/main_window.h"

namespace dravo {
namespace {

using test::DriveSetup;
using ui::BurnDialog;

// The tests compare the disc label's colour against these two by QColor equality, so the dialog
// must set exactly Qt::red or Qt::blue, not some other shade.
const QColor kRed(Qt::red), kBlue(Qt::blue);

// Reads the WindowText role of the disc label's palette, which the dialog sets to show whether the
// tray state allows a job: blue for a usable blank disc, red otherwise, as
// DiscStatesAndWhatTheyAllow lists.
QColor LabelColour(const BurnDialog& d) {
  return d.disc_label()->palette().color(QPalette::WindowText);
}

// Waits (with the event loop running) until the job has ended.
void WaitIdle(BurnDialog& d, int limit_ms = 20000) {
  // The timer bounds the wait, so a job that never ends fails after limit_ms (20 s by default)
  // instead of hanging the run; Pump keeps the event loop turning so the worker's updates reach
  // the dialog.
  QElapsedTimer t;
  t.start();
  while (!d.idle() && t.elapsed() < limit_ms) test::Pump(5);
  // In this void helper, a failed ASSERT returns only from WaitIdle. The caller goes on with its
  // checks, but gtest still marks the test failed.
  ASSERT_TRUE(d.idle()) << "the job did not end";
}

// Builds on DriveSetup, whose dir, image, UseDiscs, AddTarget and MakeImage the tests use. The
// helpers below only add making a disc and the two choices that let Burn enable.
class BurnDialogTest : public DriveSetup {
 protected:
  // A blank disc, or one with the sample image burned on it.
  std::string Disc(const std::string& name, DiscKind kind, bool written) {
    // Each disc file is created blank at the default capacity in the test directory. When written
    // is true, the sample image is burned straight onto it without the dialog, so the dialog later
    // meets a disc that is not blank.
    const std::string path = dir / name;
    EXPECT_TRUE(VirtualDisc::CreateBlank(path, kind, VirtualDisc::kDefaultCapacity, nullptr));
    if (written) BurnDirectly(path, image);
    return path;
  }
  // Burn needs both a path and a chosen speed. Index 0 is the first entry of the speed list, "40X"
  // on the virtual drive.
  void ChooseSpeedAndImage(BurnDialog& d, int speed = 0) {
    d.name_edit()->setText(QString::fromStdString(image));
    d.speed_box()->setCurrentIndex(speed);
  }
};

TEST_F(BurnDialogTest, WithoutAWriterEveryJobControlIsOff) {
  // No drive at all, and a drive that answers nothing (not a writer).
  for (bool reader : {false, true}) {
    // The loop runs twice: first with no drive at all, then with a DeadDrive added, which the
    // dialog must not count as a writer.
    SCOPED_TRACE(reader);
    if (reader) AddTarget(std::make_shared<test::DeadDrive>(), "dead");
    test::ScriptedUi ui;
    BurnDialog d(nullptr);
    // The dialog reports the missing writer from its constructor, so exactly one message is
    // recorded before any click.
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Not found CD-R/RW Driver!");
    EXPECT_EQ(ui.messages[0].caption, "Information");
    EXPECT_EQ(d.drive_box()->count(), 0);
    for (QWidget* w : std::initializer_list<QWidget*>{
             d.burn_button(), d.erase_button(), d.test_write_box(), d.proof_box(), d.speed_box()})
      EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    // Even with a path typed, Burn stays off: there is no drive and no speed.
    d.name_edit()->setText(QString::fromStdString(image));
    EXPECT_FALSE(d.burn_button()->isEnabled());
    EXPECT_EQ(d.disc_label()->text(), "No CD-R/RW disc in");
    EXPECT_EQ(LabelColour(d), kRed);
    EXPECT_TRUE(d.close_button()->isEnabled());
    EXPECT_EQ(d.windowTitle(), "Burn CD!");
  }
}

TEST_F(BurnDialogTest, BurnNeedsASpeedAnImagePathAndABlankDisc) {
  // A single blank CD-R gives one virtual writer with a usable disc.
  UseDiscs({Disc("r.disc", DiscKind::kCdR, false)});
  test::ScriptedUi ui;
  BurnDialog d(nullptr);
  EXPECT_TRUE(ui.messages.empty());
  ASSERT_EQ(d.drive_box()->count(), 1);
  // Named by model and disc file, so that drives of one model differ.
  EXPECT_EQ(d.drive_box()->currentText(), "DRAVO Virtual CD-RW (r.disc)");
  EXPECT_EQ(d.disc_label()->text(), "CD-R disc in");
  EXPECT_EQ(LabelColour(d), kBlue);
  EXPECT_FALSE(d.erase_button()->isEnabled());  // a CD-R in a CD-RW writer
  EXPECT_TRUE(d.test_write_box()->isEnabled());
  EXPECT_TRUE(d.proof_box()->isEnabled());
  QStringList speeds;
  for (int i = 0; i < d.speed_box()->count(); ++i) speeds << d.speed_box()->itemText(i);
  // The virtual drive lists six speeds, fastest first. The later index choices rely on this order.
  EXPECT_EQ(speeds, QStringList({"40X", "32X", "24X", "16X", "8X", "4X"}));
  // No speed chosen at the start: a path alone does not enable the burn.
  EXPECT_EQ(d.speed_box()->currentIndex(), -1);
  EXPECT_FALSE(d.burn_button()->isEnabled());
  d.name_edit()->setText(QString::fromStdString(image));
  EXPECT_FALSE(d.burn_button()->isEnabled());
  // Index 2 is "24X". With both a path and a speed now set, Burn enables.
  d.speed_box()->setCurrentIndex(2);
  EXPECT_TRUE(d.burn_button()->isEnabled());
  d.name_edit()->clear();
  EXPECT_FALSE(d.burn_button()->isEnabled());
  EXPECT_EQ(d.speed_box()->currentIndex(), 2);  // the refresh keeps the choice

  // The chooser puts the file into the path.
  ui.paths.push_back(QString::fromStdString(image));
  // The path the chooser returns is queued in ui.paths before the click. ScriptedUi records each
  // file choice with its filter and default extension.
  d.browse_button()->click();
  ASSERT_EQ(ui.choices.size(), 1u);
  EXPECT_EQ(ui.choices[0].filter, QString::fromLatin1(ui::kImageFilter));
  EXPECT_EQ(ui.choices[0].default_extension, "*.iso");
  EXPECT_EQ(d.name_edit()->text(), QString::fromStdString(image));
  EXPECT_TRUE(d.burn_button()->isEnabled());
}

TEST_F(BurnDialogTest, DiscStatesAndWhatTheyAllow) {
  struct Case {
    DiscKind kind;
    bool written;
    bool missing;
    const char* label;
    QColor colour;
    bool burn, erase;
  };
  // A written CD-R allows nothing. A written CD-RW may be erased but not burned. A blank CD-RW
  // allows both. A disc file that does not exist reads as an empty tray.
  const Case cases[] = {
      {DiscKind::kCdR, true, false, "The disc is not blank", kRed, false, false},
      {DiscKind::kCdRw, true, false, "CD-RW disc in, but not blank", kRed, false, true},
      {DiscKind::kCdRw, false, false, "CD-RW disc in", kBlue, true, true},
      {DiscKind::kCdR, false, true, "No CD-R/RW disc in", kRed, false, false},
  };
  // The counter gives each case its own disc file, so no case meets a disc left behind by an
  // earlier one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string disc = Disc("d" + std::to_string(n++) + ".disc", c.kind, c.written);
    // The ".missing" suffix names a file that was never created, so the drive is still listed but
    // reports no disc.
    if (c.missing) disc += ".missing";
    UseDiscs({disc});
    test::ScriptedUi ui;
    BurnDialog d(nullptr);
    ASSERT_EQ(d.drive_box()->count(), 1);  // an empty tray is still a writer
    // A path and a speed are set first, so only the disc state decides whether Burn enables.
    ChooseSpeedAndImage(d);
    EXPECT_EQ(d.disc_label()->text(), c.label);
    EXPECT_EQ(LabelColour(d), c.colour);
    EXPECT_EQ(d.burn_button()->isEnabled(), c.burn);
    EXPECT_EQ(d.erase_button()->isEnabled(), c.erase);
  }
}

TEST_F(BurnDialogTest, BurnsTheImageAndReportsSuccess) {
  struct Case {
    const char* name;
    bool mode2, test_write;
  };
  // Three runs: a plain mode 1 burn, a mode 2 burn and a test write. Each run uses a fresh blank
  // CD-R named after the case.
  for (const Case& c : {Case{"mode 1", false, false}, Case{"mode 2", true, false},
                        Case{"test write", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string disc = Disc(std::string(c.name) + ".disc", DiscKind::kCdR, false);
    UseDiscs({disc});
    test::ScriptedUi ui;
    BurnDialog d(nullptr);
    // Speed index 1 is "32X".
    ChooseSpeedAndImage(d, 1);
    if (c.mode2) d.mode2_button()->click();
    if (c.test_write) d.test_write_box()->click();
    d.burn_button()->click();
    // Everything that chooses is off and Close cancels while it runs.
    EXPECT_FALSE(d.idle());
    EXPECT_EQ(d.close_button()->text(), "&Cancel");
    EXPECT_TRUE(d.close_button()->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{
             d.burn_button(), d.erase_button(), d.test_write_box(), d.proof_box(), d.name_edit(),
             d.browse_button(), d.drive_box(), d.speed_box(), d.mode1_button(), d.mode2_button()})
      EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    // The checks that follow hold only once the worker has ended.
    WaitIdle(d);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(d.windowTitle(), "Burn CD! (Success)");
    EXPECT_EQ(d.close_button()->text(), "&Close");
    // When the job ends, the progress box is hidden and the gauge's maximum is back at 100,
    // whatever it was during the burn.
    EXPECT_FALSE(d.progress_box()->isVisibleTo(&d));
    EXPECT_EQ(d.gauge()->maximum(), 100);
    EXPECT_TRUE(d.name_edit()->isEnabled());
    EXPECT_TRUE(d.drive_box()->isEnabled());
    // The disc was ejected at the end.
    EXPECT_EQ(d.disc_label()->text(), "No CD-R/RW disc in");

    VirtualDisc v;
    ASSERT_TRUE(v.Load(disc, nullptr));
    // A test write must leave the disc blank, so the track and content checks apply only to real
    // burns.
    if (c.test_write) {
      EXPECT_TRUE(v.Blank());
      continue;
    }
    ASSERT_EQ(v.tracks.size(), 1u);
    // Mode 2 burns record block type 10 on the track and mode 1 burns record 8. This is the only
    // check that tells the two modes apart.
    EXPECT_EQ(v.tracks[0].block_type, c.mode2 ? 10u : 8u);
    // A finished burn closes its session, unlike the cancelled burn below, which leaves it open.
    EXPECT_FALSE(v.last_session_open);
    // The burned track is read back into an ISO file that must equal the source byte for byte.
    ASSERT_TRUE(ExtractDisc(disc, dir / "back.iso", nullptr));
    EXPECT_EQ(test::ReadAll(dir / "back.iso"), test::ReadAll(image));
  }
}

TEST_F(BurnDialogTest, AFailedBurnShowsTheEngineTextAndTheFailureCaption) {
  // An image larger than the disc (by more than the lead-in allowance).
  const std::string big = dir / "big.iso";
  // Puts a 2 MiB file into an ISO image, far more than the capacity of 10 given to the second
  // case's disc.
  test::Run("mkdir " + test::Quote(dir / "big") + " && truncate -s 2M " +
            test::Quote(dir / "big/f") + " && genisoimage -quiet -o " + test::Quote(big) + " " +
            test::Quote(dir / "big"));
  struct Case {
    std::string image;
    uint32_t capacity;
    const char* text;
  };
  // The first case names an image that was never created. The second fits a real image against a
  // disc far too small for it.
  const Case cases[] = {
      {dir / "none.iso", VirtualDisc::kDefaultCapacity,
       "Can't find the file or file isn't CD image file!"},
      {big, 10, "No enough disk space!"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string disc = dir / ("f" + std::to_string(n++) + ".disc");
    ASSERT_TRUE(VirtualDisc::CreateBlank(disc, DiscKind::kCdR, c.capacity, nullptr));
    UseDiscs({disc});
    test::ScriptedUi ui;
    BurnDialog d(nullptr);
    d.name_edit()->setText(QString::fromStdString(c.image));
    d.speed_box()->setCurrentIndex(0);
    ASSERT_TRUE(d.burn_button()->isEnabled());
    d.burn_button()->click();
    WaitIdle(d);
    ASSERT_EQ(ui.messages.size(), 1u);
    // Only the first line of the message is compared. The message can carry more lines, as the
    // refused erase below shows with a second line.
    EXPECT_EQ(ui.messages[0].text.split('\n')[0], c.text);
    EXPECT_EQ(ui.messages[0].caption, "ERROR");
    EXPECT_EQ(d.windowTitle(), "Burn CD! (Failure)");
    EXPECT_EQ(d.close_button()->text(), "&Close");
    VirtualDisc v;
    ASSERT_TRUE(v.Load(disc, nullptr));
    // A failed burn leaves the disc blank.
    EXPECT_TRUE(v.Blank());
  }
}

TEST_F(BurnDialogTest, CancelStopsTheBurnWithinASecondAndTheWindowStaysLive) {
  const std::string big = MakeImage("big.iso", 8);  // about 4096 sectors, 128 writes
  const int sectors = static_cast<int>(std::filesystem::file_size(big) / 2048);
  const std::string disc = Disc("c.disc", DiscKind::kCdR, false);
  // Wrapping the disc in a SlowDrive keyed to kOpWrite10 keeps the burn running long enough for
  // the gauge to be watched and the cancel to land mid-write.
  auto slow = std::make_shared<test::SlowDrive>(disc, kOpWrite10, 10);
  AddTarget(slow, "slow");
  test::ScriptedUi ui;
  BurnDialog d(nullptr);
  // The dialog is shown because the later checks test real visibility, not visibility relative to
  // the dialog.
  d.show();
  ASSERT_EQ(d.drive_box()->count(), 1);
  d.name_edit()->setText(QString::fromStdString(big));
  d.speed_box()->setCurrentIndex(0);
  d.burn_button()->click();

  // The gauge and the status move while the worker writes.
  QElapsedTimer t;
  t.start();
  while (d.gauge()->value() < 40 && t.elapsed() < 20000) test::Pump(5);
  ASSERT_GE(d.gauge()->value(), 40);
  EXPECT_TRUE(d.progress_box()->isVisible());
  EXPECT_EQ(d.gauge()->maximum(), sectors);
  // The status text ends with the total, for example " / 4096" for a 4096-sector image.
  EXPECT_TRUE(d.status_label()->text().endsWith(QStringLiteral(" / %1").arg(sectors)))
      << d.status_label()->text().toStdString();
  // The close box and Esc do not end a running job.
  d.close();
  // Neither the window's close request nor Esc may end the job. The dialog must stay visible and
  // busy after both.
  QTest::keyClick(&d, Qt::Key_Escape);
  test::Pump(20);
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(d.idle());

  // Restarted so that the one-second bound measures only the cancel.
  t.restart();
  d.close_button()->click();
  // Cancel turns the button off until the worker stops, so it cannot be pressed again mid-stop.
  EXPECT_FALSE(d.close_button()->isEnabled());
  WaitIdle(d);
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(d.windowTitle(), "Burn CD! (Cancel)");
  EXPECT_TRUE(d.close_button()->isEnabled());
  EXPECT_EQ(d.close_button()->text(), "&Close");
  // No close after a cancel: the session stays open.
  VirtualDisc v;
  ASSERT_TRUE(v.Load(disc, nullptr));
  // A cancel leaves the session open: no close-track-or-session command was ever sent to the
  // drive.
  EXPECT_TRUE(v.last_session_open);
  EXPECT_EQ(slow->Count(kOpCloseTrackSession), 0);
  // Idle again, Close closes.
  d.close_button()->click();
  EXPECT_FALSE(d.isVisible());
}

TEST_F(BurnDialogTest, ADialogDestroyedDuringABurnStopsItsWorkerFirst) {
  const std::string big = MakeImage("big.iso", 8);
  const std::string disc = Disc("c.disc", DiscKind::kCdR, false);
  auto slow = std::make_shared<test::SlowDrive>(disc, kOpWrite10, 10);
  AddTarget(slow, "slow");
  test::ScriptedUi ui;
  // Held by unique_ptr so the dialog can be destroyed at a chosen moment mid-burn.
  auto d = std::make_unique<BurnDialog>(nullptr);
  d->name_edit()->setText(QString::fromStdString(big));
  d->speed_box()->setCurrentIndex(0);
  d->burn_button()->click();
  QElapsedTimer t;
  t.start();
  while (slow->Count(kOpWrite10) < 3 && t.elapsed() < 20000) test::Pump(5);
  ASSERT_GE(slow->Count(kOpWrite10), 3);
  t.restart();
  // Destroying the dialog must stop the worker within a second.
  d.reset();
  EXPECT_LT(t.elapsed(), 1000);
  const int writes = slow->Count(kOpWrite10);
  // After the dialog is gone, the event loop is pumped a while longer. The write count must not
  // grow.
  test::Pump(50);
  EXPECT_EQ(slow->Count(kOpWrite10), writes);   // nothing runs on
  // Exactly one start/stop unit command was sent, and that command is the eject.
  EXPECT_EQ(slow->Count(kOpStartStopUnit), 1);  // the disc was ejected
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(BurnDialogTest, EraseBlanksACdRwWithTheTimerMovingTheGauge) {
  const std::string disc = Disc("rw.disc", DiscKind::kCdRw, true);
  // Here the slowness sits on kOpBlank, so the erase lasts long enough for its timer to move the
  // gauge.
  auto slow = std::make_shared<test::SlowDrive>(disc, kOpBlank, 1800);
  AddTarget(slow, "slow");
  test::ScriptedUi ui;
  BurnDialog d(nullptr);
  d.show();
  ASSERT_TRUE(d.erase_button()->isEnabled());
  d.erase_button()->click();
  EXPECT_FALSE(d.idle());
  // The status text and the window title change at the click, before the worker has done anything.
  EXPECT_EQ(d.status_label()->text(), "Erasing now ...");
  EXPECT_EQ(d.windowTitle(), "Burn CD! (Erasing ...)");
  EXPECT_TRUE(d.progress_box()->isVisible());
  EXPECT_FALSE(d.close_button()->isEnabled());  // an erase cannot be cancelled
  EXPECT_FALSE(d.drive_box()->isEnabled());
  QElapsedTimer t;
  t.start();
  while (!d.idle() && d.gauge()->value() < 2 && t.elapsed() < 5000) test::Pump(5);
  EXPECT_GE(d.gauge()->value(), 2);
  WaitIdle(d);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(d.windowTitle(), "Burn CD!");
  EXPECT_TRUE(d.close_button()->isEnabled());
  EXPECT_FALSE(d.progress_box()->isVisible());
  // Unlike after a burn, the title carries no result and the gauge is back at 0 after a successful
  // erase.
  EXPECT_EQ(d.gauge()->value(), 0);
  EXPECT_EQ(d.disc_label()->text(), "CD-RW disc in");
  VirtualDisc v;
  ASSERT_TRUE(v.Load(disc, nullptr));
  EXPECT_TRUE(v.Blank());
}

TEST_F(BurnDialogTest, ARefusedEraseShowsTheDrivesReason) {
  const std::string disc = Disc("rw.disc", DiscKind::kCdRw, true);
  // RefusingDrive fails kOpBlank with the value 0x037300, which the message shows split into three
  // parts as 03/73/00.
  AddTarget(std::make_shared<test::RefusingDrive>(disc, kOpBlank, 0x037300), "refusing");
  test::ScriptedUi ui;
  BurnDialog d(nullptr);
  d.show();
  ASSERT_TRUE(d.erase_button()->isEnabled());
  d.erase_button()->click();
  WaitIdle(d);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "ERROR");
  const QStringList lines = ui.messages[0].text.split('\n');
  // The error text has exactly two lines. The second names the operation and the drive's reason.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1], "Erasing the disc: MEDIUM ERROR, CD CONTROL ERROR (03/73/00)");
  // A failed erase leaves the plain title, whereas a failed burn appends "(Failure)".
  EXPECT_EQ(d.windowTitle(), "Burn CD!");
  EXPECT_TRUE(d.close_button()->isEnabled());
  VirtualDisc v;
  ASSERT_TRUE(v.Load(disc, nullptr));
  EXPECT_FALSE(v.Blank());
}

TEST_F(BurnDialogTest, TheSpeedChoiceFollowsTheDriveSwitch) {
  // Two writers: six speeds, and two (the drive announces two descriptors).
  const std::string a = Disc("a.disc", DiscKind::kCdR, false);
  const std::string b = Disc("b.disc", DiscKind::kCdR, false);
  AddTarget(OpenVirtualDrive(a), "six");
  AddTarget(std::make_shared<test::FewSpeedsDrive>(b, 2), "two");
  test::ScriptedUi ui;
  BurnDialog d(nullptr);
  ASSERT_EQ(d.drive_box()->count(), 2);
  // Index 4 is "8X" on the six-speed drive.
  d.speed_box()->setCurrentIndex(4);  // 8X
  d.drive_box()->setCurrentIndex(1);
  EXPECT_EQ(d.speed_box()->count(), 2);
  // The two-speed drive has no index 4, so the choice falls back to the last entry, index 1.
  EXPECT_EQ(d.speed_box()->currentIndex(), 1);  // past the end: the last
  EXPECT_EQ(d.speed_box()->currentText(), "32X");
  d.drive_box()->setCurrentIndex(0);
  EXPECT_EQ(d.speed_box()->count(), 6);
  // Switching back keeps index 1. The earlier choice of 4 is not restored.
  EXPECT_EQ(d.speed_box()->currentIndex(), 1);
}

TEST_F(BurnDialogTest, TheWindowsDiscCommandsOpenTheDialogs) {
  std::string error;
  // The pressed disc carries the sample image as a data track, so the make-from-CD copy can be
  // compared with it.
  ASSERT_TRUE(VirtualDisc::Press(dir / "p.disc", {{PressItem::kData, image, 0}}, &error)) << error;
  UseDiscs({dir / "p.disc"});
  test::ScriptedUi ui;
  ui::MainWindow w;
  w.Start({});
  // Tools menu: the two disc commands first, then a separator.
  QMenu* tools = nullptr;
  for (QAction* top : w.menuBar()->actions())
    if (top->text() == "&Tools") tools = top->menu();
  ASSERT_NE(tools, nullptr);
  const QList<QAction*> items = tools->actions();
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items[0], w.action("makefromcd"));
  EXPECT_EQ(items[1], w.action("burn"));
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(w.action("makefromcd")->statusTip(), "Make CD image file from CDROM.");
  // Main toolbar: Properties, a separator, Burn, Make image from CD, floppy.
  const QList<QAction*> bar = w.findChild<QToolBar*>("ISOToolBar")->actions();
  // The toolbar checks are made relative to the Properties action, so items placed before it do
  // not matter.
  const qsizetype at = bar.indexOf(w.action("properties"));
  ASSERT_GE(at, 0);
  ASSERT_GT(bar.size(), at + 4);
  EXPECT_TRUE(bar[at + 1]->isSeparator());
  EXPECT_EQ(bar[at + 2], w.action("burn"));
  EXPECT_EQ(bar[at + 3], w.action("makefromcd"));
  EXPECT_EQ(bar[at + 4], w.action("floppy"));

  bool burn_shown = false;
  // WhenModal handles the next BurnDialog shown modally. Clicking Close from inside the handler
  // lets trigger() return.
  test::WhenModal<BurnDialog>([&burn_shown](BurnDialog* d) {
    burn_shown = d->drive_box()->count() == 1;
    d->close_button()->click();
  });
  w.action("burn")->trigger();
  EXPECT_TRUE(burn_shown);

  // The image made is written, not opened.
  const std::string copy = dir / "copy.iso";
  // The output path is typed into the dialog and OK starts the copy from the pressed disc.
  test::WhenModal<ui::MakeFromCdDialog>([&copy](ui::MakeFromCdDialog* d) {
    d->name_edit()->setText(QString::fromStdString(copy));
    d->ok_button()->click();
  });
  w.action("makefromcd")->trigger();
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(test::ReadAll(copy), test::ReadAll(image));
  // The copy is only written: the main window opens no image.
  EXPECT_TRUE(w.image().image_path.empty());
}

TEST(BurnerStart, OnlyTheBurnDialogRunsAndTheRecentListStays) {
  // The device layer is reset with no device nodes and the virtual-drive variable removed, so no
  // writer of any kind exists.
  cdcSetDeviceNodes({});
  cdcInitialize();
  unsetenv("DRAVO_VIRTUAL_DRIVES");
  const QStringList recent = {"/nowhere/a.iso", "/nowhere/b.iso"};
  // The start word is accepted in any letter case.
  for (const char* word : {"/cdburner", "/CDBURNER", "/CdBurner"}) {
    SCOPED_TRACE(word);
    // The recent list is seeded inside a scope, so that QSettings object is gone before the window
    // reads the settings.
    test::ClearSettings();
    {
      QSettings s(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
      s.setValue(QStringLiteral("Reopen/0"), recent[0]);
      s.setValue(QStringLiteral("Reopen/1"), recent[1]);
    }
    test::ScriptedUi ui;
    bool shown = false;
    {
      ui::MainWindow w;
      test::WhenModal<BurnDialog>([&shown](BurnDialog* d) {
        shown = true;
        d->close_button()->click();
      });
      // The image path passed after the word is not opened: the window stays on a new image.
      w.Start({QString::fromLatin1(word), "x.iso"});
      EXPECT_TRUE(shown);
      EXPECT_TRUE(w.image().image_path.empty());
      EXPECT_EQ(w.windowTitle(), "Dravo ISO Maker - New image file");
      EXPECT_EQ(w.recent(), recent);
      // Only the burn dialog's own word about the missing writer.
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, "Not found CD-R/RW Driver!");
    }
    // Read after the window is destroyed: the two entries survive unchanged and no third one was
    // added.
    QSettings s(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
    EXPECT_EQ(s.value(QStringLiteral("Reopen/0")).toString(), recent[0]);
    EXPECT_EQ(s.value(QStringLiteral("Reopen/1")).toString(), recent[1]);
    EXPECT_FALSE(s.contains(QStringLiteral("Reopen/2")));
  }
  // Pairs with the cdcInitialize call above.
  cdcShutdown();
}

}  // namespace
}  // namespace dravo
