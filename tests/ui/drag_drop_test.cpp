// Drops fed to the window's image views as the drag and drop machinery
// delivers them (enter, move, drop events on the viewports), and the data
// a drag out of the image hands to other programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <functional>

#include "base/temp_folder.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "tests/ui/loop_watch.h"
#include "tests/ui/ui_test_support.h"
#include "tree/directory.h"
#include "ui/drag_drop.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/main_window.h"

namespace dravo {
namespace {

using test::Quote;
using ui::ImageDragData;
using ui::MainWindow;

// Root: folders A (A/inner) and B (B/f2.txt), files f1.txt and f2.txt.
std::string MakeDragImage(const test::TempDir& dir) {
  const std::string tree = dir / "tree";
  test::Run("mkdir -p " + Quote(tree + "/A/inner") + " " + Quote(tree + "/B"));
  test::WriteText(tree + "/f1.txt", "one");
  test::WriteText(tree + "/f2.txt", "two");
  test::WriteText(tree + "/B/f2.txt", "other two");
  test::WriteText(tree + "/A/inner/deep.txt", "deep");
  const std::string iso = dir / "drag.iso";
  EXPECT_EQ(test::Run("genisoimage -quiet -J -r -V DRAGVOL -o " + Quote(iso) + " " + Quote(tree)),
            0);
  return iso;
}

std::string SystemTemp() {
  const char* env = getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

class DragDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ClearSettings();
    window = std::make_unique<MainWindow>();
    window->resize(900, 700);
    window->show();
    window->Start({});
    ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(MakeDragImage(dir)), false));
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    if (window) window->image().SetModified(false);
    window.reset();
  }
  DravoISONodeTree& Root() { return *window->image().root; }
  bool Has(const std::string& path) { return FindEntry(Root(), path) != nullptr; }
  int RowOf(const std::string& name) {
    for (int r = 0; r < window->list_model()->rowCount(); ++r)
      if (window->list_model()->EntryAt(r)->name() == name) return r;
    return -1;
  }
  QPoint RowPoint(const std::string& name) {
    return window->list()->visualRect(window->list_model()->index(RowOf(name), 0)).center();
  }
  QPoint EmptyListPoint() { return {5, window->list()->viewport()->height() - 3}; }
  QPoint NodePoint(const std::string& path) {
    auto* dir = static_cast<DravoISONodeTree*>(FindEntry(Root(), path));
    const QModelIndex at = window->folder_model()->IndexOf(dir);
    window->tree()->expand(at.parent());
    window->tree()->scrollTo(at);
    return window->tree()->visualRect(at).center();
  }
  void SelectRows(std::initializer_list<std::string> names) {
    QItemSelectionModel* sel = window->list()->selectionModel();
    sel->clearSelection();
    for (const std::string& n : names)
      sel->select(window->list_model()->index(RowOf(n), 0),
                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  void SelectNode(const std::string& path) {
    auto* dir = static_cast<DravoISONodeTree*>(FindEntry(Root(), path));
    window->tree()->setCurrentIndex(window->folder_model()->IndexOf(dir));
  }
  // Enter, move and drop at `at`; true when the drop was accepted.
  bool Drop(QWidget* viewport, QPoint at, const QMimeData* data,
            Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, allowed, data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, allowed, data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), allowed, data, Qt::NoButton, modifiers);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
  }
  QWidget* ListPort() { return window->list()->viewport(); }
  QWidget* TreePort() { return window->tree()->viewport(); }

  test::TempDir dir;
  test::ScriptedUi ui;
  std::unique_ptr<MainWindow> window;
};

