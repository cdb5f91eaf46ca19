// Search windows: find entries of the open image below a chosen directory
// by name pattern, text inside files and date, and work on the results as
// a second view of the image (view, rename, delete, extract, drop).
//
// How a window shares the tree with its search and with everyone else:
// - Each search is a SearchJob run on a std::thread the window owns. The
//   job holds the image's tree lock shared for its whole walk; every edit
//   (engine/editing.h) and every save sets the stop flag of every running
//   search and then takes the lock exclusively, so the walk never sees an
//   entry being changed or freed.
// - The worker never waits for the user-interface thread (an edit there
//   may be waiting for the walk: that would deadlock). It appends each
//   match (entry, location) and its status text to a mutex-guarded list
//   and posts one queued call that drains the list into rows; the entries
//   in the list stay valid because nothing frees an entry without the
//   step below.
// - Before anything deletes an entry (a delete, the delete half of a move)
//   the deleting window calls SearchWindowList::NotifyRemoving(entry) while
//   the entry still exists: it stops every running search of the image and
//   joins its thread (StopAndDrain), turns the matches still pending into
//   rows, and then runs EntryRemoved in every window, which drops the rows
//   of the entry and of everything below it (following the rows' parent
//   links, which are still whole). So no row ever holds a freed entry.
// - Before the main window replaces or closes the image it closes every
//   search window (SearchWindowList::CloseAll); a window refuses to be
//   closed by the user while it searches.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/image_views.h"

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace dravo {
class DravoISONodeObject;
class DravoISONodeTree;
class SearchJob;
struct SearchCriteria;
}  // namespace dravo

namespace dravo::ui {

class MainWindow;

// The result rows: one per match, in the order they came until a column
// header sorts them.
class SearchResultModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kLocation, kSize, kType, kTime, kColumns };
  static constexpr int kUnsorted = -1;

  explicit SearchResultModel(QObject* parent = nullptr);

  struct Found {
    DravoISONodeObject* entry;
    std::string location;
  };
  // Appends rows (after the present ones, whatever the sort order).
  void Append(const std::vector<Found>& found);
  // No rows, no sort column.
  void Clear();
  // Removes the rows whose entry `drop` says.
  void RemoveRows(const std::function<bool(const DravoISONodeObject*)>& drop);
  DravoISONodeObject* EntryAt(int row) const;
  int sort_column() const { return sort_column_; }
  bool ascending() const { return ascending_; }
  // A header click: another column sorts ascending, the same one flips.
  void ClickColumn(int column);

  // Asked when a name is edited in place; true when the entry was renamed.
  std::function<bool(DravoISONodeObject* entry, const QString& name)> on_rename;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  struct Row {
    DravoISONodeObject* entry;
    QString location;
    // A file's icon and type, looked up when first shown or sorted by.
    mutable std::unique_ptr<FileLook> look;
  };
  const FileLook& Look(const Row& row) const;
  QString Cell(const Row& row, int column) const;
  void SortRows();

  std::vector<Row> rows_;
  int sort_column_ = kUnsorted;
  bool ascending_ = true;
  QIcon folder_icon_;
};

// The results view; dragging rows out of it belongs to the drag and drop
// code of the window.
class SearchResultView : public QTreeView {
  Q_OBJECT
 public:
  using QTreeView::QTreeView;

 protected:
  void startDrag(Qt::DropActions supported) override;
};

class SearchWindow : public QWidget {
  Q_OBJECT
 public:
  // Collapsed height, the height the results add, the least expanded one.
  static constexpr int kCollapsedHeight = 275;
  static constexpr int kResultsHeight = 240;
  static constexpr int kMinExpandedHeight = 365;
  // The first window's width: the five columns with their texts.
  static constexpr int kFirstWidth = 680;
  // The columns' first widths, also the least Type and Time are given.
  static constexpr int kColumnWidths[] = {145, 110, 100, 100, 100};

  // A window of `main`'s image searching below `root`; it adds itself to
  // the main window's list and frees itself when closed.
  SearchWindow(MainWindow* main, DravoISONodeTree* root);
  ~SearchWindow() override;

  // The buttons.
  void Start();
  void Stop();
  void Reset();
  void Browse();

  // True from Start until Stop or the end of the walk.
  bool searching() const { return searching_; }
  bool expanded() const { return expanded_; }
  DravoISONodeTree* search_root() const { return root_; }
  QString status_text() const;

