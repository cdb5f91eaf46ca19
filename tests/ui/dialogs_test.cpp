#include <gtest/gtest.h>

#include <stdlib.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/errors.h"
#include "base/job.h"
#include "engine/control.h"
#include "engine/volume_properties.h"
#include "support/fixtures.h"
#include "support/mini_iso.h"
#include "tests/ui/ui_test_support.h"
#include "tree/directory.h"
#include "ui/convert_dialogs.h"
#include "ui/extract_dialogs.h"
#include "ui/folder_tree_model.h"
#include "ui/job_dialog.h"
#include "ui/main_window.h"
#include "ui/properties_dialog.h"

namespace dravo {
namespace {

using test::Quote;

// An ISOLINUX hybrid with an EFI entry: the dialog names what boots it and
// what its system area holds.
TEST(DesktopMessages, IconsAndButtonsFollowTheBoxKind) {
  // The program's own message boxes (no scripted answers installed).
  struct Case {
    const char* caption;
    ui::Buttons buttons;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons offered;
    int answer;
  } cases[] = {
      {"Information", ui::kButtonsOk, QMessageBox::Information, QMessageBox::Ok, ui::kAnswerOk},
      {"ERROR", ui::kButtonsOk, QMessageBox::Warning, QMessageBox::Ok, ui::kAnswerOk},
      {"Confirm Delete", ui::kButtonsYesNo, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, ui::kAnswerYes},
      {"Query", ui::kButtonsYesNoCancel, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, ui::kAnswerYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons offered;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
      icon = box->icon();
      offered = box->standardButtons();
      box->button(c.buttons == ui::kButtonsOk ? QMessageBox::Ok : QMessageBox::Yes)->click();
    });
    EXPECT_EQ(ui::Ui().Message(nullptr, "text", QString::fromLatin1(c.caption), c.buttons),
              c.answer);
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(PropertiesDialog, NamesAKeptBootSetUp) {
  ASSERT_TRUE(test::HaveTool("xorriso"));
  test::TempDir dir;
  test::Run("mkdir -p " + Quote(dir / "src/isolinux"));
  test::Run("cp /usr/lib/ISOLINUX/isolinux.bin " + Quote(dir / "src/isolinux/"));
  test::WriteAll(dir / "src/efi.img", test::Bytes(65536, 0));
  ASSERT_EQ(test::Run("xorriso -as mkisofs -quiet -o " + Quote(dir / "h.iso") +
                      " -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 "
                      "-boot-info-table -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin "
                      "-eltorito-alt-boot -e efi.img -no-emul-boot -isohybrid-gpt-basdat " +
                      Quote(dir / "src") + " 2>/dev/null"),
            0);
  DravoISOControl image;
  ASSERT_EQ(image.OpenImage(dir / "h.iso"), 0);
  ui::PropertiesDialog d(nullptr, &image);
  QStringList texts;
  for (const QLabel* label : d.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("BIOS + UEFI (CD and disk)")) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains("MBR + GPT + isohybrid")) << texts.join("|").toStdString();
}

// The UDF box is what a save as a new file writes: checked for an image
// that has UDF, unchecked for a new image; checked, a new image gets a UDF
// bridge, unchecked, an image with UDF is saved without it.
TEST(PropertiesDialog, UdfBoxWritesUdf) {
  if (!test::HaveTool("udfinfo")) GTEST_SKIP() << "no udfinfo";
  test::TempDir dir;
  auto udf_revision = [](const std::string& image) {
    return test::Capture("udfinfo " + test::Quote(image) + " 2>/dev/null | sed -n 's/^udfrev=//p'");
  };
  DravoISOControl fresh;
  fresh.NewImage();
  {
    ui::PropertiesDialog d(nullptr, &fresh);
    EXPECT_FALSE(d.udf_box()->isChecked());
    d.udf_box()->setChecked(true);
    d.Apply();
  }
  ASSERT_EQ(fresh.SaveImageAs(dir / "new.iso", nullptr, nullptr), 0);
  EXPECT_EQ(udf_revision(dir / "new.iso"), "1.02\n");

  DravoISOControl with_udf;
  ASSERT_EQ(with_udf.OpenImage(dir / "new.iso"), 0);
  ASSERT_TRUE(with_udf.udf_found);
  {
    ui::PropertiesDialog d(nullptr, &with_udf);
    EXPECT_TRUE(d.udf_box()->isChecked());
    d.udf_box()->setChecked(false);
    d.Apply();
  }
  EXPECT_TRUE(with_udf.modified);
  ASSERT_EQ(with_udf.SaveImageAs(dir / "without.iso", nullptr, nullptr), 0);
  EXPECT_EQ(udf_revision(dir / "without.iso"), "");
  ProcessVolumeSettings().udf_option = false;
}

TEST(PropertiesDialog, ShowsWhetherTheImageHasRockRidge) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);  // genisoimage -J -R
  DravoISOControl image;
  ASSERT_EQ(image.OpenImage(iso), 0);
  ui::PropertiesDialog with(nullptr, &image);
  EXPECT_TRUE(with.rock_box()->isChecked());
  EXPECT_TRUE(with.rock_label()->text().contains("RRIP 1.10"))
      << with.rock_label()->text().toStdString();
  // The box is what saves write: on for a new image, off for one without
  // Rock Ridge until checked.
  DravoISOControl fresh;
  fresh.NewImage();
  ui::PropertiesDialog new_image(nullptr, &fresh);
  EXPECT_TRUE(new_image.rock_box()->isChecked());
  EXPECT_TRUE(new_image.rock_box()->isEnabled());
  EXPECT_TRUE(new_image.rock_label()->text().contains("None"))
      << new_image.rock_label()->text().toStdString();
  const std::string plain = dir / "plain.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + test::Quote(plain) + " " +
                      test::Quote(dir / "sample-src")),
            0);
  DravoISOControl without_rock;
  ASSERT_EQ(without_rock.OpenImage(plain), 0);
  ui::PropertiesDialog without(nullptr, &without_rock);
  EXPECT_FALSE(without.rock_box()->isChecked());
  without.rock_box()->setChecked(true);
  without.Apply();
  EXPECT_TRUE(without_rock.write_rock_ridge);
  EXPECT_TRUE(without_rock.modified);
  with.rock_box()->setChecked(false);
  with.Apply();
  EXPECT_FALSE(image.write_rock_ridge);
}

