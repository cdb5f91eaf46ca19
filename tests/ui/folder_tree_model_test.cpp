#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTreeView>

#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "tree/directory.h"
#include "ui/folder_tree_model.h"

namespace dravo {
namespace {

using test::Quote;
using ui::FolderTreeModel;

// Folders zeta, Alpha (with inner/deep) and mid beside two files, under a
// volume label with trailing blanks.
std::string MakeFolderImage(const test::TempDir& dir) {
  const std::string tree = dir / "tree";
  test::Run("mkdir -p " + Quote(tree + "/zeta") + " " + Quote(tree + "/Alpha/inner/deep") + " " +
            Quote(tree + "/mid"));
  test::WriteText(tree + "/file.txt", "abc");
  test::WriteText(tree + "/Alpha/note.txt", "n");
  const std::string iso = dir / "folders.iso";
  EXPECT_EQ(test::Run("genisoimage -quiet -J -r -V 'DISC  ' -o " + Quote(iso) + " " + Quote(tree)),
            0);
  return iso;
}

class FolderTreeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(image.OpenImage(MakeFolderImage(dir)), 0);
    model.SetRoot(image.root.get());
  }
  void TearDown() override { model.SetRoot(nullptr); }

  QModelIndex Root() { return model.index(0, 0); }
  QStringList Labels(const QModelIndex& parent) {
    QStringList labels;
    for (int r = 0; r < model.rowCount(parent); ++r)
      labels << model.index(r, 0, parent).data().toString();
    return labels;
  }
  DravoISONodeTree* Folder(const std::string& path) {
    return static_cast<DravoISONodeTree*>(FindEntry(*image.root, path));
  }

  test::TempDir dir;
  DravoISOControl image;
  FolderTreeModel model;
};

TEST_F(FolderTreeModelTest, ShowsFoldersOnlyFilledWhenOpened) {
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(Root().data().toString(), "DISC");  // the label without its blanks
  EXPECT_FALSE(Root().data(Qt::DecorationRole).isNull());
  // The root's rows come when a view opens it, not before.
  EXPECT_TRUE(model.hasChildren(Root()));
  EXPECT_EQ(model.rowCount(Root()), 0);
  ASSERT_TRUE(model.canFetchMore(Root()));
  QTreeView view;
  view.setModel(&model);
  view.show();
  view.expand(Root());
  QCoreApplication::processEvents();
  EXPECT_FALSE(model.canFetchMore(Root()));
  const QStringList labels = Labels(Root());
  EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()), (QSet<QString>{"Alpha", "mid", "zeta"}));
  // A folder without subfolders shows no expander; one with them does.
  const QModelIndex mid = model.IndexOf(Folder("/mid"));
  const QModelIndex alpha = model.IndexOf(Folder("/Alpha"));
  EXPECT_FALSE(model.hasChildren(mid));
  EXPECT_TRUE(model.hasChildren(alpha));
  EXPECT_EQ(model.rowCount(alpha), 0);
  // Asking for a deep folder opens the ones above it, and its parent chain
  // leads back to the root.
  const QModelIndex deep = model.IndexOf(Folder("/Alpha/inner/deep"));
  ASSERT_TRUE(deep.isValid());
  EXPECT_EQ(deep.data().toString(), "deep");
  EXPECT_EQ(model.DirectoryAt(deep), Folder("/Alpha/inner/deep"));
  EXPECT_EQ(Labels(alpha), QStringList{"inner"});
  EXPECT_EQ(deep.parent().parent(), alpha);
  EXPECT_EQ(deep.parent().parent().parent(), Root());
  // A folder of another tree is not found.
  DravoISOControl other;
  ASSERT_EQ(other.NewImage(), 0);
  EXPECT_FALSE(model.IndexOf(other.root.get()).isValid());
}