TEST_F(DragDropTest, FileManagerDropsLandWhereTheyAreDropped) {
  const std::string local = dir / "local";
  test::Run("mkdir -p " + Quote(local + "/folder"));
  test::WriteText(local + "/folder/in.txt", "in");
  struct Case {
    const char* name;   // the local file dropped (made here)
    const char* where;  // "row:NAME", "empty" or "node:PATH"
    const char* lands;  // where it shows up in the image
  } cases[] = {
      {"onfile.txt", "row:f1.txt", "/onfile.txt"},
      {"onfolder.txt", "row:A", "/A/onfolder.txt"},
      {"onempty.txt", "empty", "/onempty.txt"},
      {"onnode.txt", "node:/A/inner", "/A/inner/onnode.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteText(local + "/" + c.name, c.name);
    QMimeData data;
    // A web address on the way is not a local file: it is skipped.
    data.setUrls({QUrl(QStringLiteral("https://example.com/x.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(local + "/" + c.name))});
    const std::string where = c.where;
    bool accepted;
    if (where.rfind("row:", 0) == 0)
      accepted = Drop(ListPort(), RowPoint(where.substr(4)), &data);
    else if (where == "empty")
      accepted = Drop(ListPort(), EmptyListPoint(), &data);
    else
      accepted = Drop(TreePort(), NodePoint(where.substr(5)), &data);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(Has(c.lands));
    EXPECT_FALSE(Has("/x.txt"));
    SelectNode("/");
  }
  // Hovering highlights the folder a drop would go into, until the drag leaves.
  QMimeData hover;
  hover.setUrls({QUrl::fromLocalFile(QString::fromStdString(local + "/folder"))});
  struct Hover {
    QWidget* port;
    QPoint at;
    const void* highlighted;
    std::function<const void*()> shown;
  } hovers[] = {
      {ListPort(), RowPoint("A"), FindEntry(Root(), "/A"),
       [&] { return static_cast<const void*>(window->list_model()->drop_target()); }},
      {ListPort(), RowPoint("f1.txt"), nullptr,
       [&] { return static_cast<const void*>(window->list_model()->drop_target()); }},
      {TreePort(), NodePoint("/B"), FindEntry(Root(), "/B"),
       [&] { return static_cast<const void*>(window->folder_model()->drop_target()); }},
  };
  for (const Hover& h : hovers) {
    QDragEnterEvent enter(h.at, Qt::CopyAction, &hover, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.port, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_EQ(h.shown(), h.highlighted);
    QDragLeaveEvent leave;
    QApplication::sendEvent(h.port, &leave);
    EXPECT_EQ(h.shown(), nullptr);
  }

  // A folder comes with what it holds.
  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(local + "/folder"))});
  EXPECT_TRUE(Drop(ListPort(), EmptyListPoint(), &folder));
  EXPECT_TRUE(Has("/folder/in.txt"));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(window->image().modified);
}

TEST_F(DragDropTest, RefusesDropsOntoTheDraggedFoldersAndTheirOwnPlace) {
  // A folder dragged in the tree: onto itself, its parent, or below itself.
  SelectNode("/A");
  std::unique_ptr<ImageDragData> tree_drag = window->MakeTreeDrag();
  ASSERT_TRUE(tree_drag);
  {
    ui::DragInFlight flight(tree_drag.get());
    for (const char* node : {"/A", "/", "/A/inner"}) {
      SCOPED_TRACE(node);
      EXPECT_FALSE(Drop(TreePort(), NodePoint(node), tree_drag.get()));
    }
  }
  // The root is never dragged.
  SelectNode("/");
  EXPECT_FALSE(window->MakeTreeDrag());

  // Rows dragged in the list: released over their own selection, a file
  // row or empty space.
  SelectRows({"A", "f1.txt"});
  std::unique_ptr<ImageDragData> list_drag = window->MakeListDrag();
  ASSERT_TRUE(list_drag);
  {
    ui::DragInFlight flight(list_drag.get());
    EXPECT_FALSE(Drop(ListPort(), RowPoint("A"), list_drag.get()));
    EXPECT_FALSE(Drop(ListPort(), RowPoint("f2.txt"), list_drag.get()));
    EXPECT_FALSE(Drop(ListPort(), EmptyListPoint(), list_drag.get()));
    // The refused folder row is not left highlighted.
    EXPECT_EQ(window->list_model()->drop_target(), nullptr);
  }
  EXPECT_FALSE(window->image().modified);
  EXPECT_TRUE(Has("/A/inner/deep.txt"));
  EXPECT_TRUE(Has("/f1.txt"));
  EXPECT_FALSE(Has("/A/A"));
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(DragDropTest, MovesWithinTheImageAndCopiesWithCtrl) {
  // A tree drag onto another folder moves it, with what it holds.
  SelectNode("/A/inner");
  std::unique_ptr<ImageDragData> tree_drag = window->MakeTreeDrag();
  {
    ui::DragInFlight flight(tree_drag.get());
    EXPECT_TRUE(Drop(TreePort(), NodePoint("/B"), tree_drag.get()));
  }
  EXPECT_TRUE(Has("/B/inner/deep.txt"));
  EXPECT_FALSE(Has("/A/inner"));

  SelectNode("/");
  SelectRows({"f1.txt"});
  std::unique_ptr<ImageDragData> move = window->MakeListDrag();
  {
    ui::DragInFlight flight(move.get());
    EXPECT_TRUE(Drop(ListPort(), RowPoint("A"), move.get()));
  }
  EXPECT_TRUE(Has("/A/f1.txt"));
  EXPECT_FALSE(Has("/f1.txt"));

  SelectRows({"f2.txt"});
  std::unique_ptr<ImageDragData> copy = window->MakeListDrag();
  {
    ui::DragInFlight flight(copy.get());
    EXPECT_TRUE(Drop(ListPort(), RowPoint("A"), copy.get(), Qt::ControlModifier));
  }
  EXPECT_TRUE(Has("/A/f2.txt"));
  EXPECT_TRUE(Has("/f2.txt"));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(window->image().modified);
}

TEST_F(DragDropTest, AMoveStoppedByAClashDeletesNothing) {
  SelectRows({"f1.txt", "f2.txt"});
  std::unique_ptr<ImageDragData> drag = window->MakeListDrag();
  {
    ui::DragInFlight flight(drag.get());
    EXPECT_TRUE(Drop(ListPort(), RowPoint("B"), drag.get()));
  }
  // f1.txt was copied; B/f2.txt was there already: both sources stay.
  EXPECT_TRUE(Has("/B/f1.txt"));
  EXPECT_TRUE(Has("/f1.txt"));
  EXPECT_TRUE(Has("/f2.txt"));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "f2.txt has already been existed!");
  EXPECT_EQ(ui.messages[0].caption, "ERROR");
}

TEST_F(DragDropTest, TakesOverOnlyRealDragFoldersOfThisUser) {
  const QString temp = QString::fromStdString(SystemTemp());
  const std::string real = MakeTempFolder();
  ASSERT_FALSE(real.empty());
  test::WriteText(real + "/sent.txt", "sent");
  // Somewhere else, under the right name; a link in the temporary folder
  // to it; a wrong name in the temporary folder.
  const std::string elsewhere = dir / "DravoISO_0123456789ABCDEF";
  test::Run("mkdir -p " + Quote(elsewhere));
  test::WriteText(elsewhere + "/else.txt", "else");
  // A name of the right form no other test run uses at the same time.
  char link_name[32];
  snprintf(link_name, sizeof link_name, "DravoISO_FEDC%012X", static_cast<unsigned>(getpid()));
  const std::string link = SystemTemp() + "/" + link_name;
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  const std::string wrong = SystemTemp() + "/DravoISO_" + std::to_string(getpid()) + "x";
  test::Run("mkdir -p " + Quote(wrong));
  test::WriteText(wrong + "/wrong.txt", "wrong");

  struct Case {
    std::string folder, file, image_path;
    bool adopted;
  } cases[] = {
      {link, "else.txt", "/else.txt", false},
      {elsewhere, "else.txt", "/else.txt", false},
      {wrong, "wrong.txt", "/wrong.txt", false},
      {real, "sent.txt", "/sent.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    QByteArray list = QByteArray::fromStdString(c.folder) + '\0' +
                      QByteArray::fromStdString(c.folder + "/" + c.file) + '\0' + '\0';
    QMimeData data;
    data.setData(QString::fromLatin1(ui::kFileListMime), list);
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.folder + "/" + c.file))});
    EXPECT_EQ(ui::MayAdoptTempFolder(QString::fromStdString(c.folder)), c.adopted);
    Drop(ListPort(), EmptyListPoint(), &data);
    EXPECT_EQ(Has(c.image_path), c.adopted);
    EXPECT_EQ(ui::TempFoldersForExit().contains(QString::fromStdString(c.folder)), c.adopted);
  }
  window->image().SetModified(false);
  window.reset();
  // Only the real one went at exit; the others and what a link named stay.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(real)));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(elsewhere + "/else.txt")));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(wrong + "/wrong.txt")));
  ::unlink(link.c_str());
  test::Run("rm -rf " + Quote(wrong));
  (void)temp;
}

