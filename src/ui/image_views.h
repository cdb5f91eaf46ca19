// The image pane's list: a virtual model over the current directory's
// children (rows cost nothing until shown), its sort order, and the text
// formats the views and the status bar share.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>

namespace dravo {
class DravoISONodeObject;
class DravoISONodeTree;
}  // namespace dravo

namespace dravo::ui {

// Decimal with "," between groups of three digits, whatever the locale.
QString FormatGrouped(uint64_t value);
// "%d files  %s bytes".
QString FilesSummary(int count, uint64_t bytes);

// Names and other texts in the order the user's language sorts them:
// letters alphabetically first, letter case only to break ties ("docs"
// before "Documents"). Under the C/POSIX locale, whose order is plain code
// points, US English serves. Search windows share this order.
int CompareNames(const QString& a, const QString& b);

// The list's order: folders first, then by the column's text or number;
// descending negates the whole result (files then come first).
int CompareEntries(const DravoISONodeObject* a, const DravoISONodeObject* b, int column,
                   bool ascending, const QString& type_a, const QString& type_b);

// The icon and type description a file shows in the lists (this one and the
// search windows'): those of the disk file for an entry still on disk, else
// those its name says.
struct FileLook {
  QIcon icon;
  QString type;
};
FileLook LookOfFile(const DravoISONodeObject* entry);

class ImageListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kSize, kType, kTime, kColumns };

  explicit ImageListModel(QObject* parent = nullptr);

  // Shows `dir` (null: nothing), sorted by name ascending.
  void ShowDirectory(DravoISONodeTree* dir);
  DravoISONodeTree* directory() const { return dir_; }
  DravoISONodeObject* EntryAt(int row) const;
  int RowOf(const DravoISONodeObject* entry) const;
  // The directory's entries changed: count the rows again, repaint all.
  void Refresh();
  int sort_column() const { return sort_column_; }
  bool ascending() const { return ascending_; }
  // A click on a column header: a new column sorts ascending, the same
  // column flips its direction.
  void ClickColumn(int column);
  // The folder row a drag hovers over, drawn highlighted (null: none).
  void SetDropTarget(const DravoISONodeObject* entry);
  const DravoISONodeObject* drop_target() const { return drop_target_; }

  // Asked when a name is edited in place; true when the entry was renamed.
  std::function<bool(DravoISONodeObject* entry, const QString& name)> on_rename;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  using Shown = FileLook;
  // Icon and type description, resolved once per directory visit.
  const Shown& Resolve(const DravoISONodeObject* entry) const;
  QString TypeForSort(const DravoISONodeObject* entry) const;
  void SortRows();

  DravoISONodeTree* dir_ = nullptr;
  const DravoISONodeObject* drop_target_ = nullptr;
  int sort_column_ = kName;
  bool ascending_ = true;
  mutable QHash<const DravoISONodeObject*, Shown> shown_;
  QIcon folder_icon_;
};

// In-place editing of names: an editor closed without a keystroke (Enter,
// Esc, the focus moving away) renames nothing; a typed text is handed on
// even when it equals the old name, whose refusal is then shown.
class NameEditDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Receives the typed text; without it the model's setData does.
  std::function<void(const QModelIndex& index, const QString& text)> on_commit;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
};

// Makes the desktop's icon theme reachable also outside a desktop session
// (no theme named, no search path): the XDG icon folders and Adwaita.
void SetUpIconTheme();
// A theme icon, or its symbolic variant when the theme has only that.
QIcon ThemeIcon(const QString& name);

// Icons of the views, from the desktop's icon theme.
QIcon FolderIcon();
QIcon OpenFolderIcon();
QIcon DiscIcon();

}  // namespace dravo::ui
