// A search window: its criteria, the running search job and its rows as
// they come. The commands on the rows are search_rows.cpp; the rows' model
// and sort order search_results.cpp.
#include "ui/search_window.h"

#include "ui/drag_drop.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/editing.h"
#include "search/search.h"
#include "tree/directory.h"
#include "ui/dir_select_dialog.h"
#include "ui/extract_dialogs.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/name_rules.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

QString FromStd(const std::string& s) {
  return QString::fromStdString(s);
}

// A picker's date and time as calendar fields read as UTC, the way record
// times are compared (search/search.h).
UnixTime PickerTime(const QDateTimeEdit* edit) {
  const QDateTime shown = edit->dateTime();
  // Reads the shown calendar fields as UTC, so the result doesn't depend on the machine's time
  // zone. For example, a picker showing 2000-01-01 00:00 gives 946684800 on every machine.
  return QDateTime(shown.date(), shown.time(), QTimeZone::utc()).toSecsSinceEpoch();
}

}  // namespace

// True when `entry` lies somewhere below `dir`.
bool IsBelow(const DravoISONodeObject* entry, const DravoISONodeObject* dir) {
  // Starts at the entry's parent, so an entry is never below itself. The walk ends at the root,
  // whose parent is null.
  for (const DravoISONodeObject* p = entry->parent(); p; p = p->parent())
    if (p == dir) return true;
  return false;
}

// True when `entry` is `dir` or lies below it.
bool IsWithin(const DravoISONodeObject* entry, const DravoISONodeObject* dir) {
  return entry == dir || IsBelow(entry, dir);
}

// --- the window ---------------------------------------------------------------

SearchWindow::SearchWindow(MainWindow* main, DravoISONodeTree* root)
    : QWidget(main, Qt::Window), main_(main), root_(root) {
  // Closing frees the window. The destructor then cancels and joins any walk still running.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Search ..."));
  setMinimumWidth(400);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* criteria = new QWidget;
  BuildCriteria(criteria);
  layout->addWidget(criteria);
  BuildResults();
  layout->addWidget(results_panel_, 1);
  status_ = new QStatusBar;
  status_->setSizeGripEnabled(false);
  layout->addWidget(status_);
  BuildMenu();
  // With no root the path shows empty, and Start refuses to run until Browse picks one.
  path_->setText(root_ ? FromStd(EntryPath(*root_)) : QString());
  // The size the last search window had (its width, its height expanded).
  QSettings settings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
  // 0 when no window has saved a height yet. SetExpanded uses the value only when it reaches
  // kMinExpandedHeight.
  remembered_height_ = settings.value(QStringLiteral("Search/Height"), 0).toInt();
  // The width is at least the minimum of 400. The height given here is the expanded size, 275 +
  // 240 = 515, which the collapse below replaces.
  resize(
      std::max(minimumWidth(), settings.value(QStringLiteral("Search/Width"), kFirstWidth).toInt()),
      kCollapsedHeight + kResultsHeight);
  // expanded_ starts true, so this call is not skipped by SetExpanded's early return, and it pins
  // the window to its collapsed height.
  SetExpanded(false);
  // Typing goes to the name pattern first (the path above it is read-only).
  name_->setFocus();
  // Joins the main window's list so that removal notices and CloseAll reach this window. The
  // destructor leaves the list again unless Detach cleared main_.
  main_->searches().Add(this);
}

SearchWindow::~SearchWindow() {
  // The worker runs the job through a raw pointer, so it must end before job_ is destroyed after
  // this body. A std::thread that is still joinable when destroyed also ends the program.
  if (job_) job_->Cancel();
  JoinWorker();
  if (main_) main_->searches().Remove(this);
}

