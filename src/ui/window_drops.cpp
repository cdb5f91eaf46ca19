// Drag and drop on the window's image views: drags out of the list and the
// tree, and drops into them from the file manager, from another copy of
// the program, from a search window or from the image itself.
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

DravoISONodeTree* AsDirectory(DravoISONodeObject* e) {
  return e && e->IsDirectory() ? static_cast<DravoISONodeTree*>(e) : nullptr;
}

// The drag of this process that `data` belongs to, if any.
ImageDragData* OwnDrag(const QMimeData* data) {
  ImageDragData* drag = CurrentImageDrag();
  return drag && drag == data ? drag : nullptr;
}

bool Droppable(const QMimeData* data) {
  return OwnDrag(data) || data->hasUrls() || data->hasFormat(QString::fromLatin1(kFileListMime));
}

// Within the image a drag moves unless Ctrl is held; from elsewhere it copies.
Qt::DropAction Effect(const QMimeData* data, Qt::KeyboardModifiers modifiers) {
  return OwnDrag(data) && !(modifiers & Qt::ControlModifier) ? Qt::MoveAction : Qt::CopyAction;
}

}  // namespace

// --- drags out ------------------------------------------------------------

QStringList MainWindow::ExtractDraggedEntries(const QString& folder,
                                              const std::vector<DravoISONodeObject*>& entries) {
  QStringList names;
  for (const DravoISONodeObject* e : entries) names << QString::fromStdString(e->name());
  if (entries.empty()) return names;
  ExtractAndReport(this, {entries.begin(), entries.end()}, true, folder);
  return names;
}

std::unique_ptr<ImageDragData> MainWindow::MakeListDrag() {
  const QList<DravoISONodeObject*> selected = SelectedListEntries();
  if (selected.isEmpty() || !current_directory()) return nullptr;
  std::vector<DravoISONodeObject*> entries(selected.begin(), selected.end());
  QPointer<MainWindow> self(this);
  return MakeImageDrag(list_, entries, false, current_directory(), true,
                       [self, entries](const QString& folder) {
                         return self ? self->ExtractDraggedEntries(folder, entries) : QStringList();
                       });
}

std::unique_ptr<ImageDragData> MainWindow::MakeTreeDrag() {
  DravoISONodeTree* dir = folder_model_->DirectoryAt(tree_->currentIndex());
  if (!dir || !dir->parent()) return nullptr;  // the root is not dragged
  std::vector<DravoISONodeObject*> entries{dir};
  QPointer<MainWindow> self(this);
  return MakeImageDrag(tree_, entries, false, dir->parent(), false,
                       [self, entries](const QString& folder) {
                         return self ? self->ExtractDraggedEntries(folder, entries) : QStringList();
                       });
}

void MainWindow::StartListDrag() {
  if (!CurrentImageDrag()) RunImageDrag(list_, MakeListDrag());
}

void MainWindow::StartTreeDrag() {
  if (!CurrentImageDrag()) RunImageDrag(tree_, MakeTreeDrag());
}

// --- drops ----------------------------------------------------------------

bool MainWindow::CheckDropFolder(const DravoISONodeTree* target, const ImageDragData& drag) {
  const DravoISONodeTree* source_dir = drag.source_dir();
  if (!source_dir) return true;
  if (target == source_dir) return false;  // the entries are there already
  // The child of the source folder on the way up from the target, if any.
  const DravoISONodeObject* at = target;
  while (at->parent() && at->parent() != source_dir) at = at->parent();
  if (!at->parent()) return true;
  const auto& dragged = drag.entries();
  return std::find(dragged.begin(), dragged.end(), at) == dragged.end();
}

DravoISONodeTree* MainWindow::ListDropTarget(const QPoint& pos, const QMimeData* data) {
  const ImageDragData* own = OwnDrag(data);
  const bool checked = own && !own->from_search();
  const QModelIndex at = list_->indexAt(pos);
  if (at.isValid()) list_->scrollTo(at);
  DravoISONodeTree* dir = at.isValid() ? AsDirectory(model_->EntryAt(at.row())) : nullptr;
  if (!dir) {
    model_->SetDropTarget(nullptr);
    // A drag of the image's own entries needs a folder row; anything else
    // lands in the folder shown.
    return checked ? nullptr : current_directory();
  }
  if (checked && !CheckDropFolder(dir, *own)) {
    model_->SetDropTarget(nullptr);
    return nullptr;
  }
  model_->SetDropTarget(dir);
  return dir;
}

