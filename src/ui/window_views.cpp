// The window's views: the folder tree and the list with their toolbars,
// the status bar panels, and how the views follow each other, the keys
// and the selection.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "tree/directory.h"
#include "ui/explorer_pane.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

// An in-place editor shows on the view's viewport (closed ones are hidden
// until they go).
bool InPlaceEditorOpen(const QAbstractItemView* view) {
  // Only editors placed directly on the viewport count. A closed editor may still exist but
  // hidden, so visibility is what decides.
  for (const QLineEdit* e : view->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
    if (e->isVisible()) return true;
  return false;
}

// Returns null for null and for files, so callers can branch on the result alone.
DravoISONodeTree* AsDirectory(DravoISONodeObject* e) {
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

}  // namespace

// The tree and list must exist before they are laid out under their toolbars. BuildExplorerPane
// must run before explorer_ is added to the lower splitter. The status panels must exist before
// SetBootIndicator writes to them.
void MainWindow::BuildViews() {
  BuildTreeView();
  BuildListView();
  // Tree and list, each under its own toolbar.
  auto* left = new QWidget;
  auto* left_layout = new QVBoxLayout(left);
  left_layout->setContentsMargins(0, 0, 0, 0);
  left_layout->setSpacing(0);
  auto* tree_bar = new QToolBar;
  tree_bar->setObjectName(QStringLiteral("ToolBar3"));
  tree_bar->setIconSize(QSize(16, 16));
  actions_->AddActions(tree_bar, {"bootload", "bootclear", "-", "bootsave"});
  // The boot indicator widget sits in the toolbar between the boot actions and the search action.
  tree_bar->addWidget(status_->BuildBootIndicator());
  actions_->AddActions(tree_bar, {"-", "treesearch"});
  left_layout->addWidget(tree_bar);
  left_layout->addWidget(tree_);

  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(0);
  auto* list_bar = new QToolBar;
  list_bar->setObjectName(QStringLiteral("ToolBar2"));
  list_bar->setIconSize(QSize(16, 16));
  actions_->AddActions(list_bar, {"up", "-", "addfiles", "adddir", "-", "newfolder", "delete", "-",
                                  "rename", "extract", "-", "search"});
  right_layout->addWidget(list_bar);
  right_layout->addWidget(list_);

  auto* splitter = new QSplitter(Qt::Horizontal);
  // "ImageSplitter" and "Splitter1" become the keys WindowState saves their sizes under. Changing
  // either name drops the sizes remembered from earlier runs.
  splitter->setObjectName(QStringLiteral("ImageSplitter"));
  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setHandleWidth(3);
  // The list (index 1) takes any extra width. The sizes below are only starting values, which a
  // saved state replaces in WindowState::Restore.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({225, 575});
  // The image pane above, the explorer pane below.
  auto* panes = new QSplitter(Qt::Vertical);
  panes->setObjectName(QStringLiteral("Splitter1"));
  panes->addWidget(splitter);
  BuildExplorerPane();
  panes->addWidget(explorer_);
  panes->setHandleWidth(3);
  // Extra height goes to the image pane above, not to the explorer pane.
  panes->setStretchFactor(0, 1);
  panes->setSizes({290, 267});
  setCentralWidget(panes);
  status_->BuildPanels();
  SetBootIndicator(false);
}

void MainWindow::BuildTreeView() {
  folder_model_ = new FolderTreeModel(this);
  connect(folder_model_, &FolderTreeModel::RenameRefused, this,
          [this](const QString& message) { Ui().Message(this, message, QStringLiteral("ERROR")); });
  connect(folder_model_, &FolderTreeModel::DirectoryRenamed, this, [this](const QModelIndex& at) {
    const DravoISONodeTree* dir = folder_model_->DirectoryAt(at);
    // The list shows the entries of the current folder. It is refreshed only when the renamed
    // folder is one of those entries.
    if (dir->parent() && dir->parent() == current_directory()) model_->Refresh();
    UpdateSizeDisplay();
  });
  tree_ = new QTreeView;
  tree_->setObjectName(QStringLiteral("ISOTreeView"));
  tree_->setModel(folder_model_);
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  tree_->setRootIsDecorated(false);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setItemDelegate(new NameEditDelegate(tree_));
  // The view gets the key presses and its viewport gets the drag and drop events, so both go
  // through eventFilter.
  tree_->installEventFilter(this);
  tree_->setAcceptDrops(true);
  tree_->viewport()->installEventFilter(this);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // tree_updating_ is raised while the model itself changes (new root, folder removal).
            // Current-index changes caused by that then do not call ShowDirectory on a folder that
            // is going away or not yet set.
            if (!tree_updating_ && current.isValid())
              ShowDirectory(folder_model_->DirectoryAt(current));
          });
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex under = tree_->indexAt(at);
    // Right-clicking a row first makes it current, which also shows that folder in the list
    // through currentChanged, so the menu acts on the row clicked. A click on empty space keeps
    // the current row.
    if (under.isValid()) tree_->setCurrentIndex(under);
    actions_->tree_menu()->popup(tree_->viewport()->mapToGlobal(at));
  });
}