void SearchWindow::BuildCriteria(QWidget* panel) {
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(8, 8, 8, 4);
  grid->addWidget(new QLabel(QStringLiteral("Path:")), 0, 0);
  path_ = new QLineEdit;
  path_->setReadOnly(true);
  grid->addWidget(path_, 0, 1);
  browse_ = new QPushButton(QStringLiteral("Browser ..."));
  grid->addWidget(browse_, 0, 2);

  auto* pages = new QTabWidget;
  auto* page = new QWidget;
  auto* form = new QGridLayout(page);
  // One field a row, so that every caption and date shows whole at the
  // window's least width, and the rows fit its collapsed height.
  form->setContentsMargins(6, 4, 6, 4);
  form->setVerticalSpacing(2);
  form->addWidget(new QLabel(QStringLiteral("&Name:")), 0, 0);
  name_ = new QLineEdit;
  form->addWidget(name_, 0, 1);
  // The label added just above becomes the buddy of the name field, so its mnemonic (Alt+N) moves
  // focus to that field.
  static_cast<QLabel*>(form->itemAtPosition(0, 0)->widget())->setBuddy(name_);
  form->addWidget(new QLabel(QStringLiteral("Text to find:")), 1, 0);
  text_ = new QLineEdit;
  form->addWidget(text_, 1, 1);
  // Each date picker starts disabled and follows its check box. Criteria reads a date only when
  // its box is checked.
  auto picker = [](QCheckBox** box, QDateTimeEdit** edit, const char* caption) {
    *box = new QCheckBox(QString::fromLatin1(caption));
    *edit = new QDateTimeEdit(QDateTime::currentDateTime());
    (*edit)->setCalendarPopup(true);
    (*edit)->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    // What a record time can hold (ECMA-119 9.1.5: years since 1900 in a byte).
    (*edit)->setDateTimeRange(QDateTime(QDate(1900, 1, 1), QTime(0, 0)),
                              QDateTime(QDate(2155, 12, 31), QTime(23, 59, 59)));
    (*edit)->setEnabled(false);
    QObject::connect(*box, &QCheckBox::toggled, *edit, &QWidget::setEnabled);
  };
  picker(&after_box_, &after_, "Date after");
  picker(&before_box_, &before_, "before");
  form->addWidget(after_box_, 2, 0);
  form->addWidget(after_, 2, 1, Qt::AlignLeft);
  form->addWidget(before_box_, 3, 0);
  form->addWidget(before_, 3, 1, Qt::AlignLeft);
  subfolders_ = new QCheckBox(QStringLiteral("Include sub folder"));
  subfolders_->setChecked(true);
  form->addWidget(subfolders_, 4, 0, 1, 2);
  // The empty row below the fields takes the spare height, keeping the fields packed at the top.
  form->setRowStretch(5, 1);
  pages->addTab(page, QStringLiteral("Name"));
  grid->addWidget(pages, 1, 0, 1, 2);

  auto* buttons = new QVBoxLayout;
  start_ = new QPushButton(QStringLiteral("Start"));
  // Return in either text field also clicks Start, through the connections at the end of this
  // method.
  start_->setDefault(true);
  stop_ = new QPushButton(QStringLiteral("Stop"));
  stop_->setEnabled(false);
  reset_ = new QPushButton(QStringLiteral("Reset"));
  // The find animation: a gauge that moves without an end while searching.
  busy_ = new QProgressBar;
  busy_->setObjectName(QStringLiteral("FindAnimate"));
  // An empty gauge with a range. Start sets the range to 0..0, which makes the bar move without an
  // end, and Finished restores this range.
  busy_->setRange(0, 1);
  busy_->setValue(0);
  busy_->setTextVisible(false);
  busy_->setMaximumHeight(12);
  // Its room is kept while hidden, so nothing moves when it shows.
  QSizePolicy keep = busy_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  busy_->setSizePolicy(keep);
  busy_->setVisible(false);
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addWidget(reset_);
  buttons->addStretch(1);
  buttons->addWidget(busy_);
  grid->addLayout(buttons, 1, 2);
  grid->setColumnStretch(1, 1);

  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
  connect(reset_, &QPushButton::clicked, this, [this] { Reset(); });
  connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(name_, &QLineEdit::returnPressed, start_, &QPushButton::click);
  connect(text_, &QLineEdit::returnPressed, start_, &QPushButton::click);
}

