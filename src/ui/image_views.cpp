/*
 * Provides the shared look of the image views: grouped numbers, locale collation of names, the
 * entry sort order, icon lookup and a flat list model for one directory. ImageListModel shows a
 * directory's children in their stored order. It sorts by sorting the directory itself, under the
 * tree's writer lock when the directory has a context. File types and icons are worked out when a
 * row is first drawn and cached in shown_. TypeForSort reads that cache, so a sort by type uses
 * the description once it is known and the extension before that.
 */
#include "ui/image_views.h"

#include <QCollator>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPalette>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <optional>

#include "tree/directory.h"
#include "tree/image_context.h"
#include "tree/tree_lock.h"

// The icons built into this library (resources/icons.qrc); a static
// library's resources are registered by hand.
static void LoadOwnIcons() {
  // Must run before any ":/icons/" lookup; SetUpIconTheme calls it first.
  Q_INIT_RESOURCE(icons);
}

namespace dravo::ui {

QString FormatGrouped(uint64_t value) {
  const QString digits = QString::number(value);
  QString out;
  for (int i = 0; i < digits.size(); ++i) {
    const int right = static_cast<int>(digits.size()) - i;
    // A comma goes before each digit whose count of digits from itself to the end is a multiple of
    // three: 1234567 has 7 digits, so commas come before i=1 (6 left) and i=4 (3 left), giving
    // 1,234,567.
    if (i > 0 && right % 3 == 0) out += QLatin1Char(',');
    out += digits[i];
  }
  return out;
}

QString FilesSummary(int count, uint64_t bytes) {
  return QStringLiteral("%1 files  %2 bytes").arg(count).arg(FormatGrouped(bytes));
}

int CompareNames(const QString& a, const QString& b) {
  // One collator per thread, made again when the default locale changes.
  struct Cached {
    QString locale;
    QCollator collator;
  };
  // Starts with an empty locale name, so the first call builds a collator for the current locale.
  thread_local Cached cached{QString(), QCollator(QLocale::c())};
  QLocale locale;
  // When the default locale is C, collation uses US English instead.
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  if (cached.locale != locale.name()) {
    cached.locale = locale.name();
    cached.collator = QCollator(locale);
    cached.collator.setCaseSensitivity(Qt::CaseSensitive);
    // Case-sensitive and not numeric, so "file10" sorts before "file2".
    cached.collator.setNumericMode(false);
  }
  return cached.collator.compare(a, b);
}

int CompareEntries(const DravoISONodeObject* a, const DravoISONodeObject* b, int column,
                   bool ascending, const QString& type_a, const QString& type_b) {
  int r;
  if (a->IsDirectory() != b->IsDirectory()) {
    // Folders sort before files when ascending; the sign flip at the end puts them after files
    // when descending.
    r = a->IsDirectory() ? -1 : 1;
  } else {
    switch (column) {
      case ImageListModel::kSize:
        // A three-way compare without subtraction, so large unsigned lengths cannot wrap.
        r = a->data_length() < b->data_length() ? -1 : a->data_length() > b->data_length();
        break;
      case ImageListModel::kType:
        r = CompareNames(type_a, type_b);
        break;
      case ImageListModel::kTime:
        // Time sorts by the shown date text, not by a time value.
        r = CompareNames(QString::fromStdString(a->DateText()),
                         QString::fromStdString(b->DateText()));
        break;
      default:
        r = CompareNames(QString::fromStdString(a->name()), QString::fromStdString(b->name()));
    }
  }
  // Normalised to -1, 0 or 1 before negation.
  r = r < 0 ? -1 : r > 0;
  return ascending ? r : -r;
}

void NameEditDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line) {
    QStyledItemDelegate::setModelData(editor, model, index);
    return;
  }
  // An editor the user did not change writes nothing back, so an unedited name never goes through
  // the rename.
  if (!line->isModified()) return;
  // When set, on_commit takes the commit instead of the model's setData.
  if (on_commit)
    on_commit(index, line->text());
  else
    model->setData(index, line->text(), Qt::EditRole);
}

