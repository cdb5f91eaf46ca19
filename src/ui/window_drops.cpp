/*
 * Drag and drop for the image's list and folder tree: starting drags of image entries out of
 * either view, choosing and highlighting the folder under the cursor while something is dragged
 * over them, and carrying out the drop. ViewDragEvent is the single entry point, an event filter
 * on both viewports. It keeps drag_armed_ and drag_press_ from press to move to tell a drag from a
 * click. The image's own entries are copied or moved with a PasteJob, a drag from a search window
 * is handed back to that window, and files from outside are added from disk.
 */
#include "ui/window_drops.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>

#include "engine/edit_jobs.h"
#include "tree/directory.h"
#include "ui/drag_drop.h"
#include "ui/explorer_pane.h"
#include "ui/extract_dialogs.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/name_rules.h"
#include "ui/search_window.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

// Null for null or for any entry that is not a directory, so callers test one pointer.
DravoISONodeTree* AsDirectory(DravoISONodeObject* e) {
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

// The drag of this process that `data` belongs to, if any.
ImageDragData* OwnDrag(const QMimeData* data) {
  // Matched by pointer identity. The mime data counts as this process's drag only when it is the
  // very object CurrentImageDrag holds; anything else, a drag from another program included, gives
  // null.
  ImageDragData* drag = CurrentImageDrag();
  return drag && drag == data ? drag : nullptr;
}

bool Droppable(const QMimeData* data) {
  // Payloads other than these are refused before any target is worked out.
  return OwnDrag(data) || data->hasUrls() || data->hasFormat(QString::fromLatin1(kFileListMime));
}

// Within the image a drag moves unless Ctrl is held; from elsewhere it copies.
Qt::DropAction Effect(const QMimeData* data, Qt::KeyboardModifiers modifiers) {
  // An own drag with Ctrl held copies, and so does every drag from outside, even with no modifier.
  return OwnDrag(data) && !(modifiers & Qt::ControlModifier) ? Qt::MoveAction : Qt::CopyAction;
}

// Extracts dragged entries into `folder` (overwriting) under the progress
// dialog; the names of the top-level entries.
QStringList ExtractDraggedEntries(QWidget* parent, const QString& folder,
                                  const std::vector<DravoISONodeObject*>& entries) {
  // Names are collected before the extraction runs. An empty selection returns an empty list and
  // extracts nothing.
  QStringList names;
  for (const DravoISONodeObject* e : entries) names << QString::fromStdString(e->name());
  if (entries.empty()) return names;
  ExtractAndReport(parent, {entries.begin(), entries.end()}, true, folder);
  return names;
}

}  // namespace

// --- drags out ------------------------------------------------------------

std::unique_ptr<ImageDragData> WindowDrops::MakeListDrag() {
  const QList<DravoISONodeObject*> selected = window_->SelectedListEntries();
  if (selected.isEmpty() || !window_->current_directory()) return nullptr;
  std::vector<DravoISONodeObject*> entries(selected.begin(), selected.end());
  // The extraction callback may run after the window is gone. QPointer then reads null, and the
  // callback returns no names without touching the window.
  QPointer<MainWindow> self(window_);
  return MakeImageDrag(window_->list_, entries, false, window_->current_directory(), true,
                       [self, entries](const QString& folder) {
                         return self ? ExtractDraggedEntries(self, folder, entries) : QStringList();
                       });
}

std::unique_ptr<ImageDragData> WindowDrops::MakeTreeDrag() {
  DravoISONodeTree* dir = window_->folder_model_->DirectoryAt(window_->tree_->currentIndex());
  if (!dir || !dir->parent()) return nullptr;  // the root is not dragged
  // A tree drag carries just the current folder; its parent is the source folder a move takes it
  // out of.
  std::vector<DravoISONodeObject*> entries{dir};
  QPointer<MainWindow> self(window_);
  return MakeImageDrag(window_->tree_, entries, false, dir->parent(), false,
                       [self, entries](const QString& folder) {
                         return self ? ExtractDraggedEntries(self, folder, entries) : QStringList();
                       });
}

void WindowDrops::StartListDrag() {
  // Does nothing while a drag of this process is running, so one press cannot start two drags.
  if (!CurrentImageDrag()) RunImageDrag(window_->list_, MakeListDrag());
}

void WindowDrops::StartTreeDrag() {
  if (!CurrentImageDrag()) RunImageDrag(window_->tree_, MakeTreeDrag());
}

// --- drops ----------------------------------------------------------------