void SearchWindow::BuildResults() {
  results_panel_ = new QWidget;
  auto* layout = new QVBoxLayout(results_panel_);
  layout->setContentsMargins(8, 0, 8, 4);
  model_ = new SearchResultModel(this);
  // An in-place name edit goes through RenameResult. A false result means the rename failed;
  // RenameResult shows the error and puts focus back on the rows.
  model_->on_rename = [this](DravoISONodeObject* e, const QString& name) {
    return RenameResult(e, name);
  };
  view_ = new SearchResultView;
  view_->setObjectName(QStringLiteral("ISOSearchListView"));
  view_->setModel(model_);
  view_->setRootIsDecorated(false);
  view_->setUniformRowHeights(true);
  view_->setItemsExpandable(false);
  view_->setAllColumnsShowFocus(true);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Only the platform's edit key opens the editor. A double click activates the row instead.
  view_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  view_->setItemDelegateForColumn(SearchResultModel::kName, new NameEditDelegate(view_));
  view_->setDragEnabled(true);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->header()->setSectionsClickable(true);
  view_->header()->setSortIndicatorShown(false);
  view_->header()->setStretchLastSection(false);
  // The widths 145, 110, 100, 100 and 100 give 555 pixels before FitColumns widens Type and Time.
  for (int c = 0; c < SearchResultModel::kColumns; ++c) view_->setColumnWidth(c, kColumnWidths[c]);
  // The view's key presses feed the Delete, F2 and Select All shortcuts in eventFilter. The
  // viewport's resizes make FitColumns run again.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  // The model sorts on each click, and the indicator shows the order the model reports. The
  // indicator stays hidden until the first click.
  connect(view_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    model_->ClickColumn(column);
    view_->header()->setSortIndicatorShown(true);
    view_->header()->setSortIndicator(
        column, model_->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  connect(view_, &QTreeView::doubleClicked, this,
          [this](const QModelIndex& index) { Activated(index); });
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { menu_->popup(view_->viewport()->mapToGlobal(at)); });
  layout->addWidget(view_);
}

void SearchWindow::BuildMenu() {
  menu_ = new QMenu(this);
  // A name of "-" marks a separator. Every other name becomes the action's object name, which
  // menu_action looks up.
  struct Item {
    const char* name;
    const char* caption;
    std::function<void()> run;
  };
  const Item items[] = {
      {"openfolder", "&Open contained folder", [this] { OpenContainingFolder(); }},
      {"-", "", {}},
      {"extract", "E&xtract ...", [this] { ExtractRows(); }},
      {"-", "", {}},
      {"view", "&View", [this] { ViewRow(false); }},
      {"viewtext", "View with &Text Editor", [this] { ViewRow(true); }},
      {"-", "", {}},
      {"rename", "Re&name", [this] { RenameRow(); }},
      {"delete", "&Delete", [this] { DeleteRows(); }},
      {"-", "", {}},
      {"selectall", "Select &All", [this] { SelectAllRows(); }},
  };
  for (const Item& item : items) {
    if (*item.name == '-') {
      menu_->addSeparator();
      continue;
    }
    QAction* a = menu_->addAction(QString::fromLatin1(item.caption));
    a->setObjectName(QString::fromLatin1(item.name));
    // The Item array is local to this method, so each action's lambda keeps its own copy of the
    // function.
    auto run = item.run;
    connect(a, &QAction::triggered, this, [run] { run(); });
  }
  // Enable states are worked out each time the menu opens, from the selection at that moment.
  connect(menu_, &QMenu::aboutToShow, this, [this] { UpdateMenu(); });
}

QAction* SearchWindow::menu_action(const QString& name) const {
  for (QAction* a : menu_->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

void SearchWindow::UpdateMenu() {
  const bool selected = !SelectedEntries().isEmpty();
  // Only these four actions follow the selection. Extract, Delete and Select All stay enabled; the
  // extract dialog is told whether anything is selected.
  for (const char* n : {"openfolder", "view", "viewtext", "rename"})
    menu_action(QString::fromLatin1(n))->setEnabled(selected);
}

void SearchWindow::SetExpanded(bool expanded) {
  // expanded_ starts true, so the constructor's first call always collapses the window.
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  results_panel_->setVisible(expanded);
  status_->setVisible(expanded);
  if (expanded) {
    // The collapsed height plus the results' (taken before the least
    // expanded height applies), or the height the last window had.
    const int target =
        remembered_height_ >= kMinExpandedHeight ? remembered_height_ : height() + kResultsHeight;
    // The collapsed state pinned the maximum height. It must be lifted before the resize, or the
    // resize would be clamped.
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(kMinExpandedHeight);
    resize(width(), target);
  } else {
    // The criteria need their room even where fonts are larger.
    const int collapsed = std::max(kCollapsedHeight, minimumSizeHint().height());
    setMinimumHeight(collapsed);
    // Setting the minimum equal to the maximum fixes the height, so the user cannot stretch a
    // collapsed window.
    setMaximumHeight(collapsed);
    resize(width(), collapsed);
  }
}

QString SearchWindow::status_text() const {
  return status_->currentMessage();
}

// An unchecked date box leaves that bound at the SearchCriteria default.
SearchCriteria SearchWindow::Criteria() const {
  SearchCriteria c;
  c.name_pattern = name_->text().toStdString();
  c.find_text = text_->text().toStdString();
  c.include_subfolders = subfolders_->isChecked();
  if (after_box_->isChecked()) c.after = PickerTime(after_);
  if (before_box_->isChecked()) c.before = PickerTime(before_);
  return c;
}

// --- searching ------------------------------------------------------------------

void SearchWindow::Start() {
  // A stopped walk may still be ending: its end comes first.
  if (job_ || !root_) return;
  SetExpanded(true);
  start_->setEnabled(false);
  reset_->setEnabled(false);
  browse_->setEnabled(false);
  stop_->setEnabled(true);
  busy_->setRange(0, 0);
  busy_->setVisible(true);
  // A new search starts with no rows and no sort column. Its rows arrive in walk order.
  model_->Clear();
  view_->header()->setSortIndicatorShown(false);
  searching_ = true;
  // Each search gets a number so that Finished can ignore a stale post. For example, StopAndDrain
  // finishes search 1 directly; when search 1's own post arrives later, job_ is null or
  // generation_ is already 2, so the post is ignored.
  const unsigned generation = ++generation_;
  job_ = std::make_unique<SearchJob>(*root_, Criteria());
  // Runs on the worker thread. Only the first match since the last Drain posts a call; later
  // matches just queue behind it until Drain clears drain_posted_.
  job_->on_match = [this](DravoISONodeObject& entry, const std::string& location) {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    pending_.push_back({&entry, location});
    if (drain_posted_) return;
    drain_posted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Drain(); }, Qt::QueuedConnection);
  };
  // Only the latest status text is kept. A newer text replaces one not yet shown.
  job_->on_status = [this](const std::string& text) {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    pending_status_ = text;
    if (drain_posted_) return;
    drain_posted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { Drain(); }, Qt::QueuedConnection);
  };
  // The thread captures the raw job pointer, which stays valid because job_ is reset only after
  // Finished has joined the thread.
  worker_ = std::thread([this, generation, job = job_.get()] {
    job->Run();
    QMetaObject::invokeMethod(
        this, [this, generation] { Finished(generation); }, Qt::QueuedConnection);
  });
}

