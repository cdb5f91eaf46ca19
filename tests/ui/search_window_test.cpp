/*
 * Drives the search window against a real main window: an image is built with genisoimage, or
 * sparse disk folders are added, and a SearchWindow is opened over one of its directory nodes. The
 * fixture owns the main window, a scripted UI that records messages, opened and edited paths and
 * hands out queued answers and paths, and a temp dir. A search is started with Start, which
 * returns at once; WaitIdle then pumps events until the Stop button goes grey. The helpers read
 * the results model's columns back as strings, so each check compares plain lists.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "tree/directory.h"
#include "ui/dir_select_dialog.h"
#include "ui/drag_drop.h"
#include "ui/explorer_pane.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/search_window.h"

namespace dravo {
namespace {

using test::Quote;
using ui::MainWindow;
using ui::SearchResultModel;
using ui::SearchWindow;

// readme.txt ("Hello world"), DOCS/a.txt ("HeLLo"), DOCS/SUB/b.txt,
// DOCS/SUB/deep.txt ("say hello"), pics/x.bin; all dated 2001-02-03 12:00 UTC
// except DOCS/SUB/deep.txt (2011-02-03).
std::string MakeSearchImage(const test::TempDir& dir) {
  // The tree is laid out on disk and dated first, then packed with Joliet (-J) and Rock Ridge (-r)
  // names, so the image shows the mixed-case names the tests look for.
  const std::string tree = dir / "tree";
  test::Run("mkdir -p " + Quote(tree + "/DOCS/SUB") + " " + Quote(tree + "/pics"));
  test::WriteText(tree + "/readme.txt", "Hello world");
  test::WriteText(tree + "/DOCS/a.txt", "HeLLo");
  test::WriteText(tree + "/DOCS/SUB/b.txt", "nothing here");
  test::WriteText(tree + "/DOCS/SUB/deep.txt", "say hello");
  test::WriteText(tree + "/pics/x.bin", "0123456789");
  // find passes every file and directory, the top one included, to a single touch; deep.txt is
  // redated afterwards, so the date filters can tell it from all the rest.
  test::Run("find " + Quote(tree) + " -exec touch -d '2001-02-03 12:00 UTC' {} +");
  test::Run("touch -d '2011-02-03 12:00 UTC' " + Quote(tree + "/DOCS/SUB/deep.txt"));
  const std::string iso = dir / "search.iso";
  // EXPECT rather than ASSERT: a fatal gtest assertion only works in a function returning void,
  // and this one returns the path.
  EXPECT_EQ(test::Run("genisoimage -quiet -J -r -V SEARCHVOL -o " + Quote(iso) + " " + Quote(tree)),
            0);
  return iso;
}

// `folders` folders of `files` sparse files of 2 MiB each, every one ending
// in "needle": a text search reads them all, long enough to be stopped or
// to have entries deleted under it.
std::string MakeSlowFolder(const test::TempDir& dir, int folders, int files) {
  // With folders 2 and files 400 a full text search reads 800 files of 2 MiB, 1600 MiB in all, far
  // more than the few results the tests wait for.
  const std::string top = dir / "slow";
  for (int d = 0; d < folders; ++d) {
    const std::string sub = top + "/D" + std::to_string(d);
    test::Run("mkdir -p " + Quote(sub));
    for (int f = 0; f < files; ++f) {
      const std::string path = sub + "/f" + std::to_string(f) + ".dat";
      // Each file is created empty or truncated, so a rerun in the same dir starts again from zero
      // length.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      EXPECT_GE(fd, 0);
      // 2 << 20 is 2097152 bytes, 2 MiB; the six bytes of "needle" go to offsets 2097146 to
      // 2097151.
      constexpr off_t kSize = 2 << 20;
      // pwrite past the end grows the file to kSize and leaves a hole before the write, so the
      // file takes little disk space yet reads as 2 MiB with the match in its last bytes.
      EXPECT_EQ(::pwrite(fd, "needle", 6, kSize - 6), 6);
      ::close(fd);
    }
  }
  return top;
}

// Each test gets a fresh, shown main window; the members below are built before SetUp runs and
// outlive TearDown.
class SearchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are cleared before the window is built, so a size stored by an earlier test's
    // search window does not carry over.
    test::ClearSettings();
    window = std::make_unique<MainWindow>();
    window->show();
    window->Start({});
  }
  void TearDown() override {
    // The modified flag is cleared before the window is destroyed, as the save tests also do after
    // their last save.
    window->image().SetModified(false);
    window.reset();
  }
  void OpenSearchImage() {
    ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(MakeSearchImage(dir)), true));
  }
  // Looks the path up from the open image's root; a missing path gives nullptr, which the tests
  // compare against to prove a delete. Callers pass only folder paths, as the cast assumes a
  // directory node.
  DravoISONodeTree* Dir(const std::string& path) {
    return static_cast<DravoISONodeTree*>(FindEntry(*window->image().root, path));
  }
  SearchWindow* NewSearch(DravoISONodeTree* root) {
    // The window gets the main window as parent and the test keeps only a raw pointer; it never
    // deletes it.
    auto* w = new SearchWindow(window.get(), root);
    w->show();
    return w;
  }
  // Waits until the search of `w` has ended (at most 60 s).
  static void WaitIdle(SearchWindow* w) {
    QElapsedTimer t;
    t.start();
    while (w->stop_button()->isEnabled() && t.elapsed() < 60000) test::Pump(5);
    // A timeout after 60000 ms fails here; being fatal, it returns only from WaitIdle, and the
    // calling test goes on.
    ASSERT_FALSE(w->stop_button()->isEnabled()) << "the search did not end";
  }
  static void Search(SearchWindow* w, const QString& pattern, const QString& text = QString()) {
    // Both fields are set on every call, so an empty text turns off the previous call's text
    // search.
    w->name_edit()->setText(pattern);
    w->text_edit()->setText(text);
    w->Start();
    WaitIdle(w);
  }
  static QStringList Column(SearchWindow* w, int column) {
    QStringList cells;
    for (int r = 0; r < w->model()->rowCount(); ++r)
      cells << w->model()->index(r, column).data().toString();
    return cells;
  }
  // Pairs each row as "location name", for example "/DOCS a.txt".
  static QStringList Rows(SearchWindow* w) {
    QStringList rows;
    const QStringList names = Column(w, SearchResultModel::kName);
    const QStringList places = Column(w, SearchResultModel::kLocation);
    for (int r = 0; r < names.size(); ++r) rows << places[r] + " " + names[r];
    return rows;
  }
  static void SelectNamed(SearchWindow* w, const QStringList& names) {
    QItemSelectionModel* sel = w->results()->selectionModel();
    sel->clearSelection();
    // Each name is matched to its first row in the name column, so a name that appears twice
    // always selects that first row.
    const QStringList all = Column(w, SearchResultModel::kName);
    for (const QString& n : names) {
      const int r = static_cast<int>(all.indexOf(n));
      ASSERT_GE(r, 0) << n.toStdString();
      // NoUpdate moves the current row without touching the selection, then select adds the whole
      // row; several names thus end up selected together, with the last one current.
      sel->setCurrentIndex(w->model()->index(r, 0), QItemSelectionModel::NoUpdate);
      sel->select(w->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  QStringList ListNames() {
    QStringList names;
    // Column 0 of the main list holds the entry names.
    for (int r = 0; r < window->list_model()->rowCount(); ++r)
      names << window->list_model()->index(r, 0).data().toString();
    return names;
  }

  // dir is declared first, so it is destroyed last, after ui and window.
  test::TempDir dir;
  // ScriptedUi records what the program shows and supplies the answers and paths queued into it;
  // one test detaches it with SetUi(nullptr) to get real message boxes.
  test::ScriptedUi ui;
  std::unique_ptr<MainWindow> window;
};

TEST_F(SearchWindowTest, StartsFindsInWalkOrderAndResets) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  EXPECT_EQ(w->windowTitle(), "Search ...");
  EXPECT_EQ(w->path_edit()->text(), "/");
  EXPECT_FALSE(w->expanded());
  EXPECT_FALSE(w->stop_button()->isEnabled());
  EXPECT_FALSE(w->after_box()->isChecked());
  EXPECT_FALSE(w->before_box()->isChecked());
  EXPECT_TRUE(w->subfolders_box()->isChecked());
  // The height before any search is kept, so Reset can be shown to shrink the window back to it.
  const int collapsed = w->height();

  w->name_edit()->setText("*.TXT");
  // Start returns while the walk is still running, so the checks below see the busy state.
  w->Start();
  // While the walk runs: expanded, Stop the only button, the animation on.
  EXPECT_TRUE(w->expanded());
  EXPECT_GT(w->height(), collapsed);
  EXPECT_FALSE(w->start_button()->isEnabled());
  EXPECT_FALSE(w->reset_button()->isEnabled());
  EXPECT_FALSE(w->browse_button()->isEnabled());
  EXPECT_TRUE(w->stop_button()->isEnabled());
  EXPECT_TRUE(w->busy_indicator()->isVisible());
  // A QProgressBar whose maximum is 0 shows the moving busy animation and no percentage.
  EXPECT_EQ(w->busy_indicator()->maximum(), 0);
  WaitIdle(w);
  EXPECT_FALSE(w->busy_indicator()->isVisible());
  EXPECT_TRUE(w->start_button()->isEnabled());
  // One directory's matches, then its subfolders', depth first.
  EXPECT_EQ(Rows(w),
            (QStringList{"/ readme.txt", "/DOCS a.txt", "/DOCS/SUB b.txt", "/DOCS/SUB deep.txt"}));
  EXPECT_EQ(w->status_text(), "Found 4 files or directories");
  // Sizes are bytes: "Hello world" is 11.
  EXPECT_EQ(Column(w, SearchResultModel::kSize)[0], "11");
  EXPECT_FALSE(w->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  // The Type cell must read the same as column 2 of the main list's row for the same file.
  EXPECT_EQ(Column(w, SearchResultModel::kType)[0],
            window->list_model()->index(ListNames().indexOf("readme.txt"), 2).data().toString());

  struct Case {
    const char* name;
    const char* text;
    bool subfolders;
    const char* after;
    const char* before;
    QStringList rows;
  };
  // All cases run on the same window, so the subfolders and date boxes are set on every pass and
  // nothing is carried over from the case before.
  const Case cases[] = {
      // A text search lists files only, in either letter case.
      {"", "hello", true, nullptr, nullptr, {"/ readme.txt", "/DOCS a.txt", "/DOCS/SUB deep.txt"}},
      {"*", "", false, nullptr, nullptr, {"/ DOCS", "/ pics", "/ readme.txt"}},
      {"", "", true, "2005-01-01 00:00", nullptr, {"/DOCS/SUB deep.txt"}},
      {"*.txt",
       "",
       true,
       nullptr,
       "2005-01-01 00:00",
       {"/ readme.txt", "/DOCS a.txt", "/DOCS/SUB b.txt"}},
      // The picker's fields are UTC: 12:00 on the files' day is not after.
      {"*.txt", "", true, "2001-02-03 12:01", "2011-02-03 11:59", {}},
      {"nothing*", "", true, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.text);
    w->subfolders_box()->setChecked(c.subfolders);
    w->after_box()->setChecked(c.after != nullptr);
    w->before_box()->setChecked(c.before != nullptr);
    if (c.after)
      w->after_edit()->setDateTime(
          QDateTime::fromString(QString::fromLatin1(c.after), "yyyy-MM-dd HH:mm"));
    if (c.before)
      w->before_edit()->setDateTime(
          QDateTime::fromString(QString::fromLatin1(c.before), "yyyy-MM-dd HH:mm"));
    Search(w, c.name, c.text);
    EXPECT_EQ(Rows(w), c.rows);
    EXPECT_EQ(w->status_text(), QString("Found %1 files or directories").arg(c.rows.size()));
  }

  // Reset empties every field and the results, restores the default checks, subfolders on, and
  // shrinks the window back to its collapsed height.
  w->Reset();
  EXPECT_FALSE(w->expanded());
  EXPECT_EQ(w->height(), collapsed);
  EXPECT_TRUE(w->name_edit()->text().isEmpty());
  EXPECT_TRUE(w->text_edit()->text().isEmpty());
  EXPECT_FALSE(w->after_box()->isChecked());
  EXPECT_FALSE(w->before_box()->isChecked());
  EXPECT_TRUE(w->subfolders_box()->isChecked());
  EXPECT_EQ(w->model()->rowCount(), 0);
}

TEST_F(SearchWindowTest, ResultsArriveWhileSearchingAndStopEndsIt) {
  window->AddDiskPaths(window->image().root.get(),
                       {QString::fromStdString(MakeSlowFolder(dir, 2, 400))});
  SearchWindow* w = NewSearch(window->image().root.get());
  QPointer<SearchWindow> alive(w);
  w->text_edit()->setText("NEEDLE");
  w->Start();
  QElapsedTimer t;
  t.start();
  while (w->model()->rowCount() < 2 && t.elapsed() < 30000) test::Pump(2);
  ASSERT_GE(w->model()->rowCount(), 2);
  EXPECT_TRUE(w->searching());
  // The status names the folder being read; all matches lie under /slow/D0 or /slow/D1.
  EXPECT_TRUE(w->status_text().startsWith("Searching /slow/D")) << w->status_text().toStdString();
  EXPECT_TRUE(w->status_text().endsWith(" ..."));
  // f0.dat and f1.dat come first because files are read in order within the first folder.
  EXPECT_EQ(Column(w, SearchResultModel::kName).mid(0, 2), (QStringList{"f0.dat", "f1.dat"}));
  // Closing is refused while the walk runs.
  EXPECT_FALSE(w->close());
  test::Pump(10);
  ASSERT_FALSE(alive.isNull());
  EXPECT_TRUE(w->isVisible());

  w->Stop();
  WaitIdle(w);
  const int rows = w->model()->rowCount();
  // Fewer than the 800 possible matches proves Stop ended the walk early; the status then counts
  // just the rows kept.
  EXPECT_LT(rows, 800);
  EXPECT_EQ(w->status_text(), QString("Found %1 files or directories").arg(rows));
  EXPECT_TRUE(w->close());
  test::Pump(10);
  // The closed window is deleted later; flushing the DeferredDelete events lets the QPointer turn
  // null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_TRUE(window->search_windows().isEmpty());
}

TEST_F(SearchWindowTest, DeletingUnderARunningSearchDropsTheRowsBelow) {
  window->AddDiskPaths(window->image().root.get(),
                       {QString::fromStdString(MakeSlowFolder(dir, 3, 300))});
  DravoISONodeTree* slow = Dir("/slow");
  ASSERT_NE(slow, nullptr);
  SearchWindow* names = NewSearch(slow);
  // A second window over the same folder, used to show the deletes also reach a window that is not
  // searching.
  Search(names, "D*");  // the three folders
  ASSERT_EQ(names->model()->rowCount(), 3);
  SearchWindow* w = NewSearch(slow);
  w->text_edit()->setText("needle");
  w->Start();
  QElapsedTimer t;
  t.start();
  while (w->model()->rowCount() == 0 && t.elapsed() < 30000) test::Pump(2);
  ASSERT_TRUE(w->searching());
  // The main window deletes D0 (in whose files the walk is) from its tree.
  ASSERT_TRUE(window->folder_model()->IndexOf(Dir("/slow/D0")).isValid());
  window->tree()->setCurrentIndex(window->folder_model()->IndexOf(Dir("/slow/D0")));
  window->DeleteSelectedTreeNode();
  EXPECT_EQ(Dir("/slow/D0"), nullptr);
  // Deleting a folder the walk is in ends the search: Stop is grey at once, with no wait.
  EXPECT_FALSE(w->searching());
  EXPECT_FALSE(w->stop_button()->isEnabled());
  // Every row at or under the deleted folder leaves the results; rows from elsewhere stay.
  for (const QString& place : Column(w, SearchResultModel::kLocation))
    EXPECT_FALSE(place.startsWith("/slow/D0")) << place.toStdString();
  EXPECT_EQ(Column(names, SearchResultModel::kName), (QStringList{"D1", "D2"}));
  // Searched again, the rest is still there; delete from a search window.
  w->text_edit()->clear();
  Search(w, "D*");
  ASSERT_EQ(Column(w, SearchResultModel::kName), (QStringList{"D1", "D2"}));
  SelectNamed(w, {"D2"});
  // Delete on a selected row removes the entry from the image and its row from both windows.
  QTest::keyClick(w->results(), Qt::Key_Delete);
  EXPECT_EQ(Column(w, SearchResultModel::kName), (QStringList{"D1"}));
  EXPECT_EQ(Column(names, SearchResultModel::kName), (QStringList{"D1"}));
  EXPECT_EQ(Dir("/slow/D2"), nullptr);
  EXPECT_NE(Dir("/slow/D1"), nullptr);
}

TEST_F(SearchWindowTest, TheListSortingAFolderStopsTheSearchesFirst) {
  const std::string mixed = dir / "mixed";
  test::Run("mkdir -p " + Quote(mixed));
  test::WriteText(mixed + "/a.txt", "a");
  test::WriteText(mixed + "/B.TXT", "b");
  window->AddDiskPaths(
      window->image().root.get(),
      {QString::fromStdString(MakeSlowFolder(dir, 2, 300)), QString::fromStdString(mixed)});
  DravoISONodeTree* folder = Dir("/mixed");
  // As added, children are in byte order, and "B" (0x42) sorts before "a" (0x61).
  ASSERT_EQ(folder->children()[0]->name(), "B.TXT");  // as added: by bytes
  SearchWindow* w = NewSearch(Dir("/slow"));
  w->text_edit()->setText("needle");
  w->Start();
  QElapsedTimer t;
  t.start();
  while (w->model()->rowCount() == 0 && t.elapsed() < 30000) test::Pump(2);
  ASSERT_TRUE(w->searching());
  // Shown, the folder takes the list's order: an edit the walk must not see.
  window->RevealDirectory(folder);
  EXPECT_EQ(folder->children()[0]->name(), "a.txt");
  WaitIdle(w);
  // Fewer rows than the 600 possible, 2 folders of 300, shows the walk was stopped instead of
  // running to its end.
  EXPECT_LT(w->model()->rowCount(), 600);
}

TEST_F(SearchWindowTest, DeletesReachEveryWindowAndTheMainList) {
  OpenSearchImage();
  SearchWindow* all = NewSearch(window->image().root.get());
  Search(all, "*");
  // The 8 rows are DOCS, pics, SUB, readme.txt, a.txt, b.txt, deep.txt and x.bin.
  ASSERT_EQ(all->model()->rowCount(), 8);
  SearchWindow* texts = NewSearch(window->image().root.get());
  Search(texts, "*.txt");
  ASSERT_EQ(texts->model()->rowCount(), 4);
  // DOCS from the main list: its rows and every row below it go.
  window->list()->selectRow(static_cast<int>(ListNames().indexOf("DOCS")));
  window->DeleteSelectedListItems();
  // Deleting DOCS takes a.txt, SUB, b.txt and deep.txt with it, leaving 3 rows of the 8.
  EXPECT_EQ(Rows(all), (QStringList{"/ pics", "/ readme.txt", "/pics x.bin"}));
  EXPECT_EQ(Rows(texts), (QStringList{"/ readme.txt"}));
  // readme.txt from a search window: gone from the other window and the list.
  SelectNamed(all, {"readme.txt"});
  all->DeleteRows();
  EXPECT_EQ(Rows(all), (QStringList{"/ pics", "/pics x.bin"}));
  EXPECT_EQ(texts->model()->rowCount(), 0);
  EXPECT_EQ(ListNames(), (QStringList{"pics"}));
  // A folder and a file below it, both selected: one delete, no message.
  SelectNamed(all, {"pics", "x.bin"});
  // x.bin is gone with pics before its own turn comes, and that raises no message.
  all->DeleteRows();
  EXPECT_EQ(all->model()->rowCount(), 0);
  EXPECT_TRUE(ListNames().isEmpty());
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(SearchWindowTest, SortsFoldersFirstAscendingAndLastDescending) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  Search(w, "*");
  QHeaderView* header = w->results()->header();
  // The click is emitted as the header's signal, as a mouse click would; the first click sorts
  // ascending.
  header->sectionClicked(SearchResultModel::kName);
  // Ascending puts folders first, each group ignoring letter case: pics before SUB, a.txt before
  // b.txt.
  EXPECT_EQ(
      Column(w, SearchResultModel::kName),
      (QStringList{"DOCS", "pics", "SUB", "a.txt", "b.txt", "deep.txt", "readme.txt", "x.bin"}));
  header->sectionClicked(SearchResultModel::kName);
  // A second click reverses the whole order, so the folders come last.
  EXPECT_EQ(
      Column(w, SearchResultModel::kName),
      (QStringList{"x.bin", "readme.txt", "deep.txt", "b.txt", "a.txt", "SUB", "pics", "DOCS"}));
  // Sizes as numbers: 5 < 9 < 10 < 11 < 12.
  header->sectionClicked(SearchResultModel::kSize);
  // Sizes compare as numbers, 5, 9, 10, 11, 12; as text "10" would come before "5". The first
  // three rows are the folders.
  EXPECT_EQ(Column(w, SearchResultModel::kName).mid(3),
            (QStringList{"a.txt", "deep.txt", "x.bin", "readme.txt", "b.txt"}));
  header->sectionClicked(SearchResultModel::kLocation);
  // Folders still lead and each group is ordered by location: the folders DOCS and pics in "/" and
  // SUB in "/DOCS", then readme.txt in "/", a.txt in "/DOCS", b.txt and deep.txt in "/DOCS/SUB",
  // and x.bin in "/pics".
  EXPECT_EQ(Column(w, SearchResultModel::kLocation),
            (QStringList{"/", "/", "/DOCS", "/", "/DOCS", "/DOCS/SUB", "/DOCS/SUB", "/pics"}));
}

TEST_F(SearchWindowTest, RenamesInPlaceWithTheEngineRules) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  Search(w, "*");
  struct Case {
    const char* row;
    const char* typed;
    const char* shown;  // the row's caption afterwards
    const char* message;
  };
  // The cases build on each other: the two refused ones leave deep.txt as it was, then it becomes
  // deeper.txt and SUB becomes Inner.
  const Case cases[] = {
      {"deep.txt", "B.TXT", "deep.txt", "B.TXT has already been existed!"},
      {"deep.txt", "", "deep.txt", "Name can not empty!"},
      {"deep.txt", "deeper.txt", "deeper.txt", nullptr},
      {"SUB", "Inner", "Inner", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui.messages.clear();
    SelectNamed(w, {c.row});
    w->results()->setFocus();
    QTest::keyClick(w->results(), Qt::Key_F2);
    QLineEdit* editor = test::OpenEditor(w->results());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    // With the whole name selected, Backspace leaves the editor empty.
    if (*c.typed)
      QTest::keyClicks(editor, c.typed);
    else
      QTest::keyClick(editor, Qt::Key_Backspace);
    test::PressEnter(editor);
    EXPECT_TRUE(Column(w, SearchResultModel::kName).contains(c.shown));
    if (c.message) {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, c.message);
      EXPECT_EQ(ui.messages[0].caption, "ERROR");
    } else {
      EXPECT_TRUE(ui.messages.empty());
    }
  }
  // Both renames reached the image: the file keeps its new name inside the renamed folder.
  EXPECT_NE(FindEntry(*window->image().root, "/DOCS/Inner/deeper.txt"), nullptr);
  // The folder tree shows the new folder name.
  EXPECT_EQ(window->folder_model()->IndexOf(Dir("/DOCS/Inner")).data().toString(), "Inner");
}

TEST_F(SearchWindowTest, MenuRulesViewAndContainingFolder) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  Search(w, "*.txt");
  w->results()->clearSelection();
  w->UpdateMenu();
  // With no row selected, the four actions needing one row are grey, while extract, delete and
  // select-all stay enabled.
  for (const char* n : {"openfolder", "view", "viewtext", "rename"})
    EXPECT_FALSE(w->menu_action(n)->isEnabled()) << n;
  for (const char* n : {"extract", "delete", "selectall"})
    EXPECT_TRUE(w->menu_action(n)->isEnabled()) << n;
  QTest::keyClick(w->results(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w->SelectedEntries().size(), 4);
  w->UpdateMenu();
  // rename is enabled with all four rows selected.
  EXPECT_TRUE(w->menu_action("rename")->isEnabled());

  SelectNamed(w, {"deep.txt"});
  w->OpenContainingFolder();
  EXPECT_EQ(window->current_directory(), Dir("/DOCS/SUB"));
  // ViewRow(true) copies the file into the main window's private temp dir and passes that copy to
  // the text editor.
  w->ViewRow(true);
  ASSERT_EQ(ui.edited.size(), 1);
  EXPECT_EQ(ui.edited[0], QString::fromStdString(window->private_temp_dir() + "/deep.txt"));
  // Row 0 is readme.txt in walk order; a double-click opens its copy from the same temp dir.
  emit w->results()->doubleClicked(w->model()->index(0, 0));  // readme.txt
  ASSERT_EQ(ui.opened.size(), 1);
  EXPECT_EQ(ui.opened[0], QString::fromStdString(window->private_temp_dir() + "/readme.txt"));
  // A folder row shows the folder in the main window.
  window->RevealDirectory(window->image().root.get());
  Search(w, "SUB");
  emit w->results()->doubleClicked(w->model()->index(0, 0));
  EXPECT_EQ(window->current_directory(), Dir("/DOCS/SUB"));
  SelectNamed(w, {"SUB"});
  w->ViewRow(true);  // directories are not for the text editor
  EXPECT_EQ(ui.edited.size(), 1);
}

TEST_F(SearchWindowTest, DropAndExtractByNameForDragAndDrop) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  Search(w, "*.txt");
  DravoISONodeTree* pics = Dir("/pics");
  // readme.txt and a.txt move into pics.
  SelectNamed(w, {"readme.txt", "a.txt"});
  // The slot is called by name through the meta-object, so its argument types must match what
  // Q_ARG passes; the true flag makes it a move.
  ASSERT_TRUE(QMetaObject::invokeMethod(w, "DropSearchSelection", Qt::DirectConnection,
                                        Q_ARG(dravo::DravoISONodeTree*, pics), Q_ARG(bool, true)));
  EXPECT_NE(FindEntry(*window->image().root, "/pics/readme.txt"), nullptr);
  EXPECT_NE(FindEntry(*window->image().root, "/pics/a.txt"), nullptr);
  EXPECT_EQ(FindEntry(*window->image().root, "/readme.txt"), nullptr);
  EXPECT_EQ(FindEntry(*window->image().root, "/DOCS/a.txt"), nullptr);
  // Moved entries leave the results; the rows under DOCS/SUB stay.
  EXPECT_EQ(Rows(w), (QStringList{"/DOCS/SUB b.txt", "/DOCS/SUB deep.txt"}));
  EXPECT_FALSE(ListNames().contains("readme.txt"));

  SelectNamed(w, {"deep.txt"});
  ASSERT_TRUE(QMetaObject::invokeMethod(w, "DropSearchSelection", Qt::DirectConnection,
                                        Q_ARG(dravo::DravoISONodeTree*, Dir("/DOCS/SUB")),
                                        Q_ARG(bool, true)));
  // What already lies in the target is left out: nothing copied, nothing moved.
  EXPECT_NE(FindEntry(*window->image().root, "/DOCS/SUB/deep.txt"), nullptr);
  // Both rows are kept, deep.txt included, since it was left in place.
  EXPECT_EQ(w->model()->rowCount(), 2);
  // A clash stops the drop with its message, and a move then deletes nothing.
  test::WriteText(dir / "b.txt", "other");
  // A second b.txt in pics makes the drop of DOCS/SUB/b.txt clash there.
  window->AddDiskPaths(pics, {QString::fromStdString(dir / "b.txt")});
  SelectNamed(w, {"b.txt"});
  QMetaObject::invokeMethod(w, "DropSearchSelection", Qt::DirectConnection,
                            Q_ARG(dravo::DravoISONodeTree*, pics), Q_ARG(bool, true));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "b.txt has already been existed!");
  EXPECT_EQ(ui.messages[0].caption, "ERROR");
  EXPECT_NE(FindEntry(*window->image().root, "/DOCS/SUB/b.txt"), nullptr);

  const std::string out = dir / "out";
  test::Run("mkdir -p " + Quote(out));
  SelectNamed(w, {"b.txt", "deep.txt"});
  // The list is filled with "stale" first, so the check below proves the slot replaces its
  // contents instead of appending to them.
  QStringList names{"stale"};
  ASSERT_TRUE(QMetaObject::invokeMethod(w, "ExtractSearchSelection", Qt::DirectConnection,
                                        Q_ARG(QString, QString::fromStdString(out)),
                                        Q_ARG(QStringList*, &names)));
  EXPECT_EQ(names, (QStringList{"b.txt", "deep.txt"}));
  // 9 bytes is "say hello" and 12 is "nothing here", the files' own contents.
  EXPECT_EQ(test::ReadAll(out + "/deep.txt").size(), 9u);
  EXPECT_EQ(test::ReadAll(out + "/b.txt").size(), 12u);
}

TEST_F(SearchWindowTest, RowsDragOutWithTheMouseIntoThePaneAndOntoImageFolders) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  Search(w, "*.txt");
  QTreeView* view = w->results();
  QWidget* port = view->viewport();
  const QStringList names = Column(w, SearchResultModel::kName);
  const QPoint at =
      view->visualRect(w->model()->index(static_cast<int>(names.indexOf("readme.txt")), 0))
          .center();
  // Press on a row (which selects it) and move past the drag distance.
  QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
  const QPoint to = at + QPoint(QApplication::startDragDistance() + 5, 2);
  // Raw move events are sent with the left button held, first 1 px and then past the drag
  // distance, so the view sees a held-button drag and starts one.
  for (const QPoint& at : {at + QPoint(1, 0), to}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(port->mapToGlobal(at)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
  }
  QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to);
  // The drag loop has ended (at once where nothing can be dropped); its
  // drag waits to be freed and is kept here to drop by hand.
  std::unique_ptr<QDrag> drag(view->findChild<QDrag*>());
  ASSERT_TRUE(drag) << "no drag started";
  // Dropping its pending DeferredDelete and clearing its parent keep the drag from being freed
  // twice: unique_ptr alone now owns it.
  QCoreApplication::removePostedEvents(drag.get(), QEvent::DeferredDelete);
  drag->setParent(nullptr);
  auto* data = qobject_cast<ui::ImageDragData*>(drag->mimeData());
  ASSERT_TRUE(data);
  // The drag's data tells it came from a search and from this window, and carries just the pressed
  // row's entry.
  EXPECT_TRUE(data->from_search());
  EXPECT_EQ(data->source(), w);
  ASSERT_EQ(data->entries().size(), 1u);
  EXPECT_EQ(data->entries()[0]->name(), "readme.txt");

  // Onto the explorer pane: the file is written into its folder.
  const std::string out = dir / "pane";
  test::Run("mkdir -p " + Quote(out));
  ui::ExplorerPane* pane = window->explorer();
  pane->ShowFolder(QString::fromStdString(out));
  {
    ui::DragInFlight flight(data);
    QWidget* pane_port = pane->list()->viewport();
    // A point 3 px above the viewport's bottom edge, so the drop lands on the shown folder itself
    // and not on an item in it.
    const QPoint empty(5, pane_port->height() - 3);
    QDragEnterEvent enter(empty, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(pane_port, &enter);
    QDropEvent drop(QPointF(empty), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton,
                    Qt::NoModifier);
    QApplication::sendEvent(pane_port, &drop);
    EXPECT_TRUE(drop.isAccepted());
  }
  // 11 bytes is "Hello world", readme.txt's contents.
  EXPECT_EQ(test::ReadAll(out + "/readme.txt").size(), 11u);

  // Onto the folder "pics" of the main list: moved there.
  QTableView* list = window->list();
  int pics = -1;
  for (int r = 0; r < window->list_model()->rowCount(); ++r)
    if (window->list_model()->EntryAt(r)->name() == "pics") pics = r;
  ASSERT_GE(pics, 0);
  {
    ui::DragInFlight flight(data);
    const QPoint folder = list->visualRect(window->list_model()->index(pics, 0)).center();
    QDragEnterEvent enter(folder, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDropEvent drop(QPointF(folder), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton,
                    Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
  }
  EXPECT_NE(FindEntry(*window->image().root, "/pics/readme.txt"), nullptr);
  EXPECT_EQ(FindEntry(*window->image().root, "/readme.txt"), nullptr);
  // Dropped on a folder of the image, the entry moves, and its row leaves the search results.
  EXPECT_FALSE(Column(w, SearchResultModel::kName).contains("readme.txt"));
}

TEST_F(SearchWindowTest, KeysReachTheNameFieldAndTheRowsWithoutAClick) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  w->activateWindow();
  // The window must be active before the checks, since focus is only reported for the active
  // window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  // Typing goes to the name pattern at once; Return starts the search.
  ASSERT_EQ(QApplication::focusWidget(), w->name_edit());
  QTest::keyClicks(w->name_edit(), "*.txt");
  QTest::keyClick(w->name_edit(), Qt::Key_Return);
  WaitIdle(w);
  ASSERT_EQ(w->model()->rowCount(), 4);
  // A refused rename, with the program's own message box: afterwards the
  // keys act on the rows again (F2 edits, Delete deletes).
  ui::SetUi(nullptr);
  SelectNamed(w, {"deep.txt"});
  w->results()->setFocus();
  QTest::keyClick(w->results(), Qt::Key_F2);
  QLineEdit* editor = test::OpenEditor(w->results());
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "B.TXT");
  QString shown;
  test::WhenModal<QMessageBox>([&](QMessageBox* box) {
    shown = box->text();
    box->button(QMessageBox::Ok)->click();
    // As under a window manager, the search window is active again only
    // some time after the box has gone.
    window->activateWindow();
  });
  test::PressEnter(editor);
  test::Pump(50);
  // The scripted UI is put back before the checks and TearDown use it again.
  ui::SetUi(&ui);
  EXPECT_EQ(shown, "B.TXT has already been existed!");
  // The window gives its keys to the rows again when it is active.
  ASSERT_EQ(w->focusWidget(), w->results())
      << (w->focusWidget() ? w->focusWidget()->metaObject()->className() : "none");
  QTest::keyClick(w->results(), Qt::Key_F2);
  EXPECT_NE(test::OpenEditor(w->results()), nullptr);
}

TEST_F(SearchWindowTest, HeightsWidthAndColumnsFitWhatTheyShow) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  test::Pump(20);
  // Before any search the window is exactly the collapsed height.
  EXPECT_EQ(w->height(), SearchWindow::kCollapsedHeight);
  // Nothing moves when the busy gauge shows.
  QList<QRect> places;
  for (QWidget* c : std::initializer_list<QWidget*>{
           w->start_button(), w->stop_button(), w->reset_button(), w->name_edit(), w->path_edit()})
    places << c->geometry();
  // The busy indicator is shown by hand; posted events are flushed and the layout activated, so
  // the geometry compared afterwards is the final one.
  w->busy_indicator()->setVisible(true);
  QApplication::sendPostedEvents();
  w->layout()->activate();
  int i = 0;
  for (QWidget* c : std::initializer_list<QWidget*>{
           w->start_button(), w->stop_button(), w->reset_button(), w->name_edit(), w->path_edit()})
    EXPECT_EQ(c->geometry(), places[i++]) << c->metaObject()->className();
  w->busy_indicator()->setVisible(false);

  Search(w, "*");
  test::Pump(20);
  // Once results show, the height grows by exactly kResultsHeight.
  EXPECT_EQ(w->height(), SearchWindow::kCollapsedHeight + SearchWindow::kResultsHeight);
  // Type and Time fit their texts; Time fills the room on the right.
  QTreeView* view = w->results();
  QHeaderView* header = view->header();
  const QFontMetrics metrics(view->font());
  for (int c : {SearchResultModel::kType, SearchResultModel::kTime}) {
    int widest = 0;
    for (int r = 0; r < w->model()->rowCount(); ++r)
      widest =
          std::max(widest, metrics.horizontalAdvance(w->model()->index(r, c).data().toString()));
    // Each of these two columns is wider than its widest cell's text in the view's own font.
    EXPECT_GT(header->sectionSize(c), widest) << c;
  }
  // The right edge of Time equals the viewport's width, so the last column takes up all the room
  // left over.
  EXPECT_EQ(header->sectionPosition(SearchResultModel::kTime) +
                header->sectionSize(SearchResultModel::kTime),
            view->viewport()->width());

  // At the least width every label, box and date shows whole.
  w->resize(w->minimumWidth(), w->height());
  test::Pump(20);
  // The least width the window allows is 400.
  EXPECT_EQ(w->width(), 400);
  for (QWidget* c : w->findChildren<QWidget*>()) {
    // Widgets inside the results view, such as its header and editors, are skipped; only the
    // form's labels, buttons and date fields are checked.
    if (!c->isVisible() || c->parentWidget() == view || c->parentWidget() == view->viewport())
      continue;
    if (!qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c) &&
        !qobject_cast<QDateTimeEdit*>(c))
      continue;
    const auto* button = qobject_cast<QAbstractButton*>(c);
    EXPECT_GE(c->width(), c->minimumSizeHint().width())
        << c->metaObject()->className() << " " << (button ? button->text().toStdString() : "");
  }
}

TEST_F(SearchWindowTest, TheNextWindowTakesTheSizeTheLastOneWasClosedWith) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  Search(w, "*");
  w->resize(700, 600);
  test::Pump(20);
  ASSERT_TRUE(w->close());
  SearchWindow* next = NewSearch(window->image().root.get());
  test::Pump(20);
  // The next window takes the width at once but stays collapsed in height until it has results.
  EXPECT_EQ(next->width(), 700);
  EXPECT_EQ(next->height(), SearchWindow::kCollapsedHeight);
  Search(next, "*");
  test::Pump(20);
  // The closed window's full 700 × 600 comes back once results show.
  EXPECT_EQ(next->size(), QSize(700, 600));
}

TEST_F(SearchWindowTest, MainWindowCommandsOpenAndReplacingTheImageCloses) {
  OpenSearchImage();
  // List: a selected file does nothing, a selected folder is the root,
  // no selection the current directory.
  window->list()->selectRow(static_cast<int>(ListNames().indexOf("readme.txt")));
  window->UpdateListMenu();
  // With a file selected the search action is grey, and calling the command anyway opens no
  // window.
  EXPECT_FALSE(window->action("search")->isEnabled());
  window->SearchListCommand();
  EXPECT_TRUE(window->search_windows().isEmpty());
  window->list()->selectRow(static_cast<int>(ListNames().indexOf("DOCS")));
  window->UpdateListMenu();
  EXPECT_TRUE(window->action("search")->isEnabled());
  window->SearchListCommand();
  ASSERT_EQ(window->search_windows().size(), 1);
  // A selected folder in the list becomes the search root, shown in the path field.
  EXPECT_EQ(window->search_windows()[0]->search_root(), Dir("/DOCS"));
  EXPECT_EQ(window->search_windows()[0]->path_edit()->text(), "/DOCS");
  window->list()->clearSelection();
  window->UpdateListMenu();
  EXPECT_TRUE(window->action("search")->isEnabled());
  window->SearchListCommand();
  ASSERT_EQ(window->search_windows().size(), 2);
  // With nothing selected the current directory is the root; here that is the image's root.
  EXPECT_EQ(window->search_windows()[1]->search_root(), window->image().root.get());
  window->EnableMenuActions();
  // Tree: its selected folder.
  window->tree()->setCurrentIndex(window->folder_model()->IndexOf(Dir("/pics")));
  window->action("treesearch")->trigger();
  ASSERT_EQ(window->search_windows().size(), 3);
  EXPECT_EQ(window->search_windows()[2]->search_root(), Dir("/pics"));

  // Another image replaces this one: every window closes, even a searching one.
  SearchWindow* busy = window->search_windows()[1];
  busy->text_edit()->setText("hello");
  busy->Start();
  QList<QPointer<SearchWindow>> windows;
  for (SearchWindow* w : window->search_windows()) windows << w;
  // Replacing the image closes every search window, the running one too, and empties the main
  // window's list of them.
  window->NewImageCommand();
  EXPECT_TRUE(window->search_windows().isEmpty());
  test::Pump(10);
  // The windows are deleted later; flushing DeferredDelete lets every QPointer turn null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const auto& w : windows) EXPECT_TRUE(w.isNull());
}

TEST_F(SearchWindowTest, BrowseChoosesTheSearchRoot) {
  OpenSearchImage();
  SearchWindow* w = NewSearch(window->image().root.get());
  // Cancel keeps the root.
  test::WhenModal<ui::DirSelectDialog>([](ui::DirSelectDialog* d) { d->reject(); });
  // Rejecting the dialog leaves the root and the path field as they were.
  w->Browse();
  EXPECT_EQ(w->search_root(), window->image().root.get());
  EXPECT_EQ(w->path_edit()->text(), "/");
  test::WhenModal<ui::DirSelectDialog>([this](ui::DirSelectDialog* d) {
    d->tree()->setCurrentIndex(window->folder_model()->IndexOf(Dir("/DOCS/SUB")));
    d->ok_button()->click();
  });
  w->Browse();
  EXPECT_EQ(w->search_root(), Dir("/DOCS/SUB"));
  EXPECT_EQ(w->path_edit()->text(), "/DOCS/SUB");
  Search(w, "*");
  // The search now covers only DOCS/SUB and its two files.
  EXPECT_EQ(Rows(w), (QStringList{"/DOCS/SUB b.txt", "/DOCS/SUB deep.txt"}));
}

}  // namespace
}  // namespace dravo