TEST_F(DragDropTest, DragsOutRenderOnceAfterTheRelease) {
  SelectRows({"A", "f1.txt"});
  std::unique_ptr<ImageDragData> drag = window->MakeListDrag();
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->formats(), (QStringList{"text/uri-list", "application/x-dravoiso-format",
                                          "application/x-dravoiso-internal"}));
  const uint32_t pid = static_cast<uint32_t>(getpid());
  const QByteArray id = drag->data(QString::fromLatin1(ui::kInternalMime));
  ASSERT_EQ(id.size(), 4);
  EXPECT_EQ(uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 |
                uint32_t(uint8_t(id[2])) << 16 | uint32_t(uint8_t(id[3])) << 24,
            pid);

  // While the button is held, targets probing the data get nothing and
  // nothing is written.
  QWidget* port = ListPort();
  const QPoint at = RowPoint("f1.txt");
  QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_TRUE(QGuiApplication::mouseButtons() & Qt::LeftButton);
  {
    ui::DragInFlight flight(drag.get());
    EXPECT_TRUE(drag->urls().isEmpty());
    EXPECT_TRUE(drag->data(QString::fromLatin1(ui::kFileListMime)).isEmpty());
    EXPECT_FALSE(drag->rendered());
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
    // Released: the first request extracts, under the progress dialog.
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_TRUE(drag->rendered());
    const QString folder = drag->temp_folder();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("DravoISO_"));
    EXPECT_EQ(urls[0].toLocalFile(), folder + "/A");
    EXPECT_EQ(urls[1].toLocalFile(), folder + "/f1.txt");
    EXPECT_TRUE(QFileInfo::exists(folder + "/A/inner/deep.txt"));
    // Asked again: the same folder, extracted once.
    test::WriteText(folder.toStdString() + "/f1.txt", "changed");
    EXPECT_EQ(drag->urls(), urls);
    EXPECT_EQ(drag->temp_folder(), folder);
    const QByteArray list = drag->data(QString::fromLatin1(ui::kFileListMime));
    EXPECT_EQ(list, QFile::encodeName(folder) + '\0' + QFile::encodeName(folder + "/A") + '\0' +
                        QFile::encodeName(folder + "/f1.txt") + '\0' + '\0');
    EXPECT_EQ(test::ReadAll(folder.toStdString() + "/f1.txt").size(), 7u);
  }
  const QString folder = drag->temp_folder();
  drag.reset();
  // A file manager only copied from it: it stays until this program exits.
  EXPECT_TRUE(QFileInfo::exists(folder + "/f1.txt"));
  window->image().SetModified(false);
  window.reset();
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(DragDropTest, TenThousandEntriesRenderUnderTheProgressDialogAndTheWindowKeepsTurning) {
  const std::string tree = dir / "many";
  test::Run("mkdir -p " + Quote(tree));
  constexpr int kEntries = 10000;
  for (int i = 0; i < kEntries; ++i)
    test::WriteText(tree + "/entry_" + std::to_string(i) + ".txt", std::string(i % 300, 'y'));
  const std::string iso = dir / "many.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -J -R -o " + Quote(iso) + " " + Quote(tree)), 0);
  ASSERT_TRUE(window->OpenImagePath(QString::fromStdString(iso), false));
  QCoreApplication::processEvents();
  window->list()->selectAll();
  std::unique_ptr<ImageDragData> drag = window->MakeListDrag();
  ASSERT_TRUE(drag);
  ASSERT_EQ(drag->entries().size(), size_t(kEntries));
  drag->SetDropping(true);
  qsizetype urls = 0;
  {
    test::LoopWatch watch(QStringLiteral("Extracting ..."));
    urls = drag->urls().size();
    EXPECT_TRUE(watch.dialog_seen());
    // The files are written on the worker; the window goes on painting and
    // taking clicks (Cancel) meanwhile.
    EXPECT_LT(watch.longest_pause_ms(), 1000);
  }
  EXPECT_EQ(urls, kEntries);
  int files = 0;
  for (QDirIterator it(drag->temp_folder(), QDir::Files); it.hasNext(); it.next()) ++files;
  EXPECT_EQ(files, kEntries);
  EXPECT_EQ(test::ReadAll(drag->temp_folder().toStdString() + "/entry_299.txt"),
            test::Bytes(299, 'y'));
}