void SearchWindow::Stop() {
  // The walk stops at its next entry; the end shows the count.
  searching_ = false;
  if (job_) job_->Cancel();
}

void SearchWindow::JoinWorker() {
  // A joined thread is no longer joinable, so a second call does nothing.
  if (worker_.joinable()) worker_.join();
}

void SearchWindow::Drain() {
  std::vector<SearchResultModel::Found> found;
  std::string status;
  {
    std::lock_guard<std::mutex> hold(pending_mutex_);
    // Swapping under the lock keeps the model work outside it. The worker is never held up by the
    // user-interface thread. Resetting drain_posted_ inside the lock lets the next match post a
    // new Drain.
    found.swap(pending_);
    status.swap(pending_status_);
    drain_posted_ = false;
  }
  model_->Append(found);
  if (!found.empty()) FitColumns();
  // After Finished has joined the worker, a late status text is dropped, so the final count
  // message is not overwritten.
  if (!status.empty() && worker_.joinable()) status_->showMessage(FromStd(status));
}

void SearchWindow::FitColumns() {
  // Type and Time take what their texts need (at least their first
  // widths); Time, the last, also takes the room left on the right.
  QHeaderView* header = view_->header();
  auto fit = [&](int column) {
    view_->resizeColumnToContents(column);
    return std::max(kColumnWidths[column], header->sectionSize(column));
  };
  header->resizeSection(SearchResultModel::kType, fit(SearchResultModel::kType));
  int used = 0;
  // Adds up Name, Location, Size and Type. For example, with a 700-pixel viewport and sections of
  // 145 + 110 + 100 + 120 = 475, Time gets at least 225.
  for (int c = 0; c < SearchResultModel::kTime; ++c) used += header->sectionSize(c);
  header->resizeSection(SearchResultModel::kTime,
                        std::max(fit(SearchResultModel::kTime), view_->viewport()->width() - used));
}