DravoISONodeTree* MainWindow::TreeDropTarget(const QPoint& pos, const QMimeData* data) {
  const ImageDragData* own = OwnDrag(data);
  const QModelIndex at = tree_->indexAt(pos);
  DravoISONodeTree* dir = folder_model_->DirectoryAt(at);
  if (!dir) {
    folder_model_->SetDropTarget(nullptr);
    return nullptr;
  }
  // Near the edges the tree scrolls on by one line.
  const QModelIndex above = tree_->indexAbove(at), below = tree_->indexBelow(at);
  if (above.isValid() && pos.y() < tree_->visualRect(at).height())
    tree_->scrollTo(above);
  else if (below.isValid() &&
           pos.y() > tree_->viewport()->height() - tree_->visualRect(at).height())
    tree_->scrollTo(below);
  else
    tree_->scrollTo(at);
  if (own && !own->from_search() && !CheckDropFolder(dir, *own)) {
    folder_model_->SetDropTarget(nullptr);
    return nullptr;
  }
  folder_model_->SetDropTarget(dir);
  return dir;
}

void MainWindow::DropOnImage(DravoISONodeTree* target, const QMimeData* data,
                             Qt::DropAction effect) {
  const bool move = effect == Qt::MoveAction;
  if (ImageDragData* own = OwnDrag(data)) {
    if (own->from_search()) {
      if (own->source())
        QMetaObject::invokeMethod(own->source(), "DropSearchSelection", Qt::DirectConnection,
                                  Q_ARG(dravo::DravoISONodeTree*, target), Q_ARG(bool, move));
      DirectoryEdited(target);
    } else {
      CopyDraggedEntries(target, move, *own);
    }
    return;
  }
  const ForeignDrop drop = ReadForeignDrop(data);
  // A folder that fails the rules is neither taken over nor read from.
  if (drop.refused) return;
  KeepTempFolderForExit(drop.temp_folder);
  if (!drop.paths.isEmpty()) AddDiskPaths(target, drop.paths);
}

void MainWindow::CopyDraggedEntries(DravoISONodeTree* target, bool move,
                                    const ImageDragData& drag) {
  if (!target || drag.entries().empty()) return;
  DravoISONodeTree* from = drag.source_dir();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  StopAtRefusal answers;
  // Copies first; the sources go only when every copy succeeded.
  PasteJob job(answers, *target, drag.entries(), move && from);
  bool moving = false;
  bool list_goes = false;
  job.on_removing_sources = [&](const std::vector<DravoISONodeObject*>& entries) {
    moving = true;
    DirectoryEdited(target);
    list_->clearSelection();
    // The list lets go of a folder it shows (or one below it) before it goes.
    for (DravoISONodeTree* d = current_directory(); d && !list_goes; d = d->parent())
      list_goes = std::find(entries.begin(), entries.end(), d) != entries.end();
    if (list_goes) model_->ShowDirectory(nullptr);
    // Search windows stop and let go of rows of what is about to go.
    for (DravoISONodeObject* e : entries) searches_.NotifyRemoving(e);
    tree_updating_ = true;
    for (DravoISONodeObject* e : entries) folder_model_->RemovingDirectory(AsDirectory(e));
    tree_updating_ = false;
  };
  job.Run();
  if (moving) {
    folder_model_->DirectoriesAdded(from);
    if (list_goes) {
      SelectDirectory(from);
      ShowDirectory(from);
    }
    DirectoryEdited(from);
  } else {
    DirectoryEdited(target);
  }
  QApplication::restoreOverrideCursor();
  ReportEdit(job.result());
}