bool WindowDrops::CheckDropFolder(const DravoISONodeTree* target, const ImageDragData& drag) {
  const DravoISONodeTree* source_dir = drag.source_dir();
  // Without a source folder, any target is allowed.
  if (!source_dir) return true;
  if (target == source_dir) return false;  // the entries are there already
  // The child of the source folder on the way up from the target, if any.
  const DravoISONodeObject* at = target;
  while (at->parent() && at->parent() != source_dir) at = at->parent();
  // Reaching the root means the target is not below the source folder, so it is allowed. Otherwise
  // at is the child of the source folder on the way down to the target. Dragging /a/b from /a onto
  // /a/b/c climbs to b, which is dragged, so it is refused; dropping onto /a/d stops at d and is
  // allowed.
  if (!at->parent()) return true;
  const auto& dragged = drag.entries();
  return std::find(dragged.begin(), dragged.end(), at) == dragged.end();
}

DravoISONodeTree* WindowDrops::ListDropTarget(const QPoint& pos, const QMimeData* data) {
  const ImageDragData* own = OwnDrag(data);
  // Search drags skip the folder check, as outside drags do.
  const bool checked = own && !own->from_search();
  const QModelIndex at = window_->list_->indexAt(pos);
  if (at.isValid()) window_->list_->scrollTo(at);
  DravoISONodeTree* dir = at.isValid() ? AsDirectory(window_->model_->EntryAt(at.row())) : nullptr;
  if (!dir) {
    window_->model_->SetDropTarget(nullptr);
    // A drag of the image's own entries needs a folder row; anything else
    // lands in the folder shown.
    return checked ? nullptr : window_->current_directory();
  }
  // A folder row that is one of the dragged entries or lies inside one refuses the drop, and its
  // highlight is cleared.
  if (checked && !CheckDropFolder(dir, *own)) {
    window_->model_->SetDropTarget(nullptr);
    return nullptr;
  }
  window_->model_->SetDropTarget(dir);
  return dir;
}

DravoISONodeTree* WindowDrops::TreeDropTarget(const QPoint& pos, const QMimeData* data) {
  const ImageDragData* own = OwnDrag(data);
  const QModelIndex at = window_->tree_->indexAt(pos);
  // The list falls back to the shown folder, but the tree does not: empty space below its last
  // folder is never a target.
  DravoISONodeTree* dir = window_->folder_model_->DirectoryAt(at);
  if (!dir) {
    window_->folder_model_->SetDropTarget(nullptr);
    return nullptr;
  }
  // Near the edges the tree scrolls on by one line.
  const QModelIndex above = window_->tree_->indexAbove(at), below = window_->tree_->indexBelow(at);
  // The edge bands are one row high. With 20-pixel rows in a 400-pixel viewport, y below 20
  // scrolls to the row above, y above 380 to the row below, and anywhere else the hovered row is
  // just kept in view.
  if (above.isValid() && pos.y() < window_->tree_->visualRect(at).height())
    window_->tree_->scrollTo(above);
  else if (below.isValid() &&
           pos.y() > window_->tree_->viewport()->height() - window_->tree_->visualRect(at).height())
    window_->tree_->scrollTo(below);
  else
    window_->tree_->scrollTo(at);
  if (own && !own->from_search() && !CheckDropFolder(dir, *own)) {
    window_->folder_model_->SetDropTarget(nullptr);
    return nullptr;
  }
  window_->folder_model_->SetDropTarget(dir);
  return dir;
}

void WindowDrops::DropOnImage(DravoISONodeTree* target, const QMimeData* data,
                              Qt::DropAction effect) {
  const bool move = effect == Qt::MoveAction;
  if (ImageDragData* own = OwnDrag(data)) {
    // The search window that started the drag does the edit itself through DropSearchSelection,
    // called at once by name. The target is marked edited even when that window is gone.
    if (own->from_search()) {
      if (own->source())
        QMetaObject::invokeMethod(own->source(), "DropSearchSelection", Qt::DirectConnection,
                                  Q_ARG(dravo::DravoISONodeTree*, target), Q_ARG(bool, move));
      window_->DirectoryEdited(target);
    } else {
      CopyDraggedEntries(target, move, *own);
    }
    return;
  }
  const ForeignDrop drop = ReadForeignDrop(data);
  // A folder that fails the rules is neither taken over nor read from.
  if (drop.refused) return;
  // Runs before the paths are added, even when the drop brought no paths.
  KeepTempFolderForExit(drop.temp_folder);
  if (!drop.paths.isEmpty()) window_->AddDiskPaths(target, drop.paths);
}