TEST(PropertiesDialog, RulesOfTheControls) {
  ProcessVolumeSettings() = VolumeSettings{};
  DravoISOControl image;
  image.NewImage();
  image.pvd_checksum = 305419896;
  ui::PropertiesDialog d(nullptr, &image);
  EXPECT_TRUE(d.pvd_keep_radio()->text().endsWith(".SN: 305419896"))
      << d.pvd_keep_radio()->text().toStdString();
  // A new image's copyright field shows empty (trailing blanks trimmed).
  EXPECT_EQ(d.edit(6)->text(), "");
  // Typing stops at the field's limit.
  d.edit(2)->clear();
  QTest::keyClicks(d.edit(2), QString(70, 'v'));
  EXPECT_EQ(d.edit(2)->text(), QString(64, 'v'));
  d.edit(2)->clear();
  // Serial radios and values start disabled and follow their check box.
  EXPECT_FALSE(d.pvd_keep_radio()->isEnabled());
  d.pvd_serial_box()->click();
  EXPECT_TRUE(d.pvd_keep_radio()->isEnabled());
  EXPECT_FALSE(d.pvd_value()->isEnabled());
  d.pvd_number_radio()->click();
  EXPECT_TRUE(d.pvd_value()->isEnabled());
  d.pvd_value()->setValue(1);

  // With the same-text box, an ISO publisher becomes the Joliet one.
  ASSERT_TRUE(d.joliet_box()->isChecked());
  ASSERT_TRUE(d.same_box()->isChecked());
  d.edit(3)->setText("ACME PUBLISHING");
  d.mode_box()->setCurrentIndex(1);
  EXPECT_FALSE(d.edit(3)->isEnabled());  // Joliet texts follow the ISO ones
  d.same_box()->click();
  EXPECT_TRUE(d.edit(3)->isEnabled());
  d.same_box()->click();
  d.mode_box()->setCurrentIndex(0);
  d.Apply();
  EXPECT_EQ(image.VolumeTextString(true, 3), "ACME PUBLISHING");
  EXPECT_EQ(image.VolumeTextString(false, 3), "ACME PUBLISHING");
  EXPECT_TRUE(ProcessVolumeSettings().correct_pvd_serial);
  EXPECT_FALSE(ProcessVolumeSettings().keep_pvd_serial);
  EXPECT_EQ(ProcessVolumeSettings().pvd_serial_value, 1u);

  // Unchecking Joliet switches to ISO9660 and greys the Joliet controls.
  ui::PropertiesDialog d2(nullptr, &image);
  d2.mode_box()->setCurrentIndex(1);
  d2.joliet_box()->click();
  EXPECT_EQ(d2.mode_box()->currentIndex(), 0);
  EXPECT_FALSE(d2.mode_box()->isEnabled());
  EXPECT_FALSE(d2.same_box()->isEnabled());
  EXPECT_FALSE(d2.svd_serial_box()->isEnabled());
  EXPECT_FALSE(d2.svd_value()->isEnabled());
  d2.level1_radio()->click();
  d2.Apply();
  EXPECT_EQ(image.joliet_output, 0u);
  EXPECT_EQ(image.long_iso_names, 0u);
  ProcessVolumeSettings() = VolumeSettings{};
}