bool MainWindow::ViewDragEvent(QObject* object, QEvent* event) {
  const bool on_list = list_ && object == list_->viewport();
  const bool on_tree = tree_ && object == tree_->viewport();
  if (!on_list && !on_tree) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      drag_armed_ = mouse->button() == Qt::LeftButton;
      drag_press_ = mouse->position().toPoint();
      return false;
    }
    case QEvent::MouseButtonRelease:
      drag_armed_ = false;
      return false;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!drag_armed_ || !(mouse->buttons() & Qt::LeftButton) || CurrentImageDrag() ||
          (mouse->position().toPoint() - drag_press_).manhattanLength() <
              QApplication::startDragDistance())
        return false;
      // Only what was pressed on and is selected is dragged.
      if (on_list) {
        const QModelIndex at = list_->indexAt(drag_press_);
        if (!at.isValid() || !list_->selectionModel()->isRowSelected(at.row(), QModelIndex()))
          return false;
        drag_armed_ = false;
        StartListDrag();
      } else {
        const QModelIndex at = tree_->indexAt(drag_press_);
        if (!at.isValid() || at != tree_->currentIndex()) return false;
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
        model_->SetDropTarget(nullptr);
      else
        folder_model_->SetDropTarget(nullptr);
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QPoint pos = drop->position().toPoint();
      DravoISONodeTree* target = nullptr;
      if (Droppable(drop->mimeData()))
        target =
            on_list ? ListDropTarget(pos, drop->mimeData()) : TreeDropTarget(pos, drop->mimeData());
      model_->SetDropTarget(nullptr);
      folder_model_->SetDropTarget(nullptr);
      if (!target) {
        drop->ignore();
        return true;
      }
      const Qt::DropAction effect = Effect(drop->mimeData(), drop->modifiers());
      drop->setDropAction(effect);
      drop->accept();
      DropOnImage(target, drop->mimeData(), effect);
      return true;
    }
    default:
      return false;
  }
}

QString MainWindow::DragProbeText() const {
  QString out;
  auto point = [&out](const char* key, const QWidget* port, QPoint at) {
    const QPoint global = port->mapToGlobal(at);
    out += QStringLiteral("%1 %2 %3\n").arg(QLatin1String(key)).arg(global.x()).arg(global.y());
  };
  if (model_->rowCount() > 0)
    point("image_row0", list_->viewport(), list_->visualRect(model_->index(0, 0)).center());
  point("image_empty", list_->viewport(), QPoint(10, list_->viewport()->height() - 6));
  QAbstractItemView* pane_list = explorer_->list();
  const QModelIndex first = pane_list->indexAt(QPoint(20, 8));
  if (first.isValid())
    point("explorer_row0", pane_list->viewport(), pane_list->visualRect(first).center());
  point("explorer_empty", pane_list->viewport(), QPoint(10, pane_list->viewport()->height() - 6));
  if (auto* bar = findChild<QToolBar*>(QStringLiteral("ToolBar2")))
    if (QWidget* button = bar->widgetForAction(action(QStringLiteral("search"))))
      point("list_search", button, button->rect().center());
  // The first search window: its Start button and its rows by name.
  if (!search_windows().isEmpty() && search_windows().front()->isVisible()) {
    const SearchWindow* search = search_windows().front();
    point("search_start", search->start_button(), search->start_button()->rect().center());
    const QTreeView* rows = search->results();
    for (int r = 0; r < search->model()->rowCount() && r < 50; ++r) {
      const QModelIndex at = search->model()->index(r, 0);
      const QString key = QStringLiteral("search_row_") + at.data().toString();
      point(key.toUtf8().constData(), rows->viewport(), rows->visualRect(at).center());
    }
  }
  // The folder shown, and one level below it.
  if (DravoISONodeTree* dir = current_directory())
    for (const DravoISONodeObject* e : dir->children()) {
      const QString name = QString::fromStdString(e->name());
      out += QStringLiteral("entry %1\n").arg(name);
      if (e->IsDirectory())
        for (const DravoISONodeObject* c : static_cast<const DravoISONodeTree*>(e)->children())
          out += QStringLiteral("entry %1/%2\n").arg(name, QString::fromStdString(c->name()));
    }
  return out;
}

}  // namespace dravo::ui
