// The folder tree: an item model over the open image's directories (files
// are the list's business). The entry tree is the only owner of names and
// children; the model keeps just the order in which each directory's
// subfolders are shown, and fills it when a view first opens the folder.
// Any number of views may show it (the window's tree, a folder chooser).
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QString>
#include <vector>

namespace dravo {
class DravoISONodeObject;
class DravoISONodeTree;
}  // namespace dravo

namespace dravo::ui {

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(QObject* parent = nullptr);

  // Shows the tree under `root` (null: nothing); every view starts over.
  void SetRoot(DravoISONodeTree* root);
  DravoISONodeTree* root() const { return root_; }
  DravoISONodeTree* DirectoryAt(const QModelIndex& index) const;
  // The row of `dir`, opening the folders above it; invalid when `dir` is
  // not under the root.
  QModelIndex IndexOf(const DravoISONodeTree* dir);

  // What the window tells the model after editing the entry tree.
  // Subfolders of `dir` not shown yet get their rows (at the end).
  void DirectoriesAdded(DravoISONodeTree* dir);
  // Called before `dir` leaves the entry tree: its row goes, and with it
  // everything the model knew below it.
  void RemovingDirectory(const DravoISONodeTree* dir);
  // `entry` has a new name (nothing when it is no folder shown here).
  void EntryRenamed(const DravoISONodeObject* entry);
  // The folder a drag hovers over, drawn highlighted (null: none).
  void SetDropTarget(const DravoISONodeTree* dir);
  const DravoISONodeTree* drop_target() const { return drop_target_; }

  // A directory's label: its name, the root's (the volume label) without
  // trailing blanks.
  static QString Label(const DravoISONodeTree* dir);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A typed name, with the in-place rules of the tree: 16 characters or
  // more keep the first 14; "/" and NUL are refused; clashes are refused.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  // A rename through setData was refused; `message` says why.
  void RenameRefused(const QString& message);
  // A rename through setData succeeded.
  void DirectoryRenamed(const QModelIndex& index);

 private:
  // The shown subfolders of a directory whose rows were filled.
  using Rows = std::vector<DravoISONodeTree*>;
  const Rows* RowsOf(const DravoISONodeTree* dir) const;
  int RowOf(const DravoISONodeTree* dir) const;
  QModelIndex IndexOfShown(const DravoISONodeTree* dir) const;
  void Forget(const DravoISONodeTree* dir);

  DravoISONodeTree* root_ = nullptr;
  const DravoISONodeTree* drop_target_ = nullptr;
  QHash<const DravoISONodeTree*, Rows> rows_;
  // Where each shown folder stands among its siblings (parent() is asked
  // for often; a scan of a wide folder each time would be slow).
  QHash<const DravoISONodeTree*, int> row_of_;
  QIcon disc_icon_, folder_icon_;
};

}  // namespace dravo::ui