TEST(ExtractDestination, StartsWithoutAFolderAndShowsTheChosenOne) {
  test::TempDir dir;
  const std::string many = dir / "many";
  test::Run("mkdir -p " + Quote(many) + " && cd " + Quote(many) +
            " && for i in $(seq 100 299); do mkdir d$i; done");
  ui::ExtractDestinationDialog d(nullptr, false);
  d.show();
  EXPECT_FALSE(d.ok_button()->isEnabled());
  EXPECT_FALSE(d.selected_radio()->isEnabled());
  EXPECT_TRUE(d.all_radio()->isChecked());
  auto* model = static_cast<QFileSystemModel*>(d.folders()->model());
  EXPECT_TRUE(d.folders()->isExpanded(model->index(QDir::rootPath())));
  // A folder far down a long list: chosen, its parents open, in view.
  const QString chosen = QString::fromStdString(many + "/d250");
  d.SelectFolder(chosen);
  for (int i = 0; i < 100 && !model->index(chosen).isValid(); ++i) test::Pump(20);
  d.SelectFolder(chosen);
  // The model goes on loading and sorting the other folders for a while
  // (longer on a busy machine); the dialog scrolls back to the chosen one
  // after each change until the user scrolls.
  auto in_view = [&] {
    const QModelIndex current = d.folders()->currentIndex();
    return d.folders()->viewport()->rect().contains(d.folders()->visualRect(current));
  };
  test::Pump(300);
  for (int i = 0; i < 250 && !in_view(); ++i) test::Pump(20);
  EXPECT_TRUE(d.ok_button()->isEnabled());
  EXPECT_EQ(model->filePath(d.folders()->currentIndex()), chosen);
  EXPECT_TRUE(in_view());
}

class WindowDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tree = dir / "tree";
    test::Run("mkdir -p " + Quote(tree + "/docs"));
    test::WriteText(tree + "/a.txt", "from the image\n");
    test::WriteText(tree + "/docs/b.txt", "b\n");
    iso = dir / "x.iso";
    ASSERT_EQ(test::Run("genisoimage -quiet -J -r -o " + Quote(iso) + " " + Quote(tree)), 0);
    test::ClearSettings();
    window = std::make_unique<ui::MainWindow>();
    window->show();
    window->Start({QString::fromStdString(iso)});
  }
  void TearDown() override {
    window->image().SetModified(false);
    window.reset();
  }
  // Answers the destination dialog: folder, all files, overwrite.
  void AnswerExtract(const std::string& dest, bool all, bool overwrite) {
    test::WhenModal<ui::ExtractDestinationDialog>([dest, all, overwrite](auto* d) {
      d->SelectFolder(QString::fromStdString(dest));
      (all ? d->all_radio() : d->selected_radio())->setChecked(true);
      d->overwrite_box()->setChecked(overwrite);
      d->ok_button()->click();
    });
  }
  test::TempDir dir;
  test::ScriptedUi ui;
  std::string iso;
  std::unique_ptr<ui::MainWindow> window;
};