void MainWindow::BuildListView() {
  model_ = new ImageListModel(this);
  // An in-place rename in the list goes through RenameListEntry, and its result goes back to the
  // model.
  model_->on_rename = [this](DravoISONodeObject* e, const QString& name) {
    return RenameListEntry(e, name);
  };
  list_ = new QTableView;
  list_->setObjectName(QStringLiteral("ISOListView"));
  list_->setModel(model_);
  list_->setItemDelegateForColumn(ImageListModel::kName, new NameEditDelegate(list_));
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  list_->verticalHeader()->hide();
  // Each row is the font height plus 6 pixels.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setHighlightSections(false);
  list_->horizontalHeader()->setSortIndicatorShown(true);
  list_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {145, 115, 135, 150};
  // The first four columns get fixed starting widths, and the last one stretches to fill the rest.
  for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, widths[c]);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->installEventFilter(this);
  // Drags start and drops land through the event filter (window_drops.cpp);
  // enabled dragging keeps a multiple selection when a selected row is pressed.
  list_->setDragEnabled(true);
  list_->setAcceptDrops(true);
  list_->viewport()->installEventFilter(this);
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    // The model decides the new order from the clicked column. The indicator then mirrors the
    // model's column and direction, not the header's own guess.
    model_->ClickColumn(column);
    list_->horizontalHeader()->setSortIndicator(
        model_->sort_column(), model_->ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  connect(list_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { ListActivated(index); });
  // The status panel follows selection changes and also model resets, so it updates when a new
  // folder replaces the rows.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { status_->ShowSelection(SelectedListEntries()); });
  connect(model_, &QAbstractItemModel::modelReset, this,
          [this] { status_->ShowSelection(SelectedListEntries()); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    actions_->list_menu()->popup(list_->viewport()->mapToGlobal(at));
  });
}

void MainWindow::BuildExplorerPane() {
  explorer_ = new ExplorerPane;
  explorer_->on_add_paths = [this](const QStringList& paths) {
    // Paths sent from the explorer pane go into the folder currently shown in the list.
    AddDiskPaths(current_directory(), paths);
  };
  explorer_->on_open_image = [this](const QString& path) {
    // Opening another image first offers to save the current one. Cancel leaves everything as it
    // is.
    if (QuerySaveChanges() != kAnswerCancel) OpenImagePath(path, true);
  };
}

void MainWindow::SetBootIndicator(bool bootable) {
  status_->ShowBoot(image(), bootable);
  // Saving the boot image is only possible while the image is bootable.
  action(QStringLiteral("bootsave"))->setEnabled(bootable);
}

// --- views ------------------------------------------------------------

void MainWindow::RebuildImageTree() {
  DravoISONodeTree* root = image().RootDirectory();
  // The guard keeps the root change from triggering ShowDirectory through currentChanged with a
  // stale folder.
  tree_updating_ = true;
  folder_model_->SetRoot(root);
  tree_updating_ = false;
  // With no image root, the list is emptied and the rest is skipped.
  if (!root) {
    ShowDirectory(nullptr);
    return;
  }
  const QModelIndex top = folder_model_->IndexOf(root);
  // Asks the lazily filled model for the root's child rows before the root is expanded.
  if (folder_model_->canFetchMore(top)) folder_model_->fetchMore(top);
  // If the root was not current already, setCurrentIndex shows it through currentChanged. The
  // explicit ShowDirectory below covers the case where the index was already current and no signal
  // fires.
  tree_->setCurrentIndex(top);
  tree_->expand(top);
  ShowDirectory(root);
}

DravoISONodeTree* MainWindow::current_directory() const {
  // The list model's folder is the one answer to "where are we"; the tree's current row is not
  // consulted.
  return model_->directory();
}

void MainWindow::ShowDirectory(DravoISONodeTree* dir) {
  model_->ShowDirectory(dir);
  status_->ShowDirectory(current_directory());
  // Each newly shown folder starts sorted by name, ascending, whatever order the previous folder
  // had.
  list_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  status_->ShowSelection(SelectedListEntries());
}

void MainWindow::SelectDirectory(DravoISONodeTree* dir) {
  const QModelIndex at = folder_model_->IndexOf(dir);
  // Folders that have no row in the tree model are ignored. For the rest, making the row current
  // also shows the folder through currentChanged.
  if (at.isValid()) tree_->setCurrentIndex(at);
}

QList<DravoISONodeObject*> MainWindow::SelectedListEntries() const {
  QList<DravoISONodeObject*> entries;
  if (!list_->selectionModel()) return entries;
  // selectedRows comes back in selection order, so it is sorted by row to return the entries top
  // to bottom. Rows that EntryAt cannot resolve are dropped.
  QModelIndexList rows = list_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& r : rows)
    if (DravoISONodeObject* e = model_->EntryAt(r.row())) entries.push_back(e);
  return entries;
}

