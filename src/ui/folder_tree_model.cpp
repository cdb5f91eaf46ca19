/*
 * Presents the entry tree's directories as a single-column Qt item model, with one top row for the
 * root and child rows filled only when needed. A folder's rows are recorded in rows_ only when a
 * view calls fetchMore on it. row_of_ mirrors each recorded folder's position among its siblings,
 * so parent() can answer without scanning. The window keeps both hashes in step with the entry
 * tree through DirectoriesAdded, RemovingDirectory and EntryRenamed, and SetRoot drops them. Names
 * typed in a view go through setData, which renames the entry and reports the outcome by signal.
 */
#include "ui/folder_tree_model.h"

#include <QPalette>
#include <QSet>

#include "tree/directory.h"
#include "ui/image_views.h"
#include "ui/name_rules.h"

namespace dravo::ui {

namespace {

// Returns the entry as a folder only when it says it is one, and null for a null entry, so callers
// can filter children in one test.
DravoISONodeTree* AsDirectory(DravoISONodeObject* e) {
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

// Scans the entry tree's children rather than the model's rows, so it answers for folders whose
// rows were never filled.
bool HasSubfolder(const DravoISONodeTree* dir) {
  for (DravoISONodeObject* c : dir->children())
    if (c->IsDirectory()) return true;
  return false;
}

}  // namespace

FolderTreeModel::FolderTreeModel(QObject* parent)
    : QAbstractItemModel(parent), disc_icon_(DiscIcon()), folder_icon_(FolderIcon()) {
  // The Selected state draws the open-folder picture at 16 pixels, so a selected row shows an open
  // folder and the others a closed one.
  folder_icon_.addPixmap(OpenFolderIcon().pixmap(16), QIcon::Selected);
}

QString FolderTreeModel::Label(const DravoISONodeTree* dir) {
  QString label = QString::fromStdString(dir->name());
  // Only the root, which has no parent, loses trailing blanks; a subfolder named "a  " keeps them.
  if (!dir->parent())
    while (label.endsWith(QLatin1Char(' '))) label.chop(1);
  return label;
}

void FolderTreeModel::SetRoot(DravoISONodeTree* root) {
  beginResetModel();
  root_ = root;
  drop_target_ = nullptr;
  // Clearing both hashes inside the reset makes every view fetch from scratch; drop_target_ is
  // cleared because it may point into the old tree.
  rows_.clear();
  row_of_.clear();
  endResetModel();
}

DravoISONodeTree* FolderTreeModel::DirectoryAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<DravoISONodeTree*>(index.internalPointer()) : nullptr;
}

const FolderTreeModel::Rows* FolderTreeModel::RowsOf(const DravoISONodeTree* dir) const {
  auto it = rows_.constFind(dir);
  // Null means the folder's rows were never filled, which is distinct from a filled but empty
  // vector.
  return it == rows_.constEnd() ? nullptr : &*it;
}

int FolderTreeModel::RowOf(const DravoISONodeTree* dir) const {
  // The root is row 0 of the invisible top and is never put in row_of_; any folder not recorded
  // yields -1, meaning not shown.
  if (dir == root_) return 0;
  return row_of_.value(dir, -1);
}

QModelIndex FolderTreeModel::IndexOfShown(const DravoISONodeTree* dir) const {
  const int row = dir ? RowOf(dir) : -1;
  if (row < 0) return {};
  // The folder pointer itself is the index's internal pointer, which DirectoryAt casts back.
  return createIndex(row, 0, const_cast<DravoISONodeTree*>(dir));
}

QModelIndex FolderTreeModel::IndexOf(const DravoISONodeTree* dir) {
  std::vector<const DravoISONodeTree*> chain;
  // Collects dir and its ancestors, bottom first; a chain that does not end at root_ means dir is
  // not in the shown tree.
  for (const DravoISONodeTree* d = dir; d; d = d->parent()) chain.push_back(d);
  if (chain.empty() || chain.back() != root_) return {};
  // From the root down, each folder above `dir` gets its rows.
  for (auto it = chain.rbegin(); it + 1 != chain.rend(); ++it) {
    // The loop stops before dir itself, so dir's own rows are not filled; each fetchMore gives the
    // next folder down its row before IndexOfShown asks for it.
    const QModelIndex at = IndexOfShown(*it);
    if (!at.isValid()) return {};
    if (canFetchMore(at)) fetchMore(at);
  }
  return IndexOfShown(dir);
}

void FolderTreeModel::DirectoriesAdded(DravoISONodeTree* dir) {
  const QModelIndex at = IndexOfShown(dir);
  if (!at.isValid()) return;
  auto it = rows_.find(dir);
  if (it == rows_.end()) {
    // Not opened yet: its rows come when it is; its expander may be new.
    emit dataChanged(at, at);
    return;
  }
  // Only children not already recorded are appended, and existing rows keep their places even if
  // the entry tree's order differs.
  const QSet<const DravoISONodeTree*> shown(it->begin(), it->end());
  Rows added;
  for (DravoISONodeObject* c : dir->children())
    if (DravoISONodeTree* sub = AsDirectory(c); sub && !shown.contains(sub)) added.push_back(sub);
  if (added.empty()) return;
  // New rows go after the last one: with 3 rows shown and 2 added, rows 3 to 4 are inserted and
  // row_of_ gets 3 and 4.
  const int first = static_cast<int>(it->size());
  beginInsertRows(at, first, first + static_cast<int>(added.size()) - 1);
  for (DravoISONodeTree* sub : added) {
    row_of_.insert(sub, static_cast<int>(it->size()));
    it->push_back(sub);
  }
  endInsertRows();
}

void FolderTreeModel::Forget(const DravoISONodeTree* dir) {
  // Depth first without recursion: deep trees are allowed. Only what the
  // model recorded is walked, never the entries.
  std::vector<const DravoISONodeTree*> todo{dir};
  while (!todo.empty()) {
    const DravoISONodeTree* d = todo.back();
    todo.pop_back();
    row_of_.remove(d);
    auto it = rows_.find(d);
    if (it == rows_.end()) continue;
    // A child goes on the stack even if its own rows were never filled, so it still leaves row_of_
    // when popped.
    todo.insert(todo.end(), it->begin(), it->end());
    rows_.erase(it);
  }
}

void FolderTreeModel::SetDropTarget(const DravoISONodeTree* dir) {
  if (dir == drop_target_) return;
  const DravoISONodeTree* before = drop_target_;
  drop_target_ = dir;
  // Both the old and the new target repaint; either may be null or not shown, and is then skipped.
  for (const DravoISONodeTree* d : {before, dir}) {
    const QModelIndex at = d ? IndexOfShown(d) : QModelIndex();
    if (at.isValid()) emit dataChanged(at, at);
  }
}

void FolderTreeModel::RemovingDirectory(const DravoISONodeTree* dir) {
  if (!dir || dir == root_) return;
  // The highlight may be on it or below it: it goes in any case.
  drop_target_ = nullptr;
  const QModelIndex at = IndexOfShown(dir->parent());
  auto it = rows_.find(dir->parent());
  const int row = RowOf(dir);
  // The row can only be removed when the parent is shown, its rows are filled and dir has a
  // recorded row; otherwise only the highlight is cleared.
  if (!at.isValid() || it == rows_.end() || row < 0) return;
  beginRemoveRows(at, row, row);
  // Runs inside the begin/end pair, dropping dir and every recorded folder below it from both
  // hashes.
  Forget(dir);
  it->erase(it->begin() + row);
  // Siblings after the removed one move up and are renumbered: removing row 1 of 4 gives the old
  // rows 2 and 3 the numbers 1 and 2.
  for (int r = row; r < static_cast<int>(it->size()); ++r) row_of_.insert((*it)[r], r);
  endRemoveRows();
}

void FolderTreeModel::EntryRenamed(const DravoISONodeObject* entry) {
  if (!entry || !entry->IsDirectory()) return;
  const QModelIndex at = IndexOfShown(static_cast<const DravoISONodeTree*>(entry));
  if (at.isValid()) emit dataChanged(at, at);
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // The top level holds exactly one row, the root, or none when there is no root.
  if (!parent.isValid()) return row == 0 && root_ ? createIndex(0, 0, root_) : QModelIndex();
  const Rows* rows = RowsOf(DirectoryAt(parent));
  // A parent whose rows were never fetched has no rows yet, so any row number is invalid.
  if (!rows || row >= static_cast<int>(rows->size())) return {};
  return createIndex(row, 0, (*rows)[row]);
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  const DravoISONodeTree* dir = DirectoryAt(child);
  if (!dir || dir == root_) return {};
  // The parent comes from the entry tree and its row from row_of_, so no siblings are scanned.
  return IndexOfShown(dir->parent());
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return root_ ? 1 : 0;
  if (parent.column() != 0) return 0;
  const Rows* rows = RowsOf(DirectoryAt(parent));
  return rows ? static_cast<int>(rows->size()) : 0;
}

int FolderTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return root_ != nullptr;
  const DravoISONodeTree* dir = DirectoryAt(parent);
  // Filled rows decide once they exist; before fetchMore, the entry tree is asked, so a view can
  // draw an expander without filling rows.
  if (const Rows* rows = RowsOf(dir)) return !rows->empty();
  return HasSubfolder(dir);
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  const DravoISONodeTree* dir = DirectoryAt(parent);
  // A folder is fetched at most once; after that, DirectoriesAdded and RemovingDirectory keep its
  // rows current.
  return dir && !rows_.contains(dir);
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
  DravoISONodeTree* dir = DirectoryAt(parent);
  if (!dir || rows_.contains(dir)) return;
  Rows rows;
  for (DravoISONodeObject* c : dir->children())
    if (DravoISONodeTree* sub = AsDirectory(c)) rows.push_back(sub);
  // A folder without subfolders is still recorded with an empty vector so canFetchMore turns
  // false, but no insert is signalled.
  if (rows.empty()) {
    rows_.insert(dir, {});
    return;
  }
  beginInsertRows(parent, 0, static_cast<int>(rows.size()) - 1);
  // Both hashes are filled before endInsertRows, when views start asking for the new rows.
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) row_of_.insert(rows[r], r);
  rows_.insert(dir, std::move(rows));
  endInsertRows();
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  const DravoISONodeTree* dir = DirectoryAt(index);
  if (!dir) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return Label(dir);
    case Qt::DecorationRole:
      return dir == root_ ? disc_icon_ : folder_icon_;
    case Qt::BackgroundRole:
      // Only the folder a drag hovers over gets highlight colours; all other rows use the view's
      // defaults.
      return dir == drop_target_ ? QVariant(QPalette().brush(QPalette::Highlight)) : QVariant();
    case Qt::ForegroundRole:
      return dir == drop_target_ ? QVariant(QPalette().brush(QPalette::HighlightedText))
                                 : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Every row, the root included, can be renamed in place.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  DravoISONodeTree* dir = DirectoryAt(index);
  if (!dir || role != Qt::EditRole) return false;
  // CutFolderName and RenameTyped apply the naming rules to the typed text; the result decides the
  // signal below.
  const EditResult result = RenameTyped(*dir, CutFolderName(value.toString()));
  // Whatever happened, the row shows what the entry holds now.
  emit dataChanged(index, index);
  if (!result.ok()) {
    // The refusal text comes from EditMessage, and setData returns false.
    emit RenameRefused(EditMessage(result));
    return false;
  }
  emit DirectoryRenamed(index);
  return true;
}

}  // namespace dravo::ui