// Any job shown in a dialog: a range beyond an int scaled to the gauge, the
// status in the label, an entry error shown as it comes, and closing the
// dialog cancelling the job through its cancel button.
TEST(JobDialogAttach, GaugeLabelErrorsAndCancel) {
  test::ScriptedUi ui;
  ui::JobDialog dialog(nullptr);
  auto* gauge = new QProgressBar(&dialog);
  auto* label = new QLabel(&dialog);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  Job job;
  dialog.AttachJob(job, gauge, label, cancel, ui::JobDialog::EntryErrors::kShowEach);
  bool cancel_seen = false;
  int gauge_max = 0, gauge_value = 0;
  QString status;
  dialog.StartWorker(
      [&] {
        job.SetRange(0, uint64_t{1} << 33);
        job.SetStatus("BIG.DAT");
        job.SetPosition(uint64_t{1} << 32);
        job.AddEntryError("/BIG.DAT", kCantLoadFile, "reason", "/local/big.dat: gone");
        for (int i = 0; i < 10000 && !job.cancelled(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel_seen = job.cancelled();
      },
      [&] {
        gauge_max = gauge->maximum();
        gauge_value = gauge->value();
        status = label->text();
        dialog.accept();
      });
  test::WhenModal<ui::JobDialog>([](auto* d) { d->close(); });
  dialog.exec();
  EXPECT_TRUE(cancel_seen);
  EXPECT_GT(gauge_max, 0);
  EXPECT_EQ(gauge_value * 2, gauge_max);
  EXPECT_EQ(status, "BIG.DAT");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            QString::fromStdString(ErrorText(kCantLoadFile)) + "\n/local/big.dat: gone");
}

// A job of many small steps (a drag of thousands of files) never waits for
// the window: the worker runs to its end while the user-interface thread is
// busy elsewhere, and the dialog then shows the last range, position and
// status.
TEST(JobDialogAttach, TheWorkerNeverWaitsForTheWindow) {
  ui::JobDialog dialog(nullptr);
  auto* gauge = new QProgressBar(&dialog);
  auto* label = new QLabel(&dialog);
  Job job;
  dialog.AttachJob(job, gauge, label, nullptr);
  std::atomic<bool> done{false};
  dialog.StartWorker(
      [&] {
        for (int i = 0; i < 20000; ++i) {
          job.SetStatus("file_" + std::to_string(i));
          job.SetRange(0, 100 + i);
          job.SetPosition(50 + i);
        }
        done = true;
      },
      [&] { dialog.accept(); });
  // No event loop runs here until the worker is through.
  for (int i = 0; i < 1000 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done);
  dialog.exec();
  EXPECT_EQ(label->text(), "file_19999");
  EXPECT_EQ(gauge->maximum(), 100 + 19999);
  EXPECT_EQ(gauge->value(), 50 + 19999);
}

TEST_F(WindowDialogs, ExtractionWithAndWithoutOverwrite) {
  const std::string out = dir / "out";
  test::Run("mkdir -p " + Quote(out));
  test::WriteText(out + "/a.txt", "already here\n");
  // Nothing selected in the list: "All files" is the only choice.
  bool checked = false;
  test::WhenModal<ui::ExtractDestinationDialog>([&](auto* d) {
    checked = !d->selected_radio()->isEnabled() && d->all_radio()->isChecked() &&
              d->open_folder_box()->isChecked() && !d->overwrite_box()->isChecked();
    d->SelectFolder(QString::fromStdString(out));
    d->ok_button()->click();
  });
  window->ExtractFromListCommand();
  EXPECT_TRUE(checked);
  EXPECT_EQ(test::ReadAll(out + "/a.txt").size(), 13u);  // kept
  EXPECT_EQ(test::ReadAll(out + "/docs/b.txt").size(), 2u);
  EXPECT_EQ(ui.opened, QStringList{QString::fromStdString(out)});
  EXPECT_TRUE(ui.messages.empty());
  AnswerExtract(out, true, true);
  window->ExtractFromListCommand();
  EXPECT_EQ(test::ReadAll(out + "/a.txt").size(), 15u);  // overwritten

  // The tree's command extracts the selected directory as a folder.
  window->tree()->setCurrentIndex(
      window->folder_model()->index(0, 0, window->folder_model()->index(0, 0)));
  const std::string out2 = dir / "out2";
  test::Run("mkdir -p " + Quote(out2));
  test::WhenModal<ui::ExtractDestinationDialog>([&](auto* d) {
    checked = d->selected_radio()->isChecked();
    d->SelectFolder(QString::fromStdString(out2));
    d->ok_button()->click();
  });
  window->ExtractFromTreeCommand();
  EXPECT_TRUE(checked);
  EXPECT_EQ(test::ReadAll(out2 + "/docs/b.txt").size(), 2u);
}

TEST_F(WindowDialogs, ExtractionCancel) {
  // A file of the image large enough to be caught in the middle.
  test::Run("mkdir -p " + Quote(dir / "bigtree") + " && head -c 268435456 /dev/zero > " +
            Quote(dir / "bigtree/big.dat"));
  ASSERT_EQ(
      test::Run("genisoimage -quiet -o " + Quote(dir / "big.iso") + " " + Quote(dir / "bigtree")),
      0);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(dir / "big.iso"), false));
  const std::string out = dir / "cancelled";
  test::Run("mkdir -p " + Quote(out));
  // The worker waits at its start until the cancel was clicked, so the
  // cancel cannot come after a fast disk has finished the copy.
  std::promise<void> clicked;
  std::shared_future<void> clicked_future = clicked.get_future().share();
  ui::JobDialog::SetWorkerStartHook([clicked_future] { clicked_future.wait(); });
  test::WhenModal<ui::ExtractDestinationDialog>([&](auto* d) {
    d->SelectFolder(QString::fromStdString(out));
    d->all_radio()->setChecked(true);
    test::WhenModal<ui::ExtractProgressDialog>([&](auto* p) {
      p->cancel_button()->click();
      clicked.set_value();
    });
    d->ok_button()->click();
  });
  window->ExtractFromListCommand();
  ui::JobDialog::SetWorkerStartHook(nullptr);
  EXPECT_TRUE(ui.messages.empty());  // no message after a cancel
  EXPECT_EQ(ui.opened.size(), 1);    // the folder still opens
  // Stopped before the end (or before the file was begun).
  const std::string partial = out + "/BIG.DAT";
  EXPECT_TRUE(!std::filesystem::exists(partial) ||
              std::filesystem::file_size(partial) < 268435456u);
}

