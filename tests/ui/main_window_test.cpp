/*
 * Drives the main window end to end on small ISO images built with genisoimage or grub-mkrescue,
 * checking its title, folder tree, file list, dialogs and saved files. test::ScriptedUi is fed
 * queued answers, paths and file lists and records the messages, dialog choices and opened files
 * the window produces, so every question the window asks has to be set up before the command that
 * asks it. The fixture clears stored settings and starts a fresh window for each test; the plain
 * TEST cases check free functions for window placement, the command line, the version text, name
 * order and the formatting of numbers and filters.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "engine/control.h"
#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "tree/directory.h"
#include "ui/about_box.h"
#include "ui/explorer_pane.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/ui_services.h"

namespace dravo {
namespace {

using test::Quote;
using ui::ImageListModel;
using ui::MainWindow;

// Folders b and A, files c.txt (3 bytes) and B.TXT (12 bytes), A/inner.
std::string MakeSortImage(const test::TempDir& dir) {
  // The sizes are picked so that numeric order (3 before 12) and text order ("12" before "3")
  // disagree, which the size-column sort relies on.
  const std::string tree = dir / "tree";
  test::Run("mkdir -p " + Quote(tree + "/b") + " " + Quote(tree + "/A/inner"));
  test::WriteText(tree + "/c.txt", "abc");
  test::WriteText(tree + "/B.TXT", "123456789012");
  test::WriteText(tree + "/A/inner/x.txt", "x");
  // -J and -r keep the mixed-case long names readable, and the volume id SORTVOL becomes the label
  // of the tree's root node.
  const std::string iso = dir / "sort.iso";
  // EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot be used in a
  // function that returns the path.
  EXPECT_EQ(test::Run("genisoimage -quiet -J -r -V SORTVOL -o " + Quote(iso) + " " + Quote(tree)),
            0);
  return iso;
}

// Every test gets a shown, started window on cleared settings; the members dir and ui are declared
// before window, so both exist while it is built and are destroyed after it.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the window is constructed so geometry, splitters, the recent list and the
    // explorer folder saved by an earlier test cannot leak into this one.
    test::ClearSettings();
    window = std::make_unique<MainWindow>();
    window->show();
    // No arguments means no image path, so the window starts on a new, empty image.
    window->Start({});
  }
  void TearDown() override {
    // Nothing asks on the way out.
    window->image().SetModified(false);
    window.reset();
  }
  // Reads column 0 row by row, so the result follows the model's current sort order rather than
  // the directory's insertion order.
  QStringList Names() {
    QStringList names;
    for (int r = 0; r < window->list_model()->rowCount(); ++r)
      names << window->list_model()
                   ->data(window->list_model()->index(r, 0), Qt::DisplayRole)
                   .toString();
    return names;
  }
  // Column 1 holds the size and column 2 the type text, as the tests below read them.
  QString Cell(int row, int column) {
    return window->list_model()
        ->data(window->list_model()->index(row, column), Qt::DisplayRole)
        .toString();
  }
  // The rows list must not be empty, since its first element is dereferenced to place the current
  // index.
  void SelectRows(std::initializer_list<int> rows) {
    QItemSelectionModel* sel = window->list()->selectionModel();
    sel->clearSelection();
    // NoUpdate moves the current index without selecting it; the loop below then selects each
    // listed row whole.
    sel->setCurrentIndex(window->list_model()->index(*rows.begin(), 0),
                         QItemSelectionModel::NoUpdate);
    for (int r : rows)
      sel->select(window->list_model()->index(r, 0),
                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Gives -1 for a name not shown; the cast narrows qsizetype to int.
  int RowOf(const QString& name) { return static_cast<int>(Names().indexOf(name)); }
  ui::FolderTreeModel* Folders() { return window->folder_model(); }
  // The folder model has a single top-level row, the volume itself, which the tests treat as the
  // root.
  QModelIndex Root() { return Folders()->index(0, 0); }
  QModelIndex Child(const QModelIndex& parent, int row) { return Folders()->index(row, 0, parent); }
  QString Label(const QModelIndex& node) { return node.data().toString(); }
  int Children(const QModelIndex& node) { return Folders()->rowCount(node); }
  // Commits through the model's setData as an editor would, without opening an editor, so the
  // model's own checks and messages apply.
  void Relabel(const QModelIndex& node, const QString& text) {
    Folders()->setData(node, text, Qt::EditRole);
  }

  test::TempDir dir;
  test::ScriptedUi ui;
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, OpensAnImageAndNavigates) {
  // With no image opened the title names a new image file.
  EXPECT_EQ(window->windowTitle(), "Dravo ISO Maker - New image file");
  const std::string iso = MakeSortImage(dir);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(iso), true));
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + iso));
  ASSERT_EQ(Folders()->rowCount(), 1);
  EXPECT_EQ(Label(Root()), "SORTVOL");
  // A and b only; the two files appear in the list but not in the tree.
  EXPECT_EQ(Children(Root()), 2);  // directories only
  // Folders come first, then files, each group ordered by CompareNames, which puts A before b and
  // B.TXT before c.txt.
  EXPECT_EQ(Names(), (QStringList{"A", "b", "B.TXT", "c.txt"}));
  EXPECT_EQ(Cell(RowOf("B.TXT"), 1), "12");
  EXPECT_EQ(Cell(RowOf("A"), 2), "Directory");
  EXPECT_EQ(Cell(RowOf("A"), 1), "");
  // The count is 4 because the two folders are counted along with the two files; the byte total is
  // the directory's children_bytes in grouped form.
  EXPECT_EQ(window->directory_summary(),
            QString("4 files  %1 bytes")
                .arg(ui::FormatGrouped(window->current_directory()->children_bytes())));
  // A file row carries an icon in its decoration role.
  EXPECT_FALSE(window->list_model()
                   ->data(window->list_model()->index(RowOf("c.txt"), 0), Qt::DecorationRole)
                   .isNull());

  // Into A by a double click, to inner, up twice; up at the root changes nothing.
  emit window->list()->doubleClicked(window->list_model()->index(RowOf("A"), 0));
  // A is opened in the list and the tree's current node follows it there.
  EXPECT_EQ(Names(), (QStringList{"inner"}));
  EXPECT_EQ(Label(window->tree()->currentIndex()), "A");
  window->UpOneLevelCommand();
  EXPECT_EQ(window->tree()->currentIndex(), Root());
  window->UpOneLevelCommand();
  EXPECT_EQ(window->tree()->currentIndex(), Root());
  EXPECT_EQ(Names().size(), 4);

  // Selection summary.
  SelectRows({RowOf("B.TXT"), RowOf("c.txt")});
  // B.TXT and c.txt: 12 + 3 = 15 bytes.
  EXPECT_EQ(window->selection_summary(), "2 files  15 bytes");

  // A file that is not an image: the message, and everything stays.
  test::WriteText(dir / "x.iso", "nothing");
  // A five-byte text file is refused as an image; the error message is the only effect.
  EXPECT_FALSE(window->OpenImagePath(QString::fromStdString(dir / "x.iso"), true));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].caption, "ERROR");
  EXPECT_EQ(ui.messages[0].text, "Can't find the file or file isn't CD image file!");
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + iso));
  // The recent list still holds only the one image opened with add set to true.
  EXPECT_EQ(window->recent(), QStringList{QString::fromStdString(iso)});
}

// Each column is clicked until ascending, checked, clicked once more and checked descending;
// folders stay grouped at the start or the end.
TEST_F(MainWindowTest, SortsByEveryColumnBothWays) {
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(MakeSortImage(dir)), true));
  ImageListModel* m = window->list_model();
  QHeaderView* header = window->list()->horizontalHeader();
  // The files' order per column (empty: equal keys, any order); folders
  // come first ascending and last descending.
  struct Case {
    int column;
    QStringList files;
  } cases[] = {{0, {"B.TXT", "c.txt"}},
               {1, {"c.txt", "B.TXT"}},  // 3 before 12: numbers, not text
               {2, {}},
               {3, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // A header click may start either way, so a second click when descending leaves the column
    // ascending whatever state it was in before.
    emit header->sectionClicked(c.column);
    if (!m->ascending()) emit header->sectionClicked(c.column);
    ASSERT_EQ(m->sort_column(), c.column);
    ASSERT_TRUE(m->ascending());
    QStringList names = Names();
    // Only the folder set is checked here because on the size and type columns the two folders may
    // come in either order.
    EXPECT_EQ(QSet<QString>(names.begin(), names.begin() + 2), (QSet<QString>{"A", "b"}));
    if (!c.files.isEmpty()) {
      EXPECT_EQ(names.mid(2), c.files);
    }
    emit header->sectionClicked(c.column);
    ASSERT_FALSE(m->ascending());
    names = Names();
    EXPECT_EQ(QSet<QString>(names.begin() + 2, names.end()), (QSet<QString>{"A", "b"}));
    if (!c.files.isEmpty()) {
      // Descending lists the files in the reverse of the ascending pair.
      EXPECT_EQ(names.mid(0, 2), (QStringList{c.files[1], c.files[0]}));
    }
  }
  // By name the folders keep their own order too: A before b.
  emit header->sectionClicked(0);
  if (!m->ascending()) emit header->sectionClicked(0);
  EXPECT_EQ(Names(), (QStringList{"A", "b", "B.TXT", "c.txt"}));
  emit header->sectionClicked(0);
  EXPECT_EQ(Names(), (QStringList{"c.txt", "B.TXT", "b", "A"}));
  // Sorting reorders the directory's own children.
  EXPECT_EQ(QString::fromStdString(window->current_directory()->children()[0]->name()), "c.txt");
}

TEST_F(MainWindowTest, RenamesInListAndTree) {
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(MakeSortImage(dir)), true));
  ImageListModel* m = window->list_model();
  // Empty names and clashes in another letter case are refused.
  EXPECT_FALSE(m->setData(m->index(RowOf("c.txt"), 0), QString(), Qt::EditRole));
  EXPECT_EQ(ui.messages.back().text, "Name can not empty!");
  EXPECT_EQ(ui.messages.back().caption, "ERROR");
  // b.txt differs from the existing B.TXT only in letter case, which still counts as a clash.
  EXPECT_FALSE(m->setData(m->index(RowOf("c.txt"), 0), QString("b.txt"), Qt::EditRole));
  EXPECT_EQ(ui.messages.back().text, "b.txt has already been existed!");
  // An editor closed without a keystroke renames nothing and says nothing;
  // the same name typed again is refused.
  const size_t shown = ui.messages.size();
  // The editor is opened on c.txt and committed with Enter and nothing typed, which must produce
  // no message.
  SelectRows({RowOf("c.txt")});
  window->RenameListCommand();
  QLineEdit* editor = test::OpenEditor(window->list());
  ASSERT_NE(editor, nullptr);
  test::PressEnter(editor);
  EXPECT_EQ(ui.messages.size(), shown);
  // The same name retyped counts as a clash even though the only entry with that name is the one
  // being renamed.
  window->RenameListCommand();
  editor = test::OpenEditor(window->list());
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "c.txt");
  test::PressEnter(editor);
  ASSERT_EQ(ui.messages.size(), shown + 1);
  EXPECT_EQ(ui.messages.back().text, "c.txt has already been existed!");
  // Names holding "/" or NUL are refused.
  for (const QString& bad : {QString("a/b"), QString("a") + QChar(0) + "b"}) {
    EXPECT_FALSE(m->setData(m->index(RowOf("c.txt"), 0), bad, Qt::EditRole));
    EXPECT_EQ(ui.messages.back().text, "A name can not contain \"/\" or a NUL character!");
    EXPECT_EQ(ui.messages.back().caption, "ERROR");
  }
  // A case-only rename of c.txt clashes with itself and is refused; the list still shows c.txt.
  EXPECT_FALSE(m->setData(m->index(RowOf("c.txt"), 0), QString("C.TXT"), Qt::EditRole));
  EXPECT_EQ(ui.messages.back().text, "C.TXT has already been existed!");
  EXPECT_TRUE(Names().contains("c.txt"));
  // A directory renamed in the list renames its tree node too.
  ASSERT_TRUE(m->setData(m->index(RowOf("b"), 0), QString("bee"), Qt::EditRole));
  EXPECT_TRUE(Names().contains("bee"));
  EXPECT_EQ(Label(Child(Root(), 1)), "bee");

  // Tree: 20 characters keep 14, 15 are kept whole.
  const QModelIndex a = Child(Root(), 0);
  // Twenty characters are cut to their first 14, while the 15-character name below is kept whole.
  Relabel(a, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(Label(a), "ABCDEFGHIJKLMN");
  EXPECT_TRUE(Names().contains("ABCDEFGHIJKLMN"));
  Relabel(a, "abcdefghijklmno");
  EXPECT_EQ(Label(a), "abcdefghijklmno");
  Relabel(a, "BEE");  // clash with a sibling in another case
  EXPECT_EQ(ui.messages.back().text, "BEE has already been existed!");
  EXPECT_EQ(Label(a), "abcdefghijklmno");
  // A folder is never left without a name (the list refuses it the same way).
  Relabel(a, "");
  EXPECT_EQ(ui.messages.back().text, "Name can not empty!");
  EXPECT_EQ(Label(a), "abcdefghijklmno");
  // Typed in the editor: a long text cut back to the old name is refused
  // like the old name itself, and the node keeps showing the entry's name.
  Relabel(a, "ABCDEFGHIJKLMN");
  window->tree()->setCurrentIndex(a);
  for (const char* typed : {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMN", "x/y"}) {
    SCOPED_TRACE(typed);
    // Each typed text must add exactly one message, and the node's label must go on showing the
    // entry's name after the refusal.
    const size_t before = ui.messages.size();
    window->RenameTreeCommand();
    QLineEdit* node_editor = test::OpenEditor(window->tree());
    ASSERT_NE(node_editor, nullptr);
    node_editor->selectAll();
    QTest::keyClicks(node_editor, typed);
    test::PressEnter(node_editor);
    EXPECT_EQ(ui.messages.size(), before + 1);
    EXPECT_EQ(Label(a), "ABCDEFGHIJKLMN");
    // The refused rename leaves the entry in place under the root.
    EXPECT_EQ(window->image().root->children().empty(), false);
  }
  // The last text typed, x/y, was refused for its slash.
  EXPECT_EQ(ui.messages.back().text, "A name can not contain \"/\" or a NUL character!");
  // Opened and closed without a keystroke: nothing.
  const size_t quiet = ui.messages.size();
  // An editor on the tree opened and closed with Enter and no keystroke adds no message and leaves
  // the label as it was.
  window->RenameTreeCommand();
  test::PressEnter(test::OpenEditor(window->tree()));
  EXPECT_EQ(ui.messages.size(), quiet);
  EXPECT_EQ(Label(a), "ABCDEFGHIJKLMN");
  // The root renames the volume.
  Relabel(Root(), "NEWLABEL");
  EXPECT_EQ(window->image().volume_label, "NEWLABEL");
  EXPECT_EQ(window->image().root->name(), "NEWLABEL");
  EXPECT_TRUE(window->image().modified);
}

TEST_F(MainWindowTest, AddsFilesUntilAClash) {
  test::WriteText(dir / "one.txt", "1");
  test::WriteText(dir / "ONE.TXT.bak", "x");
  test::Run("mkdir -p " + Quote(dir / "second") + " && echo 2 > " + Quote(dir / "second/TWO.txt"));
  test::WriteText(dir / "two.txt", "2");
  test::WriteText(dir / "three.txt", "3");
  // AddDiskPaths adds straight into the current directory without any dialog.
  window->AddDiskPaths(window->current_directory(), {QString::fromStdString(dir / "two.txt")});
  ui.file_lists.push_back({QString::fromStdString(dir / "one.txt"),
                           QString::fromStdString(dir / "second/TWO.txt"),
                           QString::fromStdString(dir / "three.txt")});
  window->AddFilesCommand();
  // The file dialog is asked with a filter in the pipe-separated form that QtNameFilters converts.
  EXPECT_EQ(ui.choices.back().filter, "All Files(*.*)|*.*");
  // New entries appear in the order they were added, not sorted into place.
  EXPECT_EQ(Names(), (QStringList{"two.txt", "one.txt"}));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "TWO.txt has already been existed!");
  EXPECT_EQ(ui.messages[0].caption, "ERROR");

  // A folder brings its branch into the tree.
  ui.paths.push_back(QString::fromStdString(dir / "second"));
  window->AddDirectoryCommand();
  EXPECT_EQ(ui.choices.back().title, "Please choose folder");
  ASSERT_EQ(Children(Root()), 1);
  EXPECT_EQ(Label(Child(Root(), 0)), "second");
}

TEST_F(MainWindowTest, NewFoldersAndDeleting) {
  // The second new folder gets the suffix " 1" so it does not clash with the first.
  window->NewFolderCommand();
  window->NewFolderCommand();
  EXPECT_EQ(Names(), (QStringList{"New Folder", "New Folder 1"}));
  EXPECT_EQ(Children(Root()), 2);
  EXPECT_EQ(window->directory_summary(),
            ui::FilesSummary(2, window->current_directory()->children_bytes()));
  // Delete from the list: entry and node go.
  SelectRows({0});
  // NewFolderCommand leaves an editor open on the new name; Escape closes it so that Delete
  // reaches the list.
  QTest::keyClick(window->list(), Qt::Key_Escape);  // leave the in-place editor
  QTest::keyClick(window->list(), Qt::Key_Delete);
  EXPECT_EQ(Names().size(), 1);
  EXPECT_EQ(Children(Root()), 1);
  // Delete from the tree; the root never goes.
  window->tree()->setCurrentIndex(Root());
  window->UpdateTreeMenu();
  EXPECT_FALSE(window->action("treedelete")->isEnabled());
  QTest::keyClick(window->tree(), Qt::Key_Delete);
  EXPECT_EQ(Folders()->rowCount(), 1);
  window->tree()->setCurrentIndex(Child(Root(), 0));
  window->UpdateTreeMenu();
  EXPECT_TRUE(window->action("treedelete")->isEnabled());
  // Deleting the only folder moves the tree's current node back to the root, whose list is then
  // empty.
  window->DeleteSelectedTreeNode();
  EXPECT_EQ(Children(Root()), 0);
  EXPECT_EQ(window->tree()->currentIndex(), Root());
  EXPECT_TRUE(Names().isEmpty());
}

TEST_F(MainWindowTest, ListMenuEnableRules) {
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(MakeSortImage(dir)), true));
  // With no selection and no current row, all four list actions are disabled.
  window->list()->clearSelection();
  window->list()->setCurrentIndex(QModelIndex());
  window->UpdateListMenu();
  for (const char* n : {"view", "viewtext", "rename", "delete"})
    EXPECT_FALSE(window->action(n)->isEnabled()) << n;
  // A folder enables view but not viewtext; a file enables viewtext as well.
  SelectRows({RowOf("A")});
  window->UpdateListMenu();
  EXPECT_TRUE(window->action("view")->isEnabled());
  EXPECT_FALSE(window->action("viewtext")->isEnabled());
  SelectRows({RowOf("c.txt")});
  window->UpdateListMenu();
  EXPECT_TRUE(window->action("viewtext")->isEnabled());
  // A double click on a file opens it with the desktop's application.
  emit window->list()->doubleClicked(window->list_model()->index(RowOf("B.TXT"), 0));
  ASSERT_EQ(ui.opened.size(), 1);
  EXPECT_EQ(ui.opened[0], QString::fromStdString(window->private_temp_dir() + "/B.TXT"));
  // View with the text editor: extracted into the private folder first.
  window->ViewWithEditorCommand();
  ASSERT_EQ(ui.edited.size(), 1);
  EXPECT_EQ(ui.edited[0], QString::fromStdString(window->private_temp_dir() + "/c.txt"));
  // Three bytes, the length of c.txt's "abc", so the extracted copy holds the file's full content.
  EXPECT_EQ(test::ReadAll(ui.edited[0].toStdString()).size(), 3u);
}

// Opening and closing each context menu with nothing selected must not leave the list toolbar's
// delete and rename buttons disabled.
TEST_F(MainWindowTest, ToolbarStaysEnabledAfterTheContextMenus) {
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(MakeSortImage(dir)), true));
  window->list()->clearSelection();
  window->list()->setCurrentIndex(QModelIndex());
  // The toolbar is found by its object name, so renaming it in the window breaks this lookup.
  auto* list_bar = window->findChild<QToolBar*>("ToolBar2");
  ASSERT_NE(list_bar, nullptr);
  for (QWidget* view :
       {static_cast<QWidget*>(window->list()), static_cast<QWidget*>(window->tree())}) {
    emit view->customContextMenuRequested(QPoint(1, 1));
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->close();
    for (const char* n : {"delete", "rename"})
      EXPECT_TRUE(list_bar->widgetForAction(window->action(n))->isEnabled()) << n;
  }
  // The menu itself still follows its rules while open.
  emit window->list()->customContextMenuRequested(QPoint(1, 1));
  EXPECT_FALSE(window->action("delete")->isEnabled());
  QApplication::activePopupWidget()->close();
}

TEST_F(MainWindowTest, SizeDisplayAndModifiedMark) {
  const std::string iso = MakeSortImage(dir);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(iso), true));
  const QString title = window->windowTitle();
  // The sample image holds only a few bytes, which show as 0M.
  EXPECT_EQ(window->size_text(), "Total Size: 0M");
  // 3145728 = 3 × 1024 × 1024 bytes, so the total reads 3M.
  test::Run("head -c 3145728 /dev/zero > " + Quote(dir / "big.dat"));
  window->current_directory()->AddPath(dir / "big.dat");  // a change made behind the window
  // Six hundred milliseconds of event processing give the window time to notice the outside change
  // before the title and size are read.
  test::Pump(600);
  EXPECT_EQ(window->windowTitle(), title + "*");
  EXPECT_EQ(window->size_text(), "Total Size: 3M");
  test::Pump(600);
  EXPECT_EQ(window->windowTitle(), title + "*");  // once
  // Past an 80-minute CD: a full gauge and the true size.
  test::Run("truncate -s 800M " + Quote(dir / "huge.dat"));
  window->AddDiskPaths(window->current_directory(), {QString::fromStdString(dir / "huge.dat")});
  EXPECT_EQ(window->size_text(), "Total Size: 803M");
  // The gauge is capped at its maximum while the text shows the real total.
  EXPECT_EQ(window->size_gauge()->value(), window->size_gauge()->maximum());
  EXPECT_EQ(window->size_gauge()->maximum(), 360000);
}

TEST_F(MainWindowTest, SavingAndTheSaveQuestion) {
  // Unmodified: Save does nothing, asks nothing.
  window->SaveCommand();
  EXPECT_TRUE(ui.choices.empty());
  // A new image asks for a path, saves, and shows the saved file.
  test::WriteText(dir / "a.txt", "hello");
  window->AddDiskPaths(window->current_directory(), {QString::fromStdString(dir / "a.txt")});
  // Queued before SaveCommand so the path dialog it opens for a new image receives this path.
  ui.paths.push_back(QString::fromStdString(dir / "new.iso"));
  window->SaveCommand();
  ASSERT_EQ(ui.choices.size(), 1u);
  EXPECT_EQ(ui.choices[0].title, "Save ISO File");
  EXPECT_EQ(ui.choices[0].filter, "*.ISO(ISO File)|*.iso");
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + dir / "new.iso"));
  EXPECT_FALSE(window->image().modified);
  // isoinfo extracts a.txt from the written image through its Joliet name to prove the content was
  // saved.
  EXPECT_EQ(test::Capture("isoinfo -J -x /a.txt -i " + Quote(dir / "new.iso")), "hello");
  EXPECT_TRUE(window->recent().isEmpty());  // Save does not add to the list

  // Save As writes another file, opens it and lists it.
  ui.paths.push_back(QString::fromStdString(dir / "copy.iso"));
  window->SaveAsCommand();
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + dir / "copy.iso"));
  EXPECT_EQ(window->recent(), QStringList{QString::fromStdString(dir / "copy.iso")});

  // The question: Cancel keeps everything, No goes on without saving,
  // Yes saves in place.
  window->NewFolderCommand();
  QTest::keyClick(window->list()->focusWidget() ? window->list()->focusWidget() : window->list(),
                  Qt::Key_Escape);
  // Cancel is answered to the question NewImageCommand asks, so the image stays, still modified.
  ui.answers = {ui::kAnswerCancel};
  window->NewImageCommand();
  EXPECT_EQ(ui.messages.back().text,
            QString::fromStdString("Do you want to save " + dir / "copy.iso" + "?"));
  EXPECT_EQ(ui.messages.back().caption, "Query");
  EXPECT_TRUE(window->image().modified);
  ui.answers = {ui::kAnswerYes};
  // Yes saves to the image's own path, copy.iso, and the new folder then shows in isoinfo's
  // listing of it.
  EXPECT_EQ(window->QuerySaveChanges(), ui::kAnswerYes);
  EXPECT_NE(test::Capture("isoinfo -J -f -i " + Quote(dir / "copy.iso")).find("/New Folder"),
            std::string::npos);
  // No goes on without saving, so the new image replaces copy.iso in the title.
  ui.answers = {ui::kAnswerNo};
  window->NewImageCommand();
  EXPECT_EQ(window->windowTitle(), "Dravo ISO Maker - New image file");
  // A modified new image asks about "new image file"; Cancel at the path
  // dialog cancels the whole question.
  window->NewFolderCommand();
  // No path is queued in ui.paths any more, so the path dialog behind Yes returns nothing and the
  // whole question ends as Cancel.
  ui.answers = {ui::kAnswerYes};
  EXPECT_EQ(window->QuerySaveChanges(), ui::kAnswerCancel);
  EXPECT_EQ(ui.messages.back().text, "Do you want to save new image file?");
}

TEST_F(MainWindowTest, BootImageCommands) {
  // The 1000-byte file is refused as a boot image and the 1474560-byte file is accepted.
  test::WriteAll(dir / "odd.img", test::Bytes(1000, 1));
  test::WriteAll(dir / "floppy.img", test::Bytes(1474560, 0xF6));
  EXPECT_FALSE(window->boot_shown());
  // Saving a boot image is disabled while none is loaded.
  EXPECT_FALSE(window->action("bootsave")->isEnabled());
  ui.paths.push_back(QString::fromStdString(dir / "odd.img"));
  window->LoadBootCommand();
  EXPECT_EQ(ui.messages.back().text, "Invalid boot image file!");
  EXPECT_FALSE(window->boot_shown());
  ui.paths.push_back(QString::fromStdString(dir / "floppy.img"));
  window->LoadBootCommand();
  EXPECT_TRUE(window->boot_shown());
  EXPECT_TRUE(window->action("bootsave")->isEnabled());
  // The boot image is written back byte for byte as it was loaded.
  ui.paths.push_back(QString::fromStdString(dir / "out.bif"));
  window->SaveBootCommand();
  EXPECT_EQ(test::ReadAll(dir / "out.bif"), test::ReadAll(dir / "floppy.img"));
  window->ClearBootCommand();
  EXPECT_FALSE(window->boot_shown());
  EXPECT_FALSE(window->action("bootsave")->isEnabled());
}

// A grub-mkrescue image boots BIOS and UEFI: the indicator says so; a
// save that drops its HFS+ says what it left out; a loaded floppy replaces
// the set-up as before.
TEST_F(MainWindowTest, HybridBootSetUpIsNamedAndItsLossesReported) {
  // Required tools are asserted, so the test fails rather than skips when they are absent.
  ASSERT_TRUE(test::HaveTool("grub-mkrescue") && test::HaveTool("mformat"));
  test::Run("mkdir -p " + Quote(dir / "g/boot/grub"));
  test::WriteText(dir / "g/boot/grub/grub.cfg", "echo hello\n");
  // The tool's output goes to /dev/null and only its exit status is checked.
  ASSERT_EQ(test::Run("grub-mkrescue -o " + Quote(dir / "grub.iso") + " " + Quote(dir / "g") +
                      " > /dev/null 2>&1"),
            0);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(dir / "grub.iso"), true));
  EXPECT_TRUE(window->boot_shown());
  EXPECT_EQ(window->boot_summary(), "BIOS + UEFI");
  window->NewFolderCommand();
  ui.paths.push_back(QString::fromStdString(dir / "saved.iso"));
  // Save As warns, with a Warning caption, that it left out the HFS+ part, yet the reopened image
  // still reports both firmware kinds.
  window->SaveAsCommand();
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().caption, "Warning");
  EXPECT_NE(ui.messages.back().text.indexOf("HFS+"), -1);
  EXPECT_EQ(window->boot_summary(), "BIOS + UEFI");  // the saved image, reopened

  // Loading a floppy image replaces the hybrid set-up; its summary is empty while the boot panel
  // stays shown.
  test::WriteAll(dir / "floppy.img", test::Bytes(1474560, 0xF6));
  ui.paths.push_back(QString::fromStdString(dir / "floppy.img"));
  window->LoadBootCommand();
  EXPECT_TRUE(window->boot_shown());
  EXPECT_EQ(window->boot_summary(), "");
  window->ClearBootCommand();
  EXPECT_FALSE(window->boot_shown());
}

TEST_F(MainWindowTest, RecentList) {
  const std::string iso = MakeSortImage(dir);
  // Eleven copies are opened and the list keeps 10, so r0, the oldest, is dropped and r1 comes
  // first, while the menu lists newest first.
  for (int i = 0; i < 11; ++i) {
    const std::string copy = dir / ("r" + std::to_string(i) + ".iso");
    test::Run("cp " + Quote(iso) + " " + Quote(copy));
    ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(copy), true));
  }
  ASSERT_EQ(window->recent().size(), 10);
  EXPECT_EQ(window->recent().front(), QString::fromStdString(dir / "r1.iso"));
  EXPECT_EQ(window->reopen_menu()->actions().front()->text(),
            QString::fromStdString(dir / "r10.iso"));  // newest first
  // Opening r10 again with add set to true appends it a second time; duplicates are kept.
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(dir / "r10.iso"), true));
  EXPECT_EQ(window->recent().count(QString::fromStdString(dir / "r10.iso")), 2);
  // Reopen does not add.
  const QStringList before = window->recent();
  // The menu's last item is the list's oldest entry; reopening it opens that image without
  // changing the list.
  window->reopen_menu()->actions().back()->trigger();
  EXPECT_EQ(window->recent(), before);
  EXPECT_EQ(window->windowTitle(), "Dravo ISO Maker - " + before.front());
  // Kept across runs.
  window.reset();
  window = std::make_unique<MainWindow>();
  window->Start({});
  EXPECT_EQ(window->recent(), before);
  // The command line: the arguments joined with one blank are the path.
  const std::string spaced = dir / "with blank.iso";
  test::Run("cp " + Quote(iso) + " " + Quote(spaced));
  window.reset();
  window = std::make_unique<MainWindow>();
  // The two arguments are joined with one blank into the path of the copy with a blank in its
  // name, which is opened and added as the newest entry.
  window->Start({QString::fromStdString(dir / "with"), "blank.iso"});
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + spaced));
  EXPECT_EQ(window->recent().back(), QString::fromStdString(spaced));
  // A path with "&" shows it, not a mnemonic.
  const std::string amp = dir / "a&b.iso";
  test::Run("cp " + Quote(iso) + " " + Quote(amp));
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(amp), true));
  QAction* newest = window->reopen_menu()->actions().front();
  // Qt reads a single & as a mnemonic marker, so the menu text doubles it, while the status tip
  // keeps the path as it is.
  EXPECT_EQ(newest->text(), QString::fromStdString(dir / "a&&b.iso"));
  EXPECT_EQ(newest->statusTip(), QString::fromStdString(amp));
}

TEST_F(MainWindowTest, PlaceSplittersColumnsAndThePaneAreKeptAcrossRuns) {
  test::Run("mkdir -p " + Quote(dir / "pane"));
  const QString pane_folder = QString::fromStdString(dir / "pane");
  // Size, both splitters, a list column width and the explorer pane's view, folder, sort column
  // and column width are all set here, then stored when the window is destroyed.
  window->resize(640, 520);
  auto* panes = window->findChild<QSplitter*>("Splitter1");
  auto* sides = window->findChild<QSplitter*>("ImageSplitter");
  ASSERT_TRUE(panes && sides);
  panes->setSizes({300, 120});
  sides->setSizes({150, 450});
  const QList<int> pane_sizes = panes->sizes(), side_sizes = sides->sizes();
  window->list()->setColumnWidth(1, 177);
  ui::ExplorerPane* pane = window->explorer();
  pane->SetViewStyle(ui::ExplorerPane::kList);
  pane->ShowFolder(pane_folder);
  pane->ArrangeBy(ui::ExplorerPane::kBySize);
  pane->details()->setColumnWidth(0, 260);
  window.reset();

  // The new window is shown and started as in SetUp so its restored sizes can be read.
  window = std::make_unique<MainWindow>();
  window->show();
  window->Start({});
  EXPECT_EQ(window->size(), QSize(640, 520));
  EXPECT_EQ(window->findChild<QSplitter*>("Splitter1")->sizes(), pane_sizes);
  EXPECT_EQ(window->findChild<QSplitter*>("ImageSplitter")->sizes(), side_sizes);
  EXPECT_EQ(window->list()->columnWidth(1), 177);
  // The list still shows each folder by name first.
  EXPECT_EQ(window->list_model()->sort_column(), ImageListModel::kName);
  pane = window->explorer();
  EXPECT_EQ(pane->view_style(), ui::ExplorerPane::kList);
  EXPECT_EQ(pane->current_folder(), pane_folder);
  EXPECT_EQ(pane->details()->header()->sortIndicatorSection(), ui::ExplorerPane::kBySize);
  EXPECT_EQ(pane->details()->columnWidth(0), 260);

  // Maximised it opens maximised; a folder that went is not gone to.
  window->showMaximized();
  test::Run("rm -rf " + Quote(dir / "pane"));
  window.reset();
  window = std::make_unique<MainWindow>();
  EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
  EXPECT_NE(window->explorer()->current_folder(), pane_folder);
}

// For the two larger rooms the place is three quarters of each side, centred: (1920 − 1440) / 2 =
// 240 and (1080 − 810) / 2 = 135; on the offset screen x is 1920 + (2560 − 1920) / 2 = 2240.
TEST(Application, TheFirstRunUsesALargerScreen) {
  struct Case {
    QRect room, place;
  } cases[] = {
      {{0, 0, 1920, 1080}, {240, 135, 1440, 810}},
      {{0, 0, 1024, 768}, {112, 96, 800, 576}},
      {{0, 0, 800, 600}, {0, 21, 800, 557}},
      {{0, 0, 640, 480}, {0, 0, 640, 480}},
      {{1920, 0, 2560, 1400}, {2240, 175, 1920, 1050}},
  };
  // The room width in the message tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(ui::FirstWindowPlace(c.room), c.place) << c.room.width();
  // No settings: the window takes that place on its screen.
  test::ClearSettings();
  MainWindow window;
  const QRect room = window.screen()->availableGeometry();
  EXPECT_EQ(window.size(), ui::FirstWindowPlace(room).size());
}

TEST_F(MainWindowTest, KeyboardAlone) {
  const std::string iso = MakeSortImage(dir);
  // Shortcuts and key clicks need the window active, so the test waits for activation before
  // typing.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTableView* list = window->list();
  list->setFocus();
  // Open.
  ui.paths.push_back(QString::fromStdString(iso));
  // Ctrl+O opens the path queued just above.
  QTest::keyClick(list, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(Names(), (QStringList{"A", "b", "B.TXT", "c.txt"}));
  // First and last row; Enter opens a folder; Backspace and Alt+Up go up.
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_EQ(list->currentIndex().row(), 3);
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(list->currentIndex().row(), 0);
  // Return and Enter both open the current folder, the first row, A.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(Names(), (QStringList{"inner"}));
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(Names().size(), 4);
  QTest::keyClick(list, Qt::Key_Home);
  QTest::keyClick(list, Qt::Key_Enter);
  EXPECT_EQ(Names(), (QStringList{"inner"}));
  QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(Names().size(), 4);
  // The context menu from the keyboard, both ways.
  for (auto [key, modifiers] :
       {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
    QTest::keyClick(list, key, modifiers);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }
  // (The offscreen platform does not give the activation back by itself.)
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  list->setFocus();
  // New folder named as typed; another one deleted again.
  QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  QLineEdit* editor = test::OpenEditor(list);
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Made");
  test::PressEnter(editor);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  // The second editor is escaped, so that folder keeps the name New Folder 1; processEvents lets
  // the closed editor finish before focus moves back.
  QTest::keyClick(test::OpenEditor(list), Qt::Key_Escape);
  QCoreApplication::processEvents();
  list->setFocus();
  // The new folders appear after the existing entries, in the order they were made.
  EXPECT_EQ(Names(), (QStringList{"A", "b", "B.TXT", "c.txt", "Made", "New Folder 1"}));
  // End makes New Folder 1 current, and Delete removes it.
  QTest::keyClick(list, Qt::Key_End);
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Names(), (QStringList{"A", "b", "B.TXT", "c.txt", "Made"}));
  // Save As.
  ui.paths.push_back(QString::fromStdString(dir / "keys.iso"));
  // Ctrl+Shift+S saves to the queued path; the listing must hold Made and no New Folder.
  QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + dir / "keys.iso"));
  const std::string listing = test::Capture("isoinfo -J -f -i " + Quote(dir / "keys.iso"));
  EXPECT_NE(listing.find("/Made"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("/New Folder"), std::string::npos) << listing;
}

// Every top-level menu text has an access key, and within each menu the letters after & differ,
// ignoring case; separators are skipped.
TEST_F(MainWindowTest, MenusHaveAccessKeys) {
  for (QAction* top : window->menuBar()->actions()) {
    SCOPED_TRACE(top->text().toStdString());
    EXPECT_TRUE(top->text().contains('&'));
    QSet<QChar> keys;
    for (QAction* a : top->menu()->actions()) {
      if (a->isSeparator()) continue;
      const qsizetype at = a->text().indexOf('&');
      ASSERT_GE(at, 0) << a->text().toStdString();
      EXPECT_FALSE(keys.contains(a->text()[at + 1].toLower())) << a->text().toStdString();
      keys.insert(a->text()[at + 1].toLower());
    }
  }
}

TEST_F(MainWindowTest, SizeDisplayStaysOnANarrowWindow) {
  auto* bar = window->findChild<QToolBar*>("ISOToolBar");
  ASSERT_NE(bar, nullptr);
  QLabel* total = nullptr;
  for (QLabel* l : bar->findChildren<QLabel*>())
    if (l->text().startsWith("Total Size: ")) total = l;
  ASSERT_NE(total, nullptr);
  // At each width the total-size label must stay visible and lie wholly inside the toolbar's
  // rectangle.
  for (int width : {800, 560, 480}) {
    SCOPED_TRACE(width);
    window->resize(width, 500);
    // Fifty milliseconds of events let the layout settle after the resize.
    test::Pump(50);
    EXPECT_TRUE(total->isVisible());
    const QRect shown(total->mapTo(bar, QPoint(0, 0)), total->size());
    EXPECT_TRUE(bar->rect().contains(shown));
  }
  // The status bar's two panels are told apart by their frames.
  QList<QLabel*> panels;
  // Only the status bar labels with a frame count as panels.
  for (QLabel* l : window->statusBar()->findChildren<QLabel*>())
    if (l->frameShape() != QFrame::NoFrame) panels << l;
  EXPECT_EQ(panels.size(), 2);
}

TEST_F(MainWindowTest, HelpItemsOpenTheWebAndMail) {
  // The support and home items open their two addresses in that order through the scripted desktop
  // opener.
  window->action("support")->trigger();
  window->action("home")->trigger();
  EXPECT_EQ(ui.opened,
            (QStringList{"mailto:support@dravoiso.org?subject=DravoISO%20Product%20Support",
                         "https://dravoiso.org/"}));
  // Help opens a local file URL that ends in index.html.
  window->action("help")->trigger();
  ASSERT_EQ(ui.opened.size(), 3);
  EXPECT_TRUE(ui.opened[2].startsWith("file:///")) << ui.opened[2].toStdString();
  EXPECT_TRUE(ui.opened[2].endsWith("/index.html")) << ui.opened[2].toStdString();
}

TEST_F(MainWindowTest, RelativePathsGoIntoTheRecentListAbsolute) {
  MakeSortImage(dir);
  const QString here = QDir::currentPath();
  // With the working folder set to dir, both the command-line name and the ./ path are relative.
  QDir::setCurrent(QString::fromStdString(dir.path()));
  window.reset();
  window = std::make_unique<MainWindow>();
  window->Start({"sort.iso"});
  ui.paths.push_back("./sort.iso");
  window->OpenCommand();
  // The working folder is put back right after the two opens, before any check can fail.
  QDir::setCurrent(here);
  const QString absolute = QString::fromStdString(dir / "sort.iso");
  // Both opens add the same absolute path, so it appears twice.
  EXPECT_EQ(window->recent(), (QStringList{absolute, absolute}));
  EXPECT_EQ(window->windowTitle(), "Dravo ISO Maker - " + absolute);
}

TEST_F(MainWindowTest, EndingSignalsCloseTheWindow) {
  // The listener turns SIGTERM, SIGINT and SIGHUP into a close of the window, which goes through
  // the usual save question.
  ui::CloseOnSignals listener(window.get());
  // Unsaved changes: the close query runs, Cancel keeps the window.
  window->NewFolderCommand();
  QTest::keyClick(test::OpenEditor(window->list()), Qt::Key_Escape);
  // Each signal asks the save question once; Cancel keeps the window visible.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ui.answers = {ui::kAnswerCancel};
    const size_t before = ui.messages.size();
    ::raise(signal);
    // The close is handled through the event loop, so events are processed before the messages are
    // counted.
    test::Pump(50);
    ASSERT_EQ(ui.messages.size(), before + 1) << signal;
    EXPECT_EQ(ui.messages.back().caption, "Query");
    EXPECT_TRUE(window->isVisible());
  }
  // Nothing unsaved: the window closes without a question.
  window->image().SetModified(false);
  const size_t before = ui.messages.size();
  ::raise(SIGTERM);
  test::Pump(50);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(ui.messages.size(), before);
}

TEST(Application, HelpAndVersionAreAnsweredOnTheTerminal) {
  // Both --help and -h give the usage text and --version gives the version; the other argument
  // lists give an empty reply.
  EXPECT_TRUE(ui::CommandLineReply({"--help"}).startsWith("Usage: dravoiso"));
  EXPECT_TRUE(ui::CommandLineReply({"-h"}).startsWith("Usage: dravoiso"));
  EXPECT_TRUE(ui::CommandLineReply({"--version"}).contains("4.1"));
  for (const QStringList& window_args : {QStringList{}, QStringList{"/cdburner"},
                                         QStringList{"my", "--help"}, QStringList{"image.iso"}})
    EXPECT_TRUE(ui::CommandLineReply(window_args).isEmpty()) << window_args.join(' ').toStdString();
}

TEST(Application, AboutBoxAndVersionNameTheSameVersion) {
  // "4.1 (build 0083)", then ", commit HASH" in a build from a checkout.
  const QString version = ui::VersionText();
  // Group 1 is the number-and-build part shown as Version in the about box; group 3 is the
  // optional commit, possibly ending in -modified.
  const QRegularExpression form(
      R"(^(\d+\.\d+ \(build \d{4,}\))(, commit ([0-9a-f]+(-modified)?))?$)");
  const QRegularExpressionMatch m = form.match(version);
  ASSERT_TRUE(m.hasMatch()) << version.toStdString();
  EXPECT_EQ(ui::CommandLineReply({"--version"}), "dravoiso (Dravo ISO Maker) " + version + "\n");

  QStringList labels;
  // A zero-delay timer fires inside the about box's modal loop, reads its label texts and closes
  // it; with no modal widget it does nothing and the checks fail.
  QTimer::singleShot(0, [&labels] {
    QWidget* about = QApplication::activeModalWidget();
    if (!about) return;
    for (const QLabel* label : about->findChildren<QLabel*>()) labels << label->text();
    about->close();
  });
  ui::ShowAboutBox(nullptr);
  EXPECT_TRUE(labels.contains("Version: " + m.captured(1))) << labels.join('|').toStdString();
  // A Commit label must be present exactly when the version text has a commit part.
  EXPECT_EQ(labels.contains("Commit " + m.captured(3)), m.hasCaptured(3))
      << labels.join('|').toStdString();
}

TEST(Formats, NamesSortAlphabeticallyThenByCase) {
  // lstrcmpA's order, in every locale: letters first, case breaks ties.
  const QLocale saved;
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
    SCOPED_TRACE(locale.name().toStdString());
    QLocale::setDefault(locale);
    // docs sorts before Documents here, whatever its case.
    EXPECT_LT(ui::CompareNames("docs", "Documents"), 0);
    EXPECT_GT(ui::CompareNames("Documents", "docs"), 0);
    EXPECT_LT(ui::CompareNames("a", "B"), 0);
    EXPECT_NE(ui::CompareNames("a", "A"), 0);  // case-sensitive
    EXPECT_EQ(ui::CompareNames("same", "same"), 0);
  }
  QLocale::setDefault(saved);
}

TEST(Application, CaptionsCarryNoSuffix) {
  // A display name would be appended to every caption by Qt; without one
  // it follows the application name.
  ui::SetUpApplicationNames();
  // SetUpApplicationNames sets the application name and the desktop file name; the display name
  // follows the application name because none is set.
  EXPECT_EQ(QApplication::applicationName(), "DravoISO");
  EXPECT_EQ(QApplication::desktopFileName(), "org.dravoiso.DravoISO");
  QApplication::setApplicationName("probe");
  EXPECT_EQ(QApplication::applicationDisplayName(), "probe");
  // The names are set up again so later tests see the real application name rather than probe.
  ui::SetUpApplicationNames();
}

TEST(Application, SaveDialogAppendsTheExtensionAsWritten) {
  // The desktop's own file dialog, answered with a name without extension.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  test::TempDir dir;
  struct Case {
    const char* extension;
    const char* file;
  } cases[] = {{"BIN", "out.BIN"}, {"ISO", "out.ISO"}, {"iso", "out.iso"}, {"*.iso", "out.iso"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const QString folder = QString::fromStdString(dir.path());
    // The callback runs once the dialog is modal; it types out and accepts, as a user would.
    test::WhenModal<QFileDialog>([folder](QFileDialog* d) {
      d->setDirectory(folder);
      // Typed into the name field, as a user does.
      auto* name = d->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText("out");
      QMetaObject::invokeMethod(d, "accept");
    });
    // The third field of the request is the default extension tried in each case.
    const QString chosen =
        ui::Ui().SaveFile(nullptr, {"Save", "All Files(*.*)|*.*", QString(c.extension)});
    EXPECT_EQ(chosen, QString::fromStdString(dir / c.file));
  }
}

TEST(Formats, GroupedNumbersAndComparison) {
  // Digits are grouped by threes with commas; 3000000000 lies above the 32-bit signed range and
  // still formats.
  EXPECT_EQ(ui::FormatGrouped(0), "0");
  EXPECT_EQ(ui::FormatGrouped(999), "999");
  EXPECT_EQ(ui::FormatGrouped(1000), "1,000");
  EXPECT_EQ(ui::FormatGrouped(1234567), "1,234,567");
  EXPECT_EQ(ui::FormatGrouped(3000000000ull), "3,000,000,000");
  EXPECT_EQ(ui::FilesSummary(2, 1000), "2 files  1,000 bytes");
  // File dialog filters in the classic form become Qt's name filters,
  // each pattern list shown once.
  EXPECT_EQ(ui::QtNameFilters("Bootable Image File(*.bif)|*.bif|All Files(*.*)|*.*"),
            "Bootable Image File (*.bif);;All Files (*)");
  // Patterns joined by semicolons become a list separated by blanks inside one pair of
  // parentheses.
  EXPECT_EQ(ui::QtNameFilters("ISO Files(*.iso;*.bin)|*.iso;*.bin"), "ISO Files (*.iso *.bin)");
  // A parenthesis in the label that is not a pattern list is kept as text.
  EXPECT_EQ(ui::QtNameFilters("Text (plain)|*.txt"), "Text (plain) (*.txt)");
}

// An image with UDF is never saved in place (its UDF would be left
// describing the old files); Save As writes a UDF of the edited tree
// beside ISO 9660 without asking.
TEST_F(MainWindowTest, UdfIsKeptOnSaveAsAndNeverLeftStale) {
  // Unlike MakeSortImage's callers, this test skips when genisoimage is missing.
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  test::Run("mkdir -p " + Quote(dir / "src"));
  test::WriteText(dir / "src/a.txt", "a");
  const std::string bridge = dir / "bridge.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -udf -J -o " + Quote(bridge) + " " + Quote(dir / "src")),
            0);
  // The original bytes are kept to show below that no save touches the file.
  const test::Bytes before = test::ReadAll(bridge);
  // False keeps this open out of the recent list.
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(bridge), false));
  ASSERT_TRUE(window->image().udf_found);
  window->NewFolderCommand();
  QTest::keyClick(window->list()->focusWidget() ? window->list()->focusWidget() : window->list(),
                  Qt::Key_Escape);
  ui.messages.clear();

  // Save is refused with one message naming UDF and Save As, the file is unchanged and the image
  // stays modified.
  window->SaveCommand();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(ui.messages[0].text.contains("UDF")) << ui.messages[0].text.toStdString();
  EXPECT_TRUE(ui.messages[0].text.contains("Save As")) << ui.messages[0].text.toStdString();
  EXPECT_EQ(test::ReadAll(bridge), before);
  EXPECT_TRUE(window->image().modified);
  // Asked to save on the way out: the same refusal, and the edits stay.
  ui.answers = {ui::kAnswerYes};
  // Yes to the question ends as Cancel because the save in place is refused the same way.
  EXPECT_EQ(window->QuerySaveChanges(), ui::kAnswerCancel);
  EXPECT_TRUE(ui.messages.back().text.contains("Save As"));
  EXPECT_EQ(test::ReadAll(bridge), before);
  EXPECT_TRUE(window->image().modified);

  // Save As: nothing asked, the UDF written with the new folder, and the
  // saved image is the one shown.
  ui.messages.clear();
  // No answers are queued, so any question asked during Save As would show up in the messages
  // checked below.
  ui.answers.clear();
  ui.paths.push_back(QString::fromStdString(dir / "out.iso"));
  window->SaveAsCommand();
  for (const auto& m : ui.messages) EXPECT_NE(m.caption, "Query") << m.text.toStdString();
  EXPECT_EQ(window->windowTitle(), QString::fromStdString("Dravo ISO Maker - " + dir / "out.iso"));
  // The saved copy is the one now shown: it has UDF and is no longer modified.
  EXPECT_TRUE(window->image().udf_found);
  EXPECT_FALSE(window->image().modified);
  EXPECT_NE(test::Capture("isoinfo -J -f -i " + Quote(dir / "out.iso")).find("/New Folder"),
            std::string::npos);
  // When 7z is present, its UDF listing must show the new folder too.
  if (test::HaveTool("7z")) {
    EXPECT_NE(test::Capture("7z l -tudf " + Quote(dir / "out.iso")).find("New Folder"),
              std::string::npos);
  }
  // The original image is still byte for byte the same after Save As.
  EXPECT_EQ(test::ReadAll(bridge), before);
}

}  // namespace
}  // namespace dravo