TEST_F(DragDropTest, AFolderTakenByTheReceiverIsLeftToIt) {
  SelectRows({"f2.txt"});
  std::unique_ptr<ImageDragData> drag = window->MakeListDrag();
  drag->SetDropping(true);
  const QByteArray list = drag->data(QString::fromLatin1(ui::kFileListMime));
  const QString folder = drag->temp_folder();
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_TRUE(list.startsWith(QFile::encodeName(folder) + '\0'));
  drag.reset();
  window->image().SetModified(false);
  window.reset();
  // The receiver deletes it when it exits, not we.
  EXPECT_TRUE(QFileInfo::exists(folder + "/f2.txt"));
  DeleteFolderTree(folder.toStdString());
}

// The probe tools/real_dnd.sh reads: with no search window open it names
// the list's places and the current folder's entries, and no search points.
TEST_F(DragDropTest, TheDragProbeWithoutSearchWindowsNamesTheViewsAndEntries) {
  ASSERT_TRUE(window->search_windows().isEmpty());
  const QString probe = window->DragProbeText();
  const QStringList lines = probe.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_TRUE(lines.contains(QStringLiteral("entry f1.txt"))) << probe.toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("entry A/inner"))) << probe.toStdString();
  EXPECT_TRUE(probe.startsWith(QStringLiteral("image_row0 "))) << probe.toStdString();
  EXPECT_FALSE(probe.contains(QStringLiteral("search_"))) << probe.toStdString();
}

}  // namespace
}  // namespace dravo
