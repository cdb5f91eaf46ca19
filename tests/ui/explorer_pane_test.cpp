// The explorer pane: start-up place, its commands on real folders, adding
// to the image, opening .iso files, and image entries dropped onto it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QTreeView>
#include <QUrl>

#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "tree/directory.h"
#include "ui/drag_drop.h"
#include "ui/explorer_pane.h"
#include "ui/image_views.h"
#include "ui/main_window.h"

namespace dravo {
namespace {

using test::Quote;
using test::ScopedEnv;
using test::WorkIn;
using ui::ExplorerPane;

// Exercises the explorer pane, alone or inside a main window, against a temporary folder "files"
// that holds a.txt (3 bytes), b.txt (6 bytes), c.txt (1 byte) and an empty folder sub. The pane's
// file model fills in as events are processed, so after every navigation or disk change the tests
// wait until a folder lists an exact number of rows before they select or drop anything. The
// fixture's helpers select items by name, find an item's on-screen centre, and send a drag-enter
// followed by a drop to a viewport. The scripted `ui` supplies the answers to the pane's questions
// in order and records each message it shows, and the window tests use it to check image adds,
// name clashes, opening .iso files and extracting dragged image entries.
class ExplorerPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared for each test so that stored choices cannot change the defaults the tests expect,
    // such as the details style.
    test::ClearSettings();
    folder = QString::fromStdString(dir / "files");
    // With sub, "files" lists four rows: one folder and three files. docs is the single row the
    // home test waits for.
    test::Run("mkdir -p " + Quote(dir / "files/sub") + " " + Quote(dir / "home/docs"));
    test::WriteText(dir / "files/a.txt", "aaa");
    test::WriteText(dir / "files/b.txt", "bbbbbb");
    test::WriteText(dir / "files/c.txt", "c");
  }
  // Waits until the file list shows `count` items of `path`.
  bool WaitRows(ExplorerPane& pane, const QString& path, int count) {
    // Polls for up to 5000 ms and processes events in 10 ms slices. Only an exact match of `count`
    // ends the wait, so a listing that has more rows also runs until the timeout, and then false
    // is returned.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      // Looked up again on every pass, because the folder's index and rows can appear in the model
      // only after some events have run.
      const QModelIndex root = pane.file_model()->index(path);
      if (pane.file_model()->rowCount(root) == count) {
        // The model sorts a moment later.
        test::Pump(50);
        return true;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return false;
  }
  void Select(ExplorerPane& pane, const QStringList& names) {
    QItemSelectionModel* sel = pane.list()->selectionModel();
    // Cleared first so the selection holds exactly the named items. Selecting whole rows covers
    // every column in the details view.
    sel->clearSelection();
    for (const QString& n : names)
      sel->select(pane.file_model()->index(pane.current_folder() + "/" + n),
                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QPoint ItemPoint(ExplorerPane& pane, const QString& name) {
    const QModelIndex at = pane.file_model()->index(pane.current_folder() + "/" + name);
    // The item is scrolled into view first, because visualRect gives a point outside the viewport
    // for an item that is off screen.
    pane.list()->scrollTo(at);
    return pane.list()->visualRect(at).center();
  }
  bool Drop(QWidget* viewport, QPoint at, const QMimeData* data) {
    const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
    // The enter event comes first so the view takes the following drop. It carries a pressed left
    // button, and the drop carries none, as at the moment of release.
    QDragEnterEvent enter(at, allowed, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(at), allowed, data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    // The result is the drop's acceptance, not whether any files arrived.
    return drop.isAccepted();
  }
  bool Exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

  test::TempDir dir;
  test::ScriptedUi ui;
  QString folder;
};

TEST_F(ExplorerPaneTest, StartsAtHomeWithTheRootOpen) {
  ScopedEnv home("HOME", dir / "home");
  ExplorerPane pane;
  pane.resize(800, 267);
  pane.show();
  const QString home_path = QString::fromStdString(dir / "home");
  EXPECT_EQ(pane.current_folder(), home_path);
  // Both the filesystem root and the home folder must be expanded for the tree to show the start
  // place.
  EXPECT_TRUE(pane.tree()->isExpanded(pane.folder_model()->index("/")));
  EXPECT_TRUE(pane.tree()->isExpanded(pane.folder_model()->index(home_path)));
  EXPECT_EQ(pane.folder_model()->filePath(pane.tree()->currentIndex()), home_path);
  EXPECT_EQ(pane.path_combo()->currentText(), home_path);
  EXPECT_EQ(pane.view_style(), ExplorerPane::kDetails);
  EXPECT_TRUE(pane.action("style3")->isChecked());
  // Home holds only docs.
  ASSERT_TRUE(WaitRows(pane, home_path, 1));
  // Entering a folder by a double click, then up again.
  pane.Activate(pane.file_model()->index(home_path + "/docs"));
  // The folder tree's current node follows the pane into docs and back out again.
  EXPECT_EQ(pane.current_folder(), home_path + "/docs");
  EXPECT_EQ(pane.folder_model()->filePath(pane.tree()->currentIndex()), home_path + "/docs");
  pane.UpCommand();
  EXPECT_EQ(pane.current_folder(), home_path);
}

TEST_F(ExplorerPaneTest, ViewStylesAndArrangeOrders) {
  ExplorerPane pane;
  pane.show();
  pane.ShowFolder(folder);
  ASSERT_TRUE(WaitRows(pane, folder, 4));
  struct Case {
    int style;
    QAbstractItemView* view;
  } cases[] = {{ExplorerPane::kLargeIcons, pane.icons()},
               {ExplorerPane::kSmallIcons, pane.icons()},
               {ExplorerPane::kList, pane.icons()},
               {ExplorerPane::kDetails, pane.details()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // Chosen in the toolbar's menu, checked in the context menu's too.
    pane.action(QStringLiteral("style%1").arg(c.style))->trigger();
    EXPECT_EQ(pane.view_style(), c.style);
    EXPECT_EQ(pane.list(), c.view);
    EXPECT_TRUE(pane.action(QStringLiteral("menustyle%1").arg(c.style))->isChecked());
  }
  pane.SetViewStyle(ExplorerPane::kLargeIcons);
  // Large icons use icon mode. List uses list mode laid out top to bottom.
  EXPECT_EQ(pane.icons()->viewMode(), QListView::IconMode);
  pane.SetViewStyle(ExplorerPane::kList);
  EXPECT_EQ(pane.icons()->viewMode(), QListView::ListMode);
  EXPECT_EQ(pane.icons()->flow(), QListView::TopToBottom);
  pane.SetViewStyle(ExplorerPane::kDetails);
  // By size: c (1) before a (3) before b (6), folders first.
  pane.action(QStringLiteral("arrange%1").arg(ExplorerPane::kBySize))->trigger();
  // Column 1 is the one the by-size order sorts on.
  EXPECT_EQ(pane.details()->header()->sortIndicatorSection(), 1);
  // The names are given out of order. SelectedPaths returns them in the view's sorted order, which
  // is c (1), a (3), b (6) by size and then a, b, c by name.
  Select(pane, {"b.txt", "a.txt", "c.txt"});
  EXPECT_EQ(pane.SelectedPaths(),
            (QStringList{folder + "/c.txt", folder + "/a.txt", folder + "/b.txt"}));
  pane.action(QStringLiteral("arrange%1").arg(ExplorerPane::kByName))->trigger();
  EXPECT_EQ(pane.SelectedPaths(),
            (QStringList{folder + "/a.txt", folder + "/b.txt", folder + "/c.txt"}));
}

TEST_F(ExplorerPaneTest, FileCommandsWorkOnTheDisk) {
  // The data folder is set under the temporary folder so the trash lands in data/Trash, where it
  // is checked later.
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  test::Run("mkdir -p " + Quote(dir / "data"));
  ExplorerPane pane;
  pane.show();
  pane.ShowFolder(folder);
  ASSERT_TRUE(WaitRows(pane, folder, 4));

  // New folders get names of their own.
  pane.NewFolderCommand();
  // The second new folder gets the suffix " (2)". The listing then grows from four rows to six.
  pane.NewFolderCommand();
  EXPECT_TRUE(Exists(dir / "files/New Folder"));
  EXPECT_TRUE(Exists(dir / "files/New Folder (2)"));
  ASSERT_TRUE(WaitRows(pane, folder, 6));

  // Copy, then paste into sub: both stay. Cut, then paste: it moves.
  Select(pane, {"a.txt"});
  pane.CopyCommand();
  EXPECT_EQ(QApplication::clipboard()->mimeData()->urls(),
            QList<QUrl>{QUrl::fromLocalFile(folder + "/a.txt")});
  pane.ShowFolder(folder + "/sub");
  pane.PasteCommand();
  EXPECT_TRUE(Exists(dir / "files/sub/a.txt"));
  EXPECT_TRUE(Exists(dir / "files/a.txt"));
  // Going up from sub returns to "files", whose listing is waited on again before b.txt is
  // selected in it.
  pane.UpCommand();
  EXPECT_EQ(pane.current_folder(), folder);
  ASSERT_TRUE(WaitRows(pane, folder, 6));
  Select(pane, {"b.txt"});
  // After a cut, the paste moves the file, so the source disappears.
  pane.CutCommand();
  pane.ShowFolder(folder + "/sub");
  pane.PasteCommand();
  EXPECT_TRUE(Exists(dir / "files/sub/b.txt"));
  EXPECT_FALSE(Exists(dir / "files/b.txt"));
  // Pasting again finds nothing to paste.
  pane.PasteCommand();
  EXPECT_TRUE(ui.messages.empty());

  // Delete asks first; only Yes moves the file to the trash.
  ASSERT_TRUE(WaitRows(pane, folder + "/sub", 2));
  Select(pane, {"a.txt"});
  // Each answer is used by one question. No leaves the file where it is, and only the question
  // itself is recorded.
  ui.answers = {ui::kAnswerNo};
  pane.DeleteCommand();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Are you sure you want to move \"a.txt\" to the Trash?");
  EXPECT_EQ(ui.messages[0].buttons, ui::kButtonsYesNo);
  EXPECT_TRUE(Exists(dir / "files/sub/a.txt"));
  ui.answers = {ui::kAnswerYes};
  pane.DeleteCommand();
  EXPECT_FALSE(Exists(dir / "files/sub/a.txt"));
  EXPECT_TRUE(Exists(dir / "data/Trash/files/a.txt"));
  EXPECT_TRUE(Exists(dir / "data/Trash/info/a.txt.trashinfo"));
  // The accepted delete adds only its question, so two messages in total and no error.
  EXPECT_EQ(ui.messages.size(), 2u);

  // Properties of the selected file.
  ASSERT_TRUE(WaitRows(pane, folder + "/sub", 1));
  Select(pane, {"b.txt"});
  QString size, name;
  // Registered before the command opens the modal dialog. It reads the name and size labels and
  // then rejects the dialog so that the command returns.
  test::WhenModal<QDialog>([&](QDialog* d) {
    size = d->findChild<QLabel*>("size")->text();
    name = d->findChild<QLabel*>("name")->text();
    d->reject();
  });
  pane.PropertiesCommand();
  EXPECT_EQ(name, "b.txt");
  // b.txt holds six characters.
  EXPECT_EQ(size, "6 bytes");
}

TEST_F(ExplorerPaneTest, DeleteUsesTheHomeTrashAndNeverTheWorkingFolder) {
  // No XDG_DATA_HOME and no ~/.local yet: the trash is made below home.
  test::Run("mkdir -p " + Quote(dir / "work"));
  ScopedEnv home("HOME", dir / "home");
  // XDG_DATA_HOME is unset here, so the trash must be derived from HOME.
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  // Works from a separate folder so the test can show that no trash folders are made relative to
  // the working folder.
  WorkIn work(dir / "work");
  ExplorerPane pane;
  pane.show();
  pane.ShowFolder(folder);
  ASSERT_TRUE(WaitRows(pane, folder, 4));
  Select(pane, {"a.txt"});
  ui.answers = {ui::kAnswerYes};
  pane.DeleteCommand();
  EXPECT_FALSE(Exists(dir / "files/a.txt"));
  EXPECT_TRUE(Exists(dir / "home/.local/share/Trash/files/a.txt"));
  EXPECT_TRUE(Exists(dir / "home/.local/share/Trash/info/a.txt.trashinfo"));
  EXPECT_FALSE(Exists(dir / "work/files"));
  EXPECT_FALSE(Exists(dir / "work/info"));
  // One message: the confirmation question.
  EXPECT_EQ(ui.messages.size(), 1u);

  // A trash that cannot be made: the file stays, and the message says why.
  ASSERT_TRUE(WaitRows(pane, folder, 3));
  // A plain file named "blocked" makes blocked/data impossible to create as a folder, so the trash
  // cannot be made there.
  test::WriteText(dir / "blocked", "");
  {
    ScopedEnv blocked("XDG_DATA_HOME", dir / "blocked/data");
    Select(pane, {"b.txt"});
    ui.answers = {ui::kAnswerYes};
    pane.DeleteCommand();
  }
  EXPECT_TRUE(Exists(dir / "files/b.txt"));
  // Three messages: the first question, the second question and the error.
  ASSERT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(ui.messages[2].caption, "ERROR");
  // The error names the file's full path before the reason and also names the trash folder it
  // tried to use.
  EXPECT_TRUE(ui.messages[2].text.startsWith("Cannot move to the Trash:\n" + folder + "/b.txt: "))
      << ui.messages[2].text.toStdString();
  EXPECT_TRUE(ui.messages[2].text.contains(QString::fromStdString(dir / "blocked/data/Trash")));
  EXPECT_FALSE(Exists(dir / "work/files"));
}

// True when an icon has colour or dark strokes, not only the pale grey of
// a button that is disabled.
bool LooksEnabled(const QIcon& icon) {
  // Converted to ARGB32 so that each pixel's alpha can be read.
  const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // A pixel counts when it is nearly opaque (alpha above 200 of 255) and also either saturated
      // above 100 or darker than lightness 110. A pale grey with saturation 0 and lightness 180
      // fails, and a black stroke passes. The loop stops at the first such pixel, so an all-pale
      // or fully transparent icon gives false.
      if (c.alpha() > 200 && (c.hsvSaturation() > 100 || c.lightness() < 110)) return true;
    }
  return false;
}

TEST_F(ExplorerPaneTest, UpAndRefreshLookEnabled) {
  ExplorerPane pane;
  // The actions are checked without showing the pane.
  for (const char* name : {"up", "refresh"}) {
    QAction* a = pane.action(QString::fromLatin1(name));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(LooksEnabled(a->icon())) << name;
  }
}

class ExplorerWindowTest : public ExplorerPaneTest {
 protected:
  void SetUp() override {
    ExplorerPaneTest::SetUp();
    // A window of 900 by 800 leaves empty space below the pane's rows for the drop tests. It is
    // started with no arguments.
    window = std::make_unique<ui::MainWindow>();
    window->resize(900, 800);
    window->show();
    window->Start({});
    pane = window->explorer();
    pane->ShowFolder(folder);
    ASSERT_TRUE(WaitRows(*pane, folder, 4));
  }
  void TearDown() override {
    // Clears the modified flag so the window is destroyed with no unsaved image.
    window->image().SetModified(false);
    window.reset();
  }
  std::unique_ptr<ui::MainWindow> window;
  ExplorerPane* pane = nullptr;
};

TEST_F(ExplorerWindowTest, AddsTheSelectionToTheImageUntilAClash) {
  DravoISONodeTree& root = *window->image().root;
  // b.txt is already in the image, so it clashes when the selection is added.
  window->AddDiskPaths(&root, {folder + "/b.txt"});
  Select(*pane, {"a.txt", "b.txt", "c.txt"});
  // Adding follows the selection in view order: a.txt goes in, b.txt clashes, and c.txt is never
  // reached, so it stays out.
  pane->action("add")->trigger();
  EXPECT_NE(FindEntry(root, "/a.txt"), nullptr);
  EXPECT_EQ(FindEntry(root, "/c.txt"), nullptr);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "b.txt has already been existed!");
  // Nothing selected: nothing happens.
  pane->list()->selectionModel()->clearSelection();
  pane->AddToImageCommand();
  EXPECT_EQ(ui.messages.size(), 1u);
}

TEST_F(ExplorerWindowTest, DoubleClickOpensIsoFilesAsTheImage) {
  const std::string iso = test::MakeSampleIso(dir, "files/TEST.ISO");
  test::WriteText(dir / "files/TEST.BIN", "not opened here");
  // Six rows: the four from the fixture plus the .iso and the .bin file.
  ASSERT_TRUE(WaitRows(*pane, folder, 6));
  // Unsaved changes: Cancel keeps the image.
  window->AddDiskPaths(window->image().root.get(), {folder + "/a.txt"});
  ui.answers = {ui::kAnswerCancel};
  pane->Activate(pane->file_model()->index(folder + "/TEST.ISO"));
  EXPECT_EQ(window->windowTitle(), "Dravo ISO Maker - New image file*");
  // The image it replaces goes with its search windows.
  window->action("treesearch")->trigger();
  ASSERT_EQ(window->search_windows().size(), 1);
  // No discards the unsaved changes. The .iso opens, its search window closes, and its path
  // becomes the only recent entry.
  ui.answers = {ui::kAnswerNo};
  pane->Activate(pane->file_model()->index(folder + "/TEST.ISO"));
  EXPECT_EQ(window->windowTitle(), "Dravo ISO Maker - " + folder + "/TEST.ISO");
  EXPECT_TRUE(window->search_windows().isEmpty());
  EXPECT_EQ(window->recent(), QStringList{folder + "/TEST.ISO"});
  // Another file goes to the desktop.
  pane->Activate(pane->file_model()->index(folder + "/TEST.BIN"));
  // A file that is not an .iso is handed on to be opened. The image stays the same.
  EXPECT_EQ(ui.opened, QStringList{folder + "/TEST.BIN"});
  EXPECT_EQ(window->windowTitle(), "Dravo ISO Maker - " + folder + "/TEST.ISO");
}

TEST_F(ExplorerWindowTest, ImageDragsAreExtractedWhereTheyAreDropped) {
  // The image: f1.txt and folder A with A/x.txt.
  test::Run("mkdir -p " + Quote(dir / "img/A"));
  test::WriteText(dir / "img/f1.txt", "one");
  test::WriteText(dir / "img/A/x.txt", "x");
  // Rock Ridge and Joliet keep the names f1.txt and A/x.txt in the image.
  ASSERT_EQ(
      test::Run("genisoimage -quiet -J -r -o " + Quote(dir / "i.iso") + " " + Quote(dir / "img")),
      0);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(dir / "i.iso"), false));
  QTableView* list = window->list();
  // Selecting all makes the drag carry both f1.txt and the folder A.
  list->selectAll();
  test::Run("mkdir -p " + Quote(dir / "files/sub2"));
  // sub2 brings the listing to five rows.
  ASSERT_TRUE(WaitRows(*pane, folder, 5));
  struct Case {
    const char* where;  // list item, "" for empty space, "tree:" + folder
    std::string lands;
  } cases[] = {{"sub", dir / "files/sub"},
               {"a.txt", dir / "files"},
               {"", dir / "files"},
               {"tree:sub2", dir / "files/sub2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // The previous case's results are removed so each case finds only what its own drop made.
    test::Run("rm -rf " + Quote(dir / "files/f1.txt") + " " + Quote(dir / "files/A"));
    std::unique_ptr<ui::ImageDragData> drag = window->MakeListDrag();
    ASSERT_TRUE(drag);
    // Kept for the whole case, so the editable check below sees the drag still running.
    ui::DragInFlight flight(drag.get());
    // The folder tree's labels stay as they are while the drag runs.
    const QModelIndex node = pane->folder_model()->index(folder);
    EXPECT_FALSE(pane->folder_model()->flags(node) & Qt::ItemIsEditable);
    const std::string where = c.where;
    bool accepted;
    if (where.rfind("tree:", 0) == 0) {
      const QModelIndex at =
          pane->folder_model()->index(folder + "/" + QString::fromStdString(where.substr(5)));
      pane->tree()->scrollTo(at);
      accepted = Drop(pane->tree()->viewport(), pane->tree()->visualRect(at).center(), drag.get());
    } else if (where.empty()) {
      accepted =
          Drop(pane->list()->viewport(), {5, pane->list()->viewport()->height() - 3}, drag.get());
    } else {
      accepted = Drop(pane->list()->viewport(), ItemPoint(*pane, QString::fromStdString(where)),
                      drag.get());
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(Exists(c.lands + "/f1.txt"));
    EXPECT_TRUE(Exists(c.lands + "/A/x.txt"));
    // Straight there: no temporary folder was made.
    EXPECT_FALSE(drag->rendered());
  }
  // With no drag in flight after the loop, the label can be edited again.
  EXPECT_TRUE(pane->folder_model()->flags(pane->folder_model()->index(folder)) &
              Qt::ItemIsEditable);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ExplorerWindowTest, TheFolderADragHoversIsLit) {
  test::Run("mkdir -p " + Quote(dir / "img/A"));
  test::WriteText(dir / "img/f1.txt", "one");
  ASSERT_EQ(
      test::Run("genisoimage -quiet -J -r -o " + Quote(dir / "i.iso") + " " + Quote(dir / "img")),
      0);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(dir / "i.iso"), false));
  window->list()->selectAll();
  std::unique_ptr<ui::ImageDragData> drag = window->MakeListDrag();
  ASSERT_TRUE(drag);
  ui::DragInFlight flight(drag.get());
  const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
  // The highlight depends on the move event, and the enter event comes first so the view follows
  // the drag.
  auto hover = [&](QWidget* port, QPoint at) {
    QDragEnterEvent enter(at, allowed, drag.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &enter);
    QDragMoveEvent move(at, allowed, drag.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
  };
  QWidget* list = pane->list()->viewport();
  hover(list, ItemPoint(*pane, "sub"));
  EXPECT_EQ(pane->drop_highlight(), pane->file_model()->index(folder + "/sub"));
  // A file is no place to drop into: the folder shown takes it, unlit.
  hover(list, ItemPoint(*pane, "a.txt"));
  EXPECT_FALSE(pane->drop_highlight().isValid());
  hover(list, ItemPoint(*pane, "sub"));
  // Leaving the viewport clears the highlight of sub that the previous hover set.
  QDragLeaveEvent leave;
  QApplication::sendEvent(list, &leave);
  EXPECT_FALSE(pane->drop_highlight().isValid());
  // A node of the folder tree.
  const QModelIndex node = pane->folder_model()->index(folder + "/sub");
  pane->tree()->scrollTo(node);
  hover(pane->tree()->viewport(), pane->tree()->visualRect(node).center());
  EXPECT_EQ(pane->drop_highlight(), node);
  QDropEvent drop(QPointF(pane->tree()->visualRect(node).center()), allowed, drag.get(),
                  Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(pane->tree()->viewport(), &drop);
  // The drop clears the highlight and extracts the drag into sub.
  EXPECT_FALSE(pane->drop_highlight().isValid());
  EXPECT_TRUE(Exists(dir / "files/sub/f1.txt"));
}

TEST_F(ExplorerWindowTest, ThePathBoxUsesTheRoomAndShowsAPathFromItsStart) {
  // The path is longer than the box can show in full.
  const std::string deep = dir /
                           "files/a folder with a rather long name/and another one below it/"
                           "and a third with a long name too";
  test::Run("mkdir -p " + Quote(deep));
  pane->ShowFolder(QString::fromStdString(deep));
  test::Pump(20);
  QComboBox* box = pane->path_combo();
  EXPECT_EQ(box->currentText(), QString::fromStdString(deep));
  // The cursor at position 0 keeps the start of the path in view, not its end.
  EXPECT_EQ(box->lineEdit()->cursorPosition(), 0);
  // Wider than its least width: the toolbar has room to spare.
  EXPECT_GT(box->width(), box->minimumWidth() + 100);
}

TEST_F(ExplorerWindowTest, FileDropsCopyAndTheViewMenuHidesThePane) {
  test::Run("mkdir -p " + Quote(dir / "other"));
  test::WriteText(dir / "other/x.txt", "x");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / "other/x.txt"))});
  // Dropping a local file on sub copies it there, so the source stays where it was.
  EXPECT_TRUE(Drop(pane->list()->viewport(), ItemPoint(*pane, "sub"), &data));
  EXPECT_TRUE(Exists(dir / "files/sub/x.txt"));
  EXPECT_TRUE(Exists(dir / "other/x.txt"));

  QAction* toggle = window->action("explorer");
  ASSERT_TRUE(toggle);
  // The View menu shows its check mark, not the toolbar's icon in its place.
  EXPECT_TRUE(toggle->isCheckable());
  EXPECT_FALSE(toggle->isIconVisibleInMenu());
  EXPECT_TRUE(pane->isVisible());
  // The action's check state follows the pane's visibility both ways.
  toggle->trigger();
  EXPECT_FALSE(pane->isVisible());
  EXPECT_FALSE(toggle->isChecked());
  toggle->trigger();
  EXPECT_TRUE(pane->isVisible());
}

}  // namespace
}  // namespace dravo