void SetUpIconTheme() {
  LoadOwnIcons();
  QStringList paths = QIcon::themeSearchPaths();
  QStringList data = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  // With no data locations reported, the two common system share folders are searched instead.
  if (data.isEmpty()) data << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
  for (const QString& dir : data)
    if (!paths.contains(dir + QStringLiteral("/icons"))) paths << dir + QStringLiteral("/icons");
  QIcon::setThemeSearchPaths(paths);
  // A missing theme, or only the bare fallback theme, is replaced by a fixed named theme, and
  // hicolor stays the fallback.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

QIcon ThemeIcon(const QString& name) {
  if (name.isEmpty()) return QIcon();
  // The few icons the program carries come first: the common theme draws
  // them in a pale grey that reads as disabled.
  const QString own = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
  if (QFile::exists(own)) return QIcon(own);
  QIcon icon = QIcon::fromTheme(name);
  // Tries the plain theme name first, then its -symbolic variant.
  return icon.isNull() ? QIcon::fromTheme(name + QStringLiteral("-symbolic")) : icon;
}

QIcon FolderIcon() {
  return ThemeIcon(QStringLiteral("folder"));
}
QIcon OpenFolderIcon() {
  QIcon open = ThemeIcon(QStringLiteral("folder-open"));
  // Without an open-folder icon, selected folders draw the closed one.
  return open.isNull() ? FolderIcon() : open;
}
QIcon DiscIcon() {
  QIcon disc = ThemeIcon(QStringLiteral("media-optical"));
  return disc.isNull() ? ThemeIcon(QStringLiteral("drive-optical")) : disc;
}

ImageListModel::ImageListModel(QObject* parent)
    : QAbstractTableModel(parent), folder_icon_(FolderIcon()) {}

void ImageListModel::ShowDirectory(DravoISONodeTree* dir) {
  beginResetModel();
  dir_ = dir;
  drop_target_ = nullptr;
  shown_.clear();
  // Each directory shown starts sorted by name, ascending, with an empty type cache.
  sort_column_ = kName;
  ascending_ = true;
  SortRows();
  endResetModel();
}

DravoISONodeObject* ImageListModel::EntryAt(int row) const {
  // Rows are positions in the directory's own child vector, so the list's order is the tree's
  // order.
  if (!dir_ || row < 0 || static_cast<size_t>(row) >= dir_->children().size()) return nullptr;
  return dir_->children()[static_cast<size_t>(row)];
}

int ImageListModel::RowOf(const DravoISONodeObject* entry) const {
  if (!dir_) return -1;
  const auto& c = dir_->children();
  // A linear scan; -1 when there is no directory, the entry is null or it is not a child.
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i] == entry) return static_cast<int>(i);
  return -1;
}

void ImageListModel::Refresh() {
  beginResetModel();
  // An empty reset: views read everything again after the tree was edited outside the model.
  endResetModel();
}

