// The rows of a search window: one per entry found, with the five
// columns, the icons of the main list, in-place renaming and the sort
// order (folders first, reversed with the order).
#include <QAbstractItemView>

#include "tree/directory.h"
#include "ui/drag_drop.h"
#include "ui/image_views.h"
#include "ui/name_rules.h"
#include "ui/search_window.h"
#include "ui/ui_services.h"

namespace dravo::ui {

// --- the rows ---------------------------------------------------------------

SearchResultModel::SearchResultModel(QObject* parent)
    : QAbstractTableModel(parent), folder_icon_(FolderIcon()) {}

void SearchResultModel::Append(const std::vector<Found>& found) {
  if (found.empty()) return;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(found.size()) - 1);
  for (const Found& f : found) {
    rows_.push_back(Row{f.entry, QString::fromStdString(f.location), nullptr});
  }
  endInsertRows();
}

void SearchResultModel::Clear() {
  beginResetModel();
  rows_.clear();
  sort_column_ = kUnsorted;
  ascending_ = true;
  endResetModel();
}

void SearchResultModel::RemoveRows(const std::function<bool(const DravoISONodeObject*)>& drop) {
  // From the end, in runs, so that views keep their other rows.
  for (int r = static_cast<int>(rows_.size()) - 1; r >= 0;) {
    if (!drop(rows_[static_cast<size_t>(r)].entry)) {
      --r;
      continue;
    }
    int first = r;
    while (first > 0 && drop(rows_[static_cast<size_t>(first - 1)].entry)) --first;
    beginRemoveRows(QModelIndex(), first, r);
    rows_.erase(rows_.begin() + first, rows_.begin() + r + 1);
    endRemoveRows();
    r = first - 1;
  }
}

DravoISONodeObject* SearchResultModel::EntryAt(int row) const {
  return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)].entry
                                                             : nullptr;
}

void SearchResultModel::ClickColumn(int column) {
  if (column == sort_column_) {
    ascending_ = !ascending_;
  } else {
    sort_column_ = column;
    ascending_ = true;
  }
  emit layoutAboutToBeChanged();
  SortRows();
  emit layoutChanged();
}

const FileLook& SearchResultModel::Look(const Row& row) const {
  if (!row.look) {
    // Many matches may come at once: a file's look (which may read the
    // disk file) is taken only for the rows that need it.
    row.look = std::make_unique<FileLook>(row.entry->IsDirectory()
                                              ? FileLook{folder_icon_, QStringLiteral("Directory")}
                                              : LookOfFile(row.entry));
  }
  return *row.look;
}

QString SearchResultModel::Cell(const Row& row, int column) const {
  const DravoISONodeObject* e = row.entry;
  switch (column) {
    case kName:
      return QString::fromStdString(e->name());
    case kLocation:
      return row.location;
    case kSize:
      return e->IsDirectory() ? QString() : FormatGrouped(e->data_length());
    case kType:
      return Look(row).type;
    case kTime:
      return QString::fromStdString(e->DateText());
  }
  return {};
}

void SearchResultModel::SortRows() {
  const int column = sort_column_;
  const bool ascending = ascending_;
  // Folders first; descending negates the whole result, so they then come
  // last.
  std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
    int r;
    if (a.entry->IsDirectory() != b.entry->IsDirectory())
      r = a.entry->IsDirectory() ? -1 : 1;
    else if (column == kSize)
      r = a.entry->data_length() < b.entry->data_length()
              ? -1
              : static_cast<int>(a.entry->data_length() > b.entry->data_length());
    else
      r = CompareNames(Cell(a, column), Cell(b, column));
    return ascending ? r < 0 : r > 0;
  });
}

int SearchResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SearchResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant SearchResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
      return Cell(row, index.column());
    case Qt::DecorationRole:
      if (index.column() == kName) return Look(row).icon;
      break;
    case Qt::TextAlignmentRole:
      return index.column() == kSize ? int(Qt::AlignRight | Qt::AlignVCenter)
                                     : int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return {};
}

QVariant SearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole && section >= 0 && section < kColumns) {
    static const char* const kCaptions[] = {"Name", "Location", "Size", "Type", "Time"};
    return QString::fromLatin1(kCaptions[section]);
  }
  if (role == Qt::TextAlignmentRole)
    return section == kSize ? int(Qt::AlignRight | Qt::AlignVCenter)
                            : int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags SearchResultModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Every row may be dragged (the view's startDrag takes the selection);
  // the name may be edited.
  if (index.isValid()) f |= Qt::ItemIsDragEnabled;
  if (index.isValid() && index.column() == kName) f |= Qt::ItemIsEditable;
  return f;
}

bool SearchResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != kName) return false;
  DravoISONodeObject* e = EntryAt(index.row());
  if (!e || !on_rename || !on_rename(e, value.toString())) return false;
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumns - 1));
  return true;
}

void SearchResultView::startDrag(Qt::DropActions /*supported*/) {
  // The rows go out as the window's selection: the window writes the files
  // (ExtractSearchSelection) and handles drops on the image
  // (DropSearchSelection).
  SearchWindow* window = nullptr;
  for (QObject* o = parent(); o && !window; o = o->parent())
    window = qobject_cast<SearchWindow*>(o);
  if (!window || CurrentImageDrag()) return;
  const QList<DravoISONodeObject*> selected = window->SelectedEntries();
  if (selected.isEmpty()) return;
  RunImageDrag(this, MakeImageDrag(window, {selected.begin(), selected.end()}, true, nullptr, true,
                                   nullptr));
}

}  // namespace dravo::ui