void WindowDrops::CopyDraggedEntries(DravoISONodeTree* target, bool move,
                                     const ImageDragData& drag) {
  // Nothing happens without a target or entries. A move needs the drag's source folder, so a drag
  // without one always copies.
  if (!target || drag.entries().empty()) return;
  DravoISONodeTree* from = drag.source_dir();
  // The wait cursor is pushed here and popped only at the end, with no return in between.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  StopAtRefusal answers;
  // Copies first; the sources go only when every copy succeeded.
  PasteJob job(answers, *target, drag.entries(), move && from);
  bool moving = false;
  bool list_goes = false;
  // Runs after the copies and before the sources are removed, so every view lets go of entries
  // while they still exist.
  job.on_removing_sources = [&](const std::vector<DravoISONodeObject*>& entries) {
    moving = true;
    window_->DirectoryEdited(target);
    window_->list_->clearSelection();
    // The list lets go of a folder it shows (or one below it) before it goes.
    for (DravoISONodeTree* d = window_->current_directory(); d && !list_goes; d = d->parent())
      list_goes = std::find(entries.begin(), entries.end(), d) != entries.end();
    // The walk goes from the shown folder up to the root. If that folder or any folder above it is
    // being moved, the list is emptied first.
    if (list_goes) window_->model_->ShowDirectory(nullptr);
    // Search windows stop and let go of rows of what is about to go.
    for (DravoISONodeObject* e : entries) window_->searches_.NotifyRemoving(e);
    // The flag is set only while the tree model drops the moved folders; file entries reach
    // RemovingDirectory as null.
    window_->tree_updating_ = true;
    for (DravoISONodeObject* e : entries) window_->folder_model_->RemovingDirectory(AsDirectory(e));
    window_->tree_updating_ = false;
  };
  job.Run();
  // moving is true only if the callback ran, that is, if sources were removed. Then the tree under
  // the source folder is refreshed, and if the list had let go, the source folder is selected and
  // shown again.
  if (moving) {
    window_->folder_model_->DirectoriesAdded(from);
    if (list_goes) {
      window_->SelectDirectory(from);
      window_->ShowDirectory(from);
    }
    window_->DirectoryEdited(from);
  } else {
    window_->DirectoryEdited(target);
  }
  QApplication::restoreOverrideCursor();
  // The result is reported after the cursor is restored.
  window_->ReportEdit(job.result());
}

bool WindowDrops::ViewDragEvent(QObject* object, QEvent* event) {
  const bool on_list = window_->list_ && object == window_->list_->viewport();
  const bool on_tree = window_->tree_ && object == window_->tree_->viewport();
  if (!on_list && !on_tree) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Only a left press arms a drag. Returning false lets the view handle the press as usual,
      // selection included.
      drag_armed_ = mouse->button() == Qt::LeftButton;
      drag_press_ = mouse->position().toPoint();
      return false;
    }
    case QEvent::MouseButtonRelease:
      drag_armed_ = false;
      return false;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A drag starts only once the cursor has travelled the drag distance, measured as |dx|+|dy|.
      // Pressing at (10,10) and moving to (13,12) gives 5, which is below a distance of 10, so the
      // move goes to the view.
      if (!drag_armed_ || !(mouse->buttons() & Qt::LeftButton) || CurrentImageDrag() ||
          (mouse->position().toPoint() - drag_press_).manhattanLength() <
              QApplication::startDragDistance())
        return false;
      // Only what was pressed on and is selected is dragged.
      if (on_list) {
        const QModelIndex at = window_->list_->indexAt(drag_press_);
        // Pressing on an unselected row or on empty space never drags.
        if (!at.isValid() ||
            !window_->list_->selectionModel()->isRowSelected(at.row(), QModelIndex()))
          return false;
        // Disarmed before starting, so one press starts at most one drag; the view does not
        // receive this move.
        drag_armed_ = false;
        StartListDrag();
      } else {
        const QModelIndex at = window_->tree_->indexAt(drag_press_);
        // In the tree only the current folder, the one pressed on, is dragged.
        if (!at.isValid() || at != window_->tree_->currentIndex()) return false;
        drag_armed_ = false;
        StartTreeDrag();
      }
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!Droppable(drag->mimeData())) {
        drag->ignore();
        return true;
      }
      const QPoint pos = drag->position().toPoint();
      // Working out the target also sets or clears the highlighted row.
      DravoISONodeTree* target =
          on_list ? ListDropTarget(pos, drag->mimeData()) : TreeDropTarget(pos, drag->mimeData());
      drag->setDropAction(Effect(drag->mimeData(), drag->modifiers()));
      // Entering is always allowed, so that moves over refused places keep
      // coming; the answer there is "no drop".
      if (target || event->type() == QEvent::DragEnter)
        drag->accept();
      else
        drag->ignore();
      return true;
    }
    case QEvent::DragLeave:
      if (on_list)
        window_->model_->SetDropTarget(nullptr);
      else
        window_->folder_model_->SetDropTarget(nullptr);
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QPoint pos = drop->position().toPoint();
      DravoISONodeTree* target = nullptr;
      // The target is worked out again at the drop point rather than taken from the last move.
      if (Droppable(drop->mimeData()))
        target =
            on_list ? ListDropTarget(pos, drop->mimeData()) : TreeDropTarget(pos, drop->mimeData());
      window_->model_->SetDropTarget(nullptr);
      window_->folder_model_->SetDropTarget(nullptr);
      if (!target) {
        drop->ignore();
        return true;
      }
      const Qt::DropAction effect = Effect(drop->mimeData(), drop->modifiers());
      // The drop is accepted with the same copy-or-move choice that DropOnImage carries out.
      drop->setDropAction(effect);
      drop->accept();
      DropOnImage(target, drop->mimeData(), effect);
      return true;
    }
    default:
      return false;
  }
}