void ImageListModel::SetDropTarget(const DravoISONodeObject* entry) {
  if (entry == drop_target_) return;
  const int before = RowOf(drop_target_), after = RowOf(entry);
  drop_target_ = entry;
  // Repaints every column of the old and the new target row; a row of -1 is skipped.
  for (int row : {before, after})
    if (row >= 0) emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

void ImageListModel::ClickColumn(int column) {
  // Clicking the sorted column flips the direction; any other column starts ascending.
  if (column == sort_column_) {
    ascending_ = !ascending_;
  } else {
    sort_column_ = column;
    ascending_ = true;
  }
  // With no directory or no children, only the sort state changes.
  if (dir_ && !dir_->children().empty()) {
    emit layoutAboutToBeChanged();
    SortRows();
    emit layoutChanged();
  }
}

void ImageListModel::SortRows() {
  if (!dir_) return;
  const int column = sort_column_;
  const bool ascending = ascending_;
  auto less = [&](const DravoISONodeObject* a, const DravoISONodeObject* b) {
    // Type strings are built only when sorting by type.
    const bool types = column == kType;
    return CompareEntries(a, b, column, ascending, types ? TypeForSort(a) : QString(),
                          types ? TypeForSort(b) : QString()) < 0;
  };
  // The list sorts the directory itself (the order a save writes): a new
  // order is an edit, which a search walking the tree must not see
  // (tree/tree_lock.h). An order that stays costs no search its walk.
  const auto& children = dir_->children();
  if (std::is_sorted(children.begin(), children.end(), less)) return;
  std::optional<TreeLock::Writer> edit;
  // The writer lock is taken only when the directory has a context; one without is sorted
  // unlocked.
  if (dir_->context()) edit.emplace(dir_->context()->tree_lock);
  dir_->SortChildren(less);
}

FileLook LookOfFile(const DravoISONodeObject* entry) {
  // One database, built on first use and shared by every call.
  static const QMimeDatabase mime_db;
  FileLook s;
  // An entry still on disk shows what the disk file is; an entry of the
  // image what its name says.
  const QMimeType mime = entry->FromLocalFile() && !entry->local_path().empty()
                             ? mime_db.mimeTypeForFile(QString::fromStdString(entry->local_path()))
                             : mime_db.mimeTypeForFile(QString::fromStdString(entry->name()),
                                                       QMimeDatabase::MatchExtension);
  s.type = mime.comment();
  s.icon = ThemeIcon(mime.iconName());
  // Falls back to the type's generic icon when the themes lack the specific one.
  if (s.icon.isNull()) s.icon = ThemeIcon(mime.genericIconName());
  return s;
}

const ImageListModel::Shown& ImageListModel::Resolve(const DravoISONodeObject* entry) const {
  auto it = shown_.find(entry);
  if (it != shown_.end()) return *it;
  // Works out each entry's look once; drawing a row fills the cache from this const method.
  return *shown_.insert(entry, LookOfFile(entry));
}

QString ImageListModel::TypeForSort(const DravoISONodeObject* entry) const {
  // The type description once the row was drawn, else the name's extension.
  auto it = shown_.find(entry);
  // Until every row has been drawn, a sort by type can compare descriptions with extensions.
  return it != shown_.end() ? it->type : QString::fromStdString(entry->Extension());
}

int ImageListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invalid top index has rows.
  return parent.isValid() || !dir_ ? 0 : static_cast<int>(dir_->children().size());
}

int ImageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant ImageListModel::data(const QModelIndex& index, int role) const {
  const DravoISONodeObject* e = EntryAt(index.row());
  if (!e) return {};
  const bool dir = e->IsDirectory();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
      switch (index.column()) {
        case kName:
          return QString::fromStdString(e->name());
        case kSize:
          // Folders show no size and the fixed type "Directory"; files get a grouped byte count
          // and their looked-up type.
          return dir ? QString() : FormatGrouped(e->data_length());
        case kType:
          return dir ? QStringLiteral("Directory") : Resolve(e).type;
        case kTime:
          return QString::fromStdString(e->DateText());
      }
      break;
    case Qt::DecorationRole:
      // Icons appear only in the name column.
      if (index.column() == kName) return dir ? folder_icon_ : Resolve(e).icon;
      break;
    case Qt::BackgroundRole:
      if (e == drop_target_) return QPalette().brush(QPalette::Highlight);
      break;
    case Qt::ForegroundRole:
      if (e == drop_target_) return QPalette().brush(QPalette::HighlightedText);
      break;
    case Qt::TextAlignmentRole:
      // Sizes are right-aligned and every other column left-aligned, matching the header.
      return index.column() == kSize ? int(Qt::AlignRight | Qt::AlignVCenter)
                                     : int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return {};
}

QVariant ImageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    static const char* const kCaptions[] = {"Name", "Size", "Type", "Time"};
    if (section >= 0 && section < kColumns) return QString::fromLatin1(kCaptions[section]);
  }
  if (role == Qt::TextAlignmentRole)
    return section == kSize ? int(Qt::AlignRight | Qt::AlignVCenter)
                            : int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags ImageListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Only the name column can be edited.
  if (index.isValid() && index.column() == kName) f |= Qt::ItemIsEditable;
  return f;
}

bool ImageListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != kName) return false;
  DravoISONodeObject* e = EntryAt(index.row());
  // Without on_rename, or with no entry at that row, no rename happens.
  if (!e || !on_rename) return false;
  if (!on_rename(e, value.toString())) return false;
  // The cached type and icon are dropped, because for an image entry they follow the name's
  // extension.
  shown_.remove(e);
  // The whole row repaints, not just the name.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumns - 1));
  return true;
}

}  // namespace dravo::ui
