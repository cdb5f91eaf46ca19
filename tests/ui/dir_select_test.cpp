/*
 * Tests the dialog that picks a folder inside an opened disc image. The first test builds it with
 * an empty folder model and with no model, and expects nothing to be choosable. The fixture writes
 * a small directory tree, turns it into an ISO with genisoimage and opens that in a main window,
 * whose folder model the dialog then shows. Tests set the tree's current index and press OK or
 * Cancel, then check the path label, the OK button and chosen().
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "tree/directory.h"
#include "ui/dir_select_dialog.h"
#include "ui/folder_tree_model.h"
#include "ui/main_window.h"

namespace dravo {
namespace {

using test::Quote;
using ui::DirSelectDialog;

TEST(DirSelectDialogTest, WithoutAnImageNothingCanBeChosen) {
  ui::FolderTreeModel folders;
  // An empty model and a null model must both behave the same way.
  for (ui::FolderTreeModel* model : {&folders, static_cast<ui::FolderTreeModel*>(nullptr)}) {
    DirSelectDialog dialog(nullptr, model);
    EXPECT_EQ(dialog.windowTitle(), "Choose directory from cd image file");
    // Wide enough for its caption beside the title bar's buttons.
    EXPECT_GE(dialog.width(), dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) +
                                  DirSelectDialog::kTitleBarRoom);
    EXPECT_TRUE(!dialog.tree()->model() || dialog.tree()->model()->rowCount() == 0);
    EXPECT_FALSE(dialog.ok_button()->isEnabled());
    EXPECT_TRUE(dialog.path_label()->text().isEmpty());
    // OK is disabled here, so the click must leave chosen() null.
    dialog.ok_button()->click();
    EXPECT_EQ(dialog.chosen(), nullptr);
  }
}

class DirSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ClearSettings();
    const std::string tree = dir / "tree";
    test::Run("mkdir -p " + Quote(tree + "/DIR/INNER") + " " + Quote(tree + "/OTHER"));
    test::WriteText(tree + "/file.txt", "x");
    test::WriteText(tree + "/DIR/f.txt", "y");
    const std::string iso = dir / "dirs.iso";
    // The volume label has trailing spaces, yet the root row is expected to read "VOL".
    ASSERT_EQ(test::Run("genisoimage -quiet -J -r -V 'VOL  ' -o " + Quote(iso) + " " + Quote(tree)),
              0);
    window = std::make_unique<ui::MainWindow>();
    window->Start({});
    ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(iso), false));
  }
  DravoISONodeTree* Dir(const std::string& path) {
    // Callers pass only folder paths, so the cast to the directory type holds, and results compare
    // by pointer with chosen().
    return static_cast<DravoISONodeTree*>(FindEntry(*window->image().root, path));
  }

  test::TempDir dir;
  test::ScriptedUi ui;
  std::unique_ptr<ui::MainWindow> window;
};

TEST_F(DirSelectTest, ShowsTheFoldersAndThePathOfTheChosenOne) {
  DirSelectDialog dialog(window.get(), window->folder_model());
  QTreeView* tree = dialog.tree();
  // The root, selected and open one level, with the disc icon; folders only.
  ASSERT_EQ(tree->model()->rowCount(), 1);
  const QModelIndex root = tree->model()->index(0, 0);
  EXPECT_EQ(root.data().toString(), "VOL");
  EXPECT_FALSE(root.data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_TRUE(tree->isExpanded(root));
  // DIR and OTHER only; file.txt is left out because the tree lists folders.
  EXPECT_EQ(tree->model()->rowCount(root), 2);
  EXPECT_TRUE(dialog.ok_button()->isEnabled());
  EXPECT_EQ(dialog.path_label()->text(), "/");

  tree->setCurrentIndex(window->folder_model()->IndexOf(Dir("/DIR")));
  EXPECT_EQ(dialog.path_label()->text(), "/DIR");
  tree->setCurrentIndex(window->folder_model()->IndexOf(Dir("/DIR/INNER")));
  EXPECT_EQ(dialog.path_label()->text(), "/DIR/INNER");
  // Clearing the selection alone is enough to disable OK and blank the label.
  tree->selectionModel()->clearSelection();
  EXPECT_FALSE(dialog.ok_button()->isEnabled());
  EXPECT_TRUE(dialog.path_label()->text().isEmpty());
  EXPECT_EQ(dialog.chosen(), nullptr);

  tree->setCurrentIndex(window->folder_model()->IndexOf(Dir("/DIR")));
  dialog.ok_button()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.chosen(), Dir("/DIR"));
}

TEST_F(DirSelectTest, CancelChoosesNothing) {
  DirSelectDialog dialog(window.get(), window->folder_model());
  dialog.tree()->setCurrentIndex(window->folder_model()->IndexOf(Dir("/OTHER")));
  // Registered before exec(), which blocks until the callback rejects the dialog.
  test::WhenModal<DirSelectDialog>([](DirSelectDialog* d) { d->reject(); });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(dialog.chosen(), nullptr);
}

}  // namespace
}  // namespace dravo