QString WindowDrops::DragProbeText() const {
  QString out;
  // Each point is written as "key x y" in screen coordinates. A row centred at (50,10) in a
  // viewport placed at (100,200) gives "image_row0 150 210".
  auto point = [&out](const char* key, const QWidget* port, QPoint at) {
    const QPoint global = port->mapToGlobal(at);
    out += QStringLiteral("%1 %2 %3\n").arg(QLatin1String(key)).arg(global.x()).arg(global.y());
  };
  if (window_->model_->rowCount() > 0)
    point("image_row0", window_->list_->viewport(),
          window_->list_->visualRect(window_->model_->index(0, 0)).center());
  point("image_empty", window_->list_->viewport(),
        QPoint(10, window_->list_->viewport()->height() - 6));
  QAbstractItemView* pane_list = window_->explorer_->list();
  // The explorer's first row is whatever lies at (20,8) in its viewport, if anything.
  const QModelIndex first = pane_list->indexAt(QPoint(20, 8));
  if (first.isValid())
    point("explorer_row0", pane_list->viewport(), pane_list->visualRect(first).center());
  point("explorer_empty", pane_list->viewport(), QPoint(10, pane_list->viewport()->height() - 6));
  if (auto* bar = window_->findChild<QToolBar*>(QStringLiteral("ToolBar2")))
    if (QWidget* button = bar->widgetForAction(window_->action(QStringLiteral("search"))))
      point("list_search", button, button->rect().center());
  // The first search window: its Start button and its rows by name.
  if (!window_->search_windows().isEmpty() && window_->search_windows().front()->isVisible()) {
    const SearchWindow* search = window_->search_windows().front();
    point("search_start", search->start_button(), search->start_button()->rect().center());
    const QTreeView* rows = search->results();
    // At most 50 result rows are listed, each keyed by the text of its first column, so equal
    // texts give equal keys.
    for (int r = 0; r < search->model()->rowCount() && r < 50; ++r) {
      const QModelIndex at = search->model()->index(r, 0);
      const QString key = QStringLiteral("search_row_") + at.data().toString();
      point(key.toUtf8().constData(), rows->viewport(), rows->visualRect(at).center());
    }
  }
  // The folder shown, and one level below it.
  if (DravoISONodeTree* dir = window_->current_directory())
    for (const DravoISONodeObject* e : dir->children()) {
      const QString name = QString::fromStdString(e->name());
      out += QStringLiteral("entry %1\n").arg(name);
      if (e->IsDirectory())
        for (const DravoISONodeObject* c : static_cast<const DravoISONodeTree*>(e)->children())
          out += QStringLiteral("entry %1/%2\n").arg(name, QString::fromStdString(c->name()));
    }
  return out;
}

// --- the window's forwards -------------------------------------------------

std::unique_ptr<ImageDragData> MainWindow::MakeListDrag() {
  // The window's drag makers only forward to its WindowDrops.
  return drops_.MakeListDrag();
}

std::unique_ptr<ImageDragData> MainWindow::MakeTreeDrag() {
  return drops_.MakeTreeDrag();
}

}  // namespace dravo::ui