DravoISONodeObject* MainWindow::SelectedListEntry() const {
  const QModelIndex current = list_->currentIndex();
  // The current row wins if it is selected. Otherwise the topmost selected entry is returned, or
  // null when nothing is selected.
  if (current.isValid() && list_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
    return model_->EntryAt(current.row());
  const QList<DravoISONodeObject*> all = SelectedListEntries();
  return all.isEmpty() ? nullptr : all.front();
}

void MainWindow::ListActivated(const QModelIndex& index) {
  DravoISONodeObject* e = model_->EntryAt(index.row());
  if (!e) return;
  // A folder opens by selecting it in the tree, which in turn shows it in the list.
  if (DravoISONodeTree* dir = AsDirectory(e))
    SelectDirectory(dir);
  else
    ViewEntry(e, false);
}

void MainWindow::ViewEntry(DravoISONodeObject* entry, bool text_editor) {
  // Files are extracted into the private temporary folder and opened from there. Nothing happens
  // when that folder could not be made.
  if (!entry || entry->IsDirectory() || private_temp_dir_.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // kReplace overwrites a copy left by an earlier view, so the file opened is always the image's
  // current content. A nonzero result ends the call quietly.
  const int rc = entry->Extract(private_temp_dir_, ExistingFiles::kReplace, nullptr, nullptr);
  QApplication::restoreOverrideCursor();
  if (rc != 0) return;
  const QString path = QString::fromStdString(private_temp_dir_ + '/' + entry->name());
  if (text_editor)
    Ui().OpenInTextEditor(path);
  else
    Ui().OpenWithDesktop(path);
}

void MainWindow::UpdateListMenu() {
  actions_->UpdateListMenu(SelectedListEntry());
}

void MainWindow::UpdateTreeMenu() {
  actions_->UpdateTreeMenu(folder_model_->DirectoryAt(tree_->currentIndex()));
}

bool MainWindow::eventFilter(QObject* object, QEvent* event) {
  // Drag and drop events on the two viewports are handled first. Every other event except key
  // presses goes straight to the base class.
  if (drops_.ViewDragEvent(object, event)) return true;
  if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(object, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Keys an in-place editor leaves unused (Enter, for one) come up to its
  // view: they belong to the editor, not to the view's commands.
  for (const QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(list_), static_cast<QAbstractItemView*>(tree_)})
    if (object == view && InPlaceEditorOpen(view)) return QMainWindow::eventFilter(object, event);
  // Both the Menu key and Shift+F10 open the context menu.
  const bool menu_key = key->key() == Qt::Key_Menu ||
                        (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
  if (object == list_) {
    const int rows = model_->rowCount();
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Enter acts like a double click on the selected entry. It is consumed even with nothing
        // selected, so the view does nothing with it.
        if (DravoISONodeObject* e = SelectedListEntry())
          ListActivated(model_->index(model_->RowOf(e), 0));
        return true;
      case Qt::Key_Backspace:
        UpOneLevelCommand();
        return true;
      case Qt::Key_Home:
      case Qt::Key_End:
        // Home and End select just the first or last row and scroll to it; with 10 rows, End picks
        // row 9. With no rows the key is still consumed.
        if (rows > 0) {
          const QModelIndex to = model_->index(key->key() == Qt::Key_Home ? 0 : rows - 1, 0);
          list_->selectionModel()->setCurrentIndex(
              to, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
          list_->scrollTo(to);
        }
        return true;
    }
    if (menu_key) {
      // The menu opens under the current row. With no current row it opens at the viewport's
      // top-left corner.
      const QRect row = list_->visualRect(list_->currentIndex());
      actions_->list_menu()->popup(
          list_->viewport()->mapToGlobal(row.isValid() ? row.bottomLeft() : QPoint(0, 0)));
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      DeleteSelectedListItems();
      return true;
    }
    if (key->key() == Qt::Key_F2) {
      RenameListCommand();
      return true;
    }
    // Select All is matched through the platform's key sequence, not a fixed key.
    if (key->matches(QKeySequence::SelectAll)) {
      SelectAllCommand();
      return true;
    }
  }
  // Only the menu keys, Backspace, Delete and F2 are taken from the tree. Arrows, Home, End and
  // Enter keep their QTreeView behaviour.
  if (object == tree_) {
    if (menu_key) {
      const QRect node = tree_->visualRect(tree_->currentIndex());
      actions_->tree_menu()->popup(
          tree_->viewport()->mapToGlobal(node.isValid() ? node.bottomLeft() : QPoint(0, 0)));
      return true;
    }
    if (key->key() == Qt::Key_Backspace) {
      UpOneLevelCommand();
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      DeleteSelectedTreeNode();
      return true;
    }
    if (key->key() == Qt::Key_F2) {
      RenameTreeCommand();
      return true;
    }
  }
  // Keys not handled above reach the view normally.
  return QMainWindow::eventFilter(object, event);
}

}  // namespace dravo::ui