  // For the main window. Stops the search and waits for its thread, then
  // turns every match it handed over into rows.
  void StopAndDrain();
  // `entry` is about to leave the tree (`deleted`), or to move: drops the
  // rows of the entry (deleted only) and of everything below a directory.
  void EntryRemoved(const DravoISONodeObject* entry, bool deleted);
  // The image goes away: stop, forget every row and the main window.
  void Detach();

  // Row commands (the context menu and keys).
  void OpenContainingFolder();
  void ExtractRows();
  void ViewRow(bool text_editor);
  void RenameRow();
  void DeleteRows();
  void SelectAllRows();
  // The selected rows' entries in row order.
  QList<DravoISONodeObject*> SelectedEntries() const;
  // Applies the context menu's enable rules.
  void UpdateMenu();

  // What tests look at.
  QLineEdit* path_edit() const { return path_; }
  QLineEdit* name_edit() const { return name_; }
  QLineEdit* text_edit() const { return text_; }
  QCheckBox* after_box() const { return after_box_; }
  QDateTimeEdit* after_edit() const { return after_; }
  QCheckBox* before_box() const { return before_box_; }
  QDateTimeEdit* before_edit() const { return before_; }
  QCheckBox* subfolders_box() const { return subfolders_; }
  QPushButton* start_button() const { return start_; }
  QPushButton* stop_button() const { return stop_; }
  QPushButton* reset_button() const { return reset_; }
  QPushButton* browse_button() const { return browse_; }
  QProgressBar* busy_indicator() const { return busy_; }
  SearchResultView* results() const { return view_; }
  SearchResultModel* model() const { return model_; }
  QMenu* menu() const { return menu_; }
  QAction* menu_action(const QString& name) const;

 public slots:
  // The drag and drop code calls these by name for rows dragged out of
  // this window. Extracts the selected rows into `folder` (overwriting),
  // their names into `names`.
  Q_INVOKABLE void ExtractSearchSelection(QString folder, QStringList* names);
  // Copies the selected rows into `target` (leaving out what is there or
  // would go into itself), then with `move` deletes the originals.
  Q_INVOKABLE void DropSearchSelection(dravo::DravoISONodeTree* target, bool move);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void BuildCriteria(QWidget* panel);
  void BuildResults();
  void BuildMenu();
  void SetExpanded(bool expanded);
  // Type and Time fit their texts, Time also fills the room on the right.
  void FitColumns();
  SearchCriteria Criteria() const;
  // Deletes entries as the window's Delete does (their rows go with them).
  void DeleteEntries(const QList<DravoISONodeObject*>& entries);
  bool RenameResult(DravoISONodeObject* entry, const QString& name);
  void Activated(const QModelIndex& index);
  // The worker's matches and status so far become rows and status text.
  void Drain();
  // The walk of search `generation` ended.
  void Finished(unsigned generation);
  void JoinWorker();

  MainWindow* main_;
  DravoISONodeTree* root_;
  bool expanded_ = true;
  bool searching_ = false;
  // The expanded height the last window was closed with (0: none).
  int remembered_height_ = 0;

  QLineEdit* path_;
  QPushButton* browse_;
  QLineEdit* name_;
  QLineEdit* text_;
  QCheckBox* after_box_;
  QDateTimeEdit* after_;
  QCheckBox* before_box_;
  QDateTimeEdit* before_;
  QCheckBox* subfolders_;
  QPushButton* start_;
  QPushButton* stop_;
  QPushButton* reset_;
  QProgressBar* busy_;
  QWidget* results_panel_ = nullptr;
  SearchResultView* view_ = nullptr;
  SearchResultModel* model_ = nullptr;
  QStatusBar* status_ = nullptr;
  QMenu* menu_ = nullptr;

  // The running search. The worker touches only job_ and what
  // pending_mutex_ guards.
  std::unique_ptr<SearchJob> job_;
  std::thread worker_;
  unsigned generation_ = 0;
  std::mutex pending_mutex_;
  std::vector<SearchResultModel::Found> pending_;
  std::string pending_status_;
  bool drain_posted_ = false;
};

// True when `entry` lies somewhere below `dir`.
bool IsBelow(const DravoISONodeObject* entry, const DravoISONodeObject* dir);
// True when `entry` is `dir` or lies below it.
bool IsWithin(const DravoISONodeObject* entry, const DravoISONodeObject* dir);

}  // namespace dravo::ui