void SearchWindow::Finished(unsigned generation) {
  if (generation != generation_ || !job_) return;
  // Joining first means every match the worker queued is already pending, so this Drain turns all
  // of them into rows.
  JoinWorker();
  Drain();
  // With job_ gone, Start accepts a new search and any later Finished post for this search returns
  // early.
  job_.reset();
  searching_ = false;
  start_->setEnabled(true);
  reset_->setEnabled(true);
  browse_->setEnabled(true);
  stop_->setEnabled(false);
  busy_->setRange(0, 1);
  busy_->setVisible(false);
  status_->showMessage(QStringLiteral("Found %1 files or directories").arg(model_->rowCount()));
}

void SearchWindow::StopAndDrain() {
  if (!job_) return;
  // Finished joins the thread, so this waits until the cancelled walk has actually stopped.
  job_->Cancel();
  Finished(generation_);
}

void SearchWindow::Reset() {
  // Reset does nothing while a walk, even a stopped one still ending, owns job_.
  if (job_) return;
  SetExpanded(false);
  name_->clear();
  text_->clear();
  after_box_->setChecked(false);
  before_box_->setChecked(false);
  subfolders_->setChecked(true);
  model_->Clear();
  view_->header()->setSortIndicatorShown(false);
}

void SearchWindow::Browse() {
  DirSelectDialog chooser(this, main_ ? main_->folder_model() : nullptr);
  if (chooser.exec() != QDialog::Accepted || !chooser.chosen()) return;
  root_ = chooser.chosen();
  path_->setText(FromStd(EntryPath(*root_)));
}

void SearchWindow::EntryRemoved(const DravoISONodeObject* entry, bool deleted) {
  // A file that only moves keeps its row. Only a deleted entry, or a directory whose contents move
  // or go, removes rows.
  if (!entry || (!deleted && !entry->IsDirectory())) return;
  const bool dir = entry->IsDirectory();
  // Deleting directory D drops D's row and the rows below it. Moving D keeps D's row but drops the
  // rows below it.
  model_->RemoveRows([&](const DravoISONodeObject* e) {
    return (deleted && e == entry) || (dir && IsBelow(e, entry));
  });
  // A search root going away leaves nothing to search.
  if (deleted && root_ && IsWithin(root_, entry)) {
    root_ = nullptr;
    path_->clear();
  }
}

void SearchWindow::Detach() {
  // The walk stops first, so no worker is left holding entries of the image when the rows and root
  // are forgotten.
  StopAndDrain();
  model_->Clear();
  root_ = nullptr;
  // With main_ null, row commands return early and the destructor skips removing the window from
  // the list.
  main_ = nullptr;
}

void SearchWindow::closeEvent(QCloseEvent* event) {
  // The close is refused while searching_ is set. Stop clears it even before the walk has ended.
  if (searching_) {
    event->ignore();
    return;
  }
  QSettings settings(QStringLiteral("DravoISO"), QStringLiteral("DravoISO"));
  settings.setValue(QStringLiteral("Search/Width"), width());
  // Only an expanded height is saved, so the fixed collapsed height is never remembered.
  if (expanded_) settings.setValue(QStringLiteral("Search/Height"), height());
  event->accept();
}

}  // namespace dravo::ui