TEST_F(WindowDialogs, ConversionAndItsCancel) {
  const std::string bin = dir / "x.bin";
  test::WhenModal<ui::ConverterDialog>([&](auto* d) {
    EXPECT_EQ(d->windowTitle(), "ISO to BIN Convertor");
    EXPECT_FALSE(d->convert_button()->isEnabled());
    d->source_edit()->setText(QString::fromStdString(iso));
    d->output_edit()->setEditText(QString::fromStdString(bin));
    EXPECT_TRUE(d->convert_button()->isEnabled());
    d->convert_button()->click();
  });
  window->ConvertCommand(ui::kIsoToBin);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(test::ReadAll(bin).size(), test::ReadAll(iso).size() / 2048 * 2352);
  EXPECT_EQ(test::ReadAll(dir / "x.cue").empty(), false);

  // A failure shows the engine's text.
  test::WriteText(dir / "bad.iso", "short");
  test::WhenModal<ui::ConverterDialog>([&](auto* d) {
    d->source_edit()->setText(QString::fromStdString(dir / "bad.iso"));
    d->output_edit()->setEditText(QString::fromStdString(dir / "bad.bin"));
    d->convert_button()->click();
  });
  window->ConvertCommand(ui::kIsoToBin);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "The ISO file size must be large 32K");

  // Cancel: no message, no BIN, no CUE sheet.
  test::Run("mkdir -p " + Quote(dir / "bigtree") + " && head -c 268435456 /dev/zero > " +
            Quote(dir / "bigtree/z"));
  ASSERT_EQ(
      test::Run("genisoimage -quiet -o " + Quote(dir / "big.iso") + " " + Quote(dir / "bigtree")),
      0);
  test::WhenModal<ui::ConverterDialog>([&](auto* d) {
    d->source_edit()->setText(QString::fromStdString(dir / "big.iso"));
    d->output_edit()->setEditText(QString::fromStdString(dir / "big.bin"));
    test::WhenModal<ui::ConvertProgressDialog>([](auto* p) { p->cancel_button()->click(); });
    d->convert_button()->click();
  });
  window->ConvertCommand(ui::kIsoToBin);
  EXPECT_EQ(ui.messages.size(), 1u);  // nothing new
  EXPECT_FALSE(std::filesystem::exists(dir / "big.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "big.cue"));
}

TEST_F(WindowDialogs, PropertiesRenameTheRoot) {
  test::WhenModal<ui::PropertiesDialog>([](ui::PropertiesDialog* d) {
    d->edit(0)->setText("MYDISC");
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  window->PropertiesCommand();
  EXPECT_EQ(window->folder_model()->index(0, 0).data().toString(), "MYDISC");
  EXPECT_EQ(window->image().volume_label, "MYDISC");
  EXPECT_EQ(window->image().root->name(), "MYDISC");
  test::Pump(600);
  EXPECT_TRUE(window->windowTitle().endsWith("*"));
  // Saved, the volume carries the label in both descriptors.
  ui.paths.push_back(QString::fromStdString(dir / "labelled.iso"));
  window->SaveAsCommand();
  const std::string info = test::Capture("isoinfo -d -i " + Quote(dir / "labelled.iso"));
  EXPECT_NE(info.find("Volume id: MYDISC"), std::string::npos) << info;
}

TEST_F(WindowDialogs, PropertiesKeepLoadedTextsWhole) {
  // Made elsewhere: a 32-character label, a 128-character application
  // and a publisher in Latin-1, which is no UTF-8.
  const std::string foreign = dir / "foreign.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -input-charset iso8859-1 -J -r -V "
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 -A " +
                      std::string(128, 'A') + " -publisher " + Quote("Caf\xe9 Verlag") + " -o " +
                      Quote(foreign) + " " + Quote(dir / "tree")),
            0);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(foreign), true));
  DravoISOControl& image = window->image();
  const VolumeText primary = image.primary_text, joliet = image.joliet_text;
  const std::string label = image.volume_label;

  // OK without an edit: every byte stays, nothing is renamed or modified.
  // A loaded text longer than its limit is shown whole and cannot grow.
  test::WhenModal<ui::PropertiesDialog>([](ui::PropertiesDialog* d) {
    EXPECT_EQ(d->edit(0)->text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    EXPECT_EQ(d->edit(5)->text(), QString(128, 'A'));
    // Each text shows its start, however long.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d->edit(i)->cursorPosition(), 0) << i;
    d->edit(0)->end(false);
    QTest::keyClicks(d->edit(0), "XY");
    EXPECT_EQ(d->edit(0)->text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  window->PropertiesCommand();
  EXPECT_TRUE(image.primary_text == primary);
  EXPECT_TRUE(image.joliet_text == joliet);
  EXPECT_EQ(image.volume_label, label);
  EXPECT_EQ(image.root->name(), label);
  EXPECT_EQ(window->folder_model()->index(0, 0).data().toString(),
            QString::fromStdString(label).trimmed());
  EXPECT_FALSE(image.modified);

  // One field edited: only that one is written back.
  test::WhenModal<ui::PropertiesDialog>([](ui::PropertiesDialog* d) {
    d->edit(4)->setText("PREPARER");
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  window->PropertiesCommand();
  EXPECT_TRUE(image.modified);
  EXPECT_EQ(image.VolumeTextString(false, 4), "PREPARER");
  EXPECT_EQ(image.root->name(), label);
  for (size_t i = 0; i < primary.size(); ++i) {
    const bool preparer = i >= 328 && i < 328 + 128;
    if (!preparer) {
      EXPECT_EQ(image.primary_text[i], primary[i]) << "byte " << i;
    }
  }
  ui.paths.push_back(QString::fromStdString(dir / "kept.iso"));
  window->SaveAsCommand();
  const test::Bytes saved = test::ReadAll(dir / "kept.iso");
  ASSERT_GE(saved.size(), 34816u);
  const std::string pvd(saved.begin() + 32768, saved.begin() + 34816);
  EXPECT_EQ(pvd.substr(318, 12), "Caf\xe9 Verlag ");
  EXPECT_EQ(pvd.substr(574, 128), std::string(128, 'A'));
}

TEST_F(WindowDialogs, SaveFailureAndClosing) {
  window->NewFolderCommand();
  // A folder that does not exist: the engine's message with the path and
  // the system's reason on a second line; the image stays.
  ui.paths.push_back(QString::fromStdString(dir / "missing/out.iso"));
  window->SaveAsCommand();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "ERROR");
  EXPECT_EQ(ui.messages[0].text,
            QString::fromStdString("Can't write CD image file!\n" +
                                   dir / "missing/out.iso: No such file or directory"));
  EXPECT_TRUE(window->image().modified);
  // Closing asks; Cancel keeps the window, No lets it close.
  ui.answers = {ui::kAnswerCancel};
  EXPECT_FALSE(window->close());
  EXPECT_EQ(ui.messages.back().caption, "Query");
  ui.answers = {ui::kAnswerNo};
  EXPECT_TRUE(window->close());
}

// What the engine refuses or leaves out reaches the user: an image held by
// the window is locked against other writers, an extraction lists what it
// refused and extracts the rest, a conversion onto its own source is refused
// in its dialog, and a tree the loader had to cut is shown and saved only
// when the user agrees.
TEST_F(WindowDialogs, SafetyReports) {
  DravoISOControl other;
  EXPECT_EQ(other.OpenImage(iso, ImageLock::kExclusive), kImageInUse);
  EXPECT_EQ(other.OpenImage(iso, ImageLock::kShared), 0);
  other.CloseImage();

  // A folder where a file should go: that file is listed, the rest comes out.
  const std::string out = dir / "out";
  test::Run("mkdir -p " + Quote(out + "/a.txt"));
  AnswerExtract(out, true, true);
  window->ExtractFromListCommand();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "ERROR");
  EXPECT_TRUE(ui.messages[0].text.startsWith("These entries were not extracted:\n/a.txt: "))
      << ui.messages[0].text.toStdString();
  EXPECT_EQ(test::ReadAll(out + "/docs/b.txt").size(), 2u);

  bool stayed_open = false;
  test::WhenModal<ui::ConverterDialog>([&](auto* d) {
    d->source_edit()->setText(QString::fromStdString(iso));
    d->output_edit()->setEditText(QString::fromStdString(iso));
    d->convert_button()->click();
    stayed_open = d->isVisible();
    d->reject();
  });
  const auto before = test::ReadAll(iso);
  window->ConvertCommand(ui::kAnyToIso);
  EXPECT_TRUE(stayed_open);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text,
            QString::fromStdString("The output file is the source file\n" + iso));
  EXPECT_EQ(test::ReadAll(iso), before);

  // A directory whose extent lies past the image's end is left out.
  const test::Bytes cut = test::SaveCutIso(dir / "cut.iso");
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(dir / "cut.iso"), false));
  ASSERT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(ui.messages[2].caption, "Warning");
  EXPECT_TRUE(ui.messages[2].text.contains("1 entry left out of /: "));
  window->NewFolderCommand();
  ui.answers = {ui::kAnswerNo};
  window->SaveCommand();
  EXPECT_EQ(ui.messages.back().caption, "Query");
  EXPECT_EQ(test::ReadAll(dir / "cut.iso"), cut);  // not saved
  ui.answers = {ui::kAnswerYes};
  window->SaveCommand();
  EXPECT_FALSE(window->image().modified);
  EXPECT_FALSE(window->image().tree_incomplete());  // re-opened as saved
}

TEST_F(WindowDialogs, BootImageFromAFloppy) {
  test::WriteAll(dir / "fd0", test::Bytes(1474560, 0x33));
  setenv("DRAVO_FLOPPY_DEVICE", (dir / "fd0").c_str(), 1);
  ui.paths.push_back(QString::fromStdString(dir / "floppy.bif"));
  window->FloppyCommand();
  unsetenv("DRAVO_FLOPPY_DEVICE");
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(test::ReadAll(dir / "floppy.bif"), test::ReadAll(dir / "fd0"));
  // It loads as a boot image.
  ui.paths.push_back(QString::fromStdString(dir / "floppy.bif"));
  window->LoadBootCommand();
  EXPECT_TRUE(window->boot_shown());
}

}  // namespace
}  // namespace dravo