TEST_F(FolderTreeModelTest, RenamesWithTheTreeRules) {
  const QModelIndex mid = model.IndexOf(Folder("/mid"));
  ASSERT_TRUE(mid.isValid());
  QSignalSpy refused(&model, &FolderTreeModel::RenameRefused);
  QSignalSpy renamed(&model, &FolderTreeModel::DirectoryRenamed);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Typed text, what the folder is called afterwards, and the refusal.
  struct Case {
    QString typed, name, refusal;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMN", ""},  // 16 or more keep 14
      {"abcdefghijklmno", "abcdefghijklmno", ""},      // 15 stay whole
      {"ZETA", "abcdefghijklmno", "ZETA has already been existed!"},
      {"x/y", "abcdefghijklmno", "A name can not contain \"/\" or a NUL character!"},
      {QString("a") + QChar(0) + "b", "abcdefghijklmno",
       "A name can not contain \"/\" or a NUL character!"},
      {"", "abcdefghijklmno", "Name can not empty!"},
      {"renamed", "renamed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    refused.clear();
    renamed.clear();
    changed.clear();
    EXPECT_EQ(model.setData(mid, c.typed, Qt::EditRole), c.refusal.isEmpty());
    EXPECT_EQ(QString::fromStdString(model.DirectoryAt(mid)->name()), c.name);
    EXPECT_EQ(mid.data().toString(), c.name);
    EXPECT_EQ(changed.size(), 1);  // the row shows the entry either way
    if (c.refusal.isEmpty()) {
      EXPECT_TRUE(refused.isEmpty());
      ASSERT_EQ(renamed.size(), 1);
      EXPECT_EQ(renamed[0][0].value<QModelIndex>(), mid);
    } else {
      ASSERT_EQ(refused.size(), 1);
      EXPECT_EQ(refused[0][0].toString(), c.refusal);
      EXPECT_TRUE(renamed.isEmpty());
    }
  }
  EXPECT_EQ(FindEntry(*image.root, "/renamed"), model.DirectoryAt(mid));
  // The root's name is the volume label.
  EXPECT_TRUE(model.setData(Root(), QString("NEWLABEL"), Qt::EditRole));
  EXPECT_EQ(image.volume_label, "NEWLABEL");
  EXPECT_EQ(Root().data().toString(), "NEWLABEL");
  EXPECT_TRUE(image.modified);
}

TEST_F(FolderTreeModelTest, FollowsEditsOfTheEntryTree) {
  const QModelIndex alpha = model.IndexOf(Folder("/Alpha"));
  const QModelIndex inner = model.IndexOf(Folder("/Alpha/inner"));
  const QPersistentModelIndex deep = model.IndexOf(Folder("/Alpha/inner/deep"));
  const int before = model.rowCount(Root());
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

  // A new folder and an added local folder come at the end of the rows.
  ASSERT_TRUE(MakeFolder(*image.root, "made").ok());
  test::Run("mkdir -p " + Quote(dir / "local/sub"));
  ASSERT_TRUE(AddLocalPaths(*image.root, {dir / "local"}).ok());
  model.DirectoriesAdded(image.root.get());
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(model.rowCount(Root()), before + 2);
  EXPECT_EQ(Labels(Root()).mid(before), (QStringList{"made", "local"}));
  model.DirectoriesAdded(image.root.get());  // nothing new: no rows
  EXPECT_EQ(inserted.size(), 1);
  // The added folder's own subfolder is there when it is opened.
  EXPECT_EQ(model.IndexOf(Folder("/local/sub")).data().toString(), "sub");

  // A folder leaves with everything below it; rows after it move up.
  DravoISONodeTree* alpha_dir = model.DirectoryAt(alpha);
  model.RemovingDirectory(alpha_dir);
  ASSERT_TRUE(RemoveEntries({alpha_dir}).ok());
  ASSERT_EQ(removed.size(), 1);
  EXPECT_FALSE(deep.isValid());
  EXPECT_FALSE(Labels(Root()).contains("Alpha"));
  EXPECT_EQ(model.rowCount(Root()), before + 1);
  for (int r = 0; r < model.rowCount(Root()); ++r) {
    const QModelIndex row = model.index(r, 0, Root());
    EXPECT_EQ(row.parent(), Root());
    EXPECT_EQ(model.IndexOf(model.DirectoryAt(row)), row);
  }
  (void)inner;

  // A rename elsewhere repaints the folder's row.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  DravoISONodeTree* zeta = Folder("/zeta");
  ASSERT_TRUE(RenameEntry(*zeta, "omega").ok());
  model.EntryRenamed(zeta);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().data().toString(), "omega");
}

TEST_F(FolderTreeModelTest, StartsOverWhenTheImageIsReplaced) {
  const QPersistentModelIndex mid = model.IndexOf(Folder("/mid"));
  ASSERT_TRUE(mid.isValid());
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  DravoISOControl fresh;
  ASSERT_EQ(fresh.NewImage(), 0);
  ASSERT_TRUE(MakeFolder(*fresh.root, "only").ok());
  model.SetRoot(fresh.root.get());
  EXPECT_EQ(reset.size(), 1);
  EXPECT_FALSE(mid.isValid());
  EXPECT_EQ(model.root(), fresh.root.get());
  EXPECT_EQ(model.rowCount(Root()), 0);  // filled again when opened
  model.fetchMore(Root());
  EXPECT_EQ(Labels(Root()), QStringList{"only"});
  model.SetRoot(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.IndexOf(fresh.root.get()).isValid());
}

TEST_F(FolderTreeModelTest, TwoViewsShareOneModel) {
  // The window's tree and a folder chooser over the same folders.
  QTreeView tree, chooser;
  tree.setModel(&model);
  chooser.setModel(&model);
  tree.expand(Root());
  const QModelIndex mid = model.IndexOf(Folder("/mid"));
  const QModelIndex zeta = model.IndexOf(Folder("/zeta"));
  tree.setCurrentIndex(mid);
  chooser.setCurrentIndex(zeta);
  EXPECT_EQ(tree.currentIndex(), mid);  // each view keeps its own selection
  // A rename through one view shows in both.
  ASSERT_TRUE(model.setData(mid, QString("middle"), Qt::EditRole));
  EXPECT_EQ(tree.currentIndex().data().toString(), "middle");
  EXPECT_EQ(chooser.model()->index(mid.row(), 0, Root()).data().toString(), "middle");
  // The chooser's folder goes: the chooser lets go of it, the tree keeps its own.
  DravoISONodeTree* zeta_dir = model.DirectoryAt(zeta);
  model.RemovingDirectory(zeta_dir);
  ASSERT_TRUE(RemoveEntries({zeta_dir}).ok());
  EXPECT_NE(model.DirectoryAt(chooser.currentIndex()), zeta_dir);
  EXPECT_EQ(tree.currentIndex().data().toString(), "middle");
  EXPECT_EQ(model.rowCount(Root()), 2);
}

}  // namespace
}  // namespace dravo
