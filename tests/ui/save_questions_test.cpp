// The window's answers to a save's questions: every save of a tree that
// was loaded incomplete asks first, also the one offered when the image
// is closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/fixtures.h"
#include "support/mini_iso.h"
#include "tests/ui/ui_test_support.h"
#include "ui/main_window.h"
#include "ui/ui_services.h"

namespace dravo {
namespace {

TEST(WindowSaveQuestions, AnIncompleteTreeIsSavedOnCloseOnlyWhenTheUserSaysSo) {
  test::TempDir dir;
  // A directory whose extent lies past the image's end is left out.
  const std::string image = dir / "cut.iso";
  const test::Bytes cut = test::SaveCutIso(image);

  test::ScriptedUi ui;
  test::ClearSettings();
  auto window = std::make_unique<ui::MainWindow>();
  window->show();
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(image), false));
  window->NewFolderCommand();
  ASSERT_TRUE(window->image().modified);
  const size_t shown = ui.messages.size();

  // "Save?" yes, "Save it anyway?" no: nothing is written, the window
  // stays with its edits.
  ui.answers = {ui::kAnswerYes, ui::kAnswerNo};
  EXPECT_EQ(window->QuerySaveChanges(), ui::kAnswerCancel);
  ASSERT_EQ(ui.messages.size(), shown + 2);
  EXPECT_TRUE(ui.messages.back().text.contains("Save it anyway?"));
  EXPECT_EQ(test::ReadAll(image), cut);
  EXPECT_TRUE(window->image().modified);

  // Yes to both: saved.
  ui.answers = {ui::kAnswerYes, ui::kAnswerYes};
  EXPECT_EQ(window->QuerySaveChanges(), ui::kAnswerYes);
  EXPECT_NE(test::ReadAll(image), cut);
  window->image().SetModified(false);
}

// A Save As that would lose the files only the image's UDF shows is asked
// over the save: no leaves nothing written and the edits in the window,
// yes saves the image without UDF and shows it.
TEST(WindowSaveQuestions, ASaveAsThatWouldLoseUdfFilesIsAsked) {
  test::TempDir dir;
  const std::string image = dir / "installer.iso";
  ASSERT_TRUE(test::MakeUdfOnlyFilesIso(image));
  const std::string out = dir / "out.iso";

  test::ScriptedUi ui;
  test::ClearSettings();
  auto window = std::make_unique<ui::MainWindow>();
  window->show();
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(image), false));
  window->NewFolderCommand();
  ASSERT_TRUE(window->image().modified);
  const QString question = QStringLiteral(
      "The image's UDF file system holds files the ISO 9660 tree does not show, or cannot be "
      "read whole: save it without UDF, with ISO 9660 only?");

  for (int answer : {ui::kAnswerNo, ui::kAnswerCancel}) {
    SCOPED_TRACE(answer);
    const size_t shown = ui.messages.size();
    ui.paths = {QString::fromStdString(out)};
    ui.answers = {answer};
    window->SaveAsCommand();
    ASSERT_EQ(ui.messages.size(), shown + 1);
    EXPECT_EQ(ui.messages.back().text, question);
    EXPECT_EQ(ui.messages.back().caption, "Query");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(window->image().modified);
    EXPECT_TRUE(window->image().HasUdf());
  }

  const size_t shown = ui.messages.size();
  ui.paths = {QString::fromStdString(out)};
  ui.answers = {ui::kAnswerYes};
  window->SaveAsCommand();
  ASSERT_EQ(ui.messages.size(), shown + 1);
  EXPECT_EQ(ui.messages.back().text, question);
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + out));
  EXPECT_FALSE(window->image().modified);
  EXPECT_FALSE(window->image().HasUdf());
}

}  // namespace
}  // namespace dravo
