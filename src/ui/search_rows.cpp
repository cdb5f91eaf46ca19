// The commands on a search window's rows: open the folder holding an
// entry, view, rename, delete, extract, and the copy or move of the rows
// dropped on the main window's tree; the keys that run them.
#include "ui/search_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include "engine/edit_jobs.h"
#include "tree/directory.h"
#include "ui/extract_dialogs.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/name_rules.h"
#include "ui/ui_services.h"

namespace dravo::ui {

namespace {

// An in-place editor is open on the view.
bool EditorOpen(const QAbstractItemView* view) {
  for (const QLineEdit* e : view->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
    if (e->isVisible()) return true;
  return false;
}

}  // namespace

// --- row commands ---------------------------------------------------------------

QList<DravoISONodeObject*> SearchWindow::SelectedEntries() const {
  QList<DravoISONodeObject*> entries;
  QModelIndexList rows = view_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& r : rows)
    if (DravoISONodeObject* e = model_->EntryAt(r.row())) entries.push_back(e);
  return entries;
}

void SearchWindow::OpenContainingFolder() {
  const QList<DravoISONodeObject*> entries = SelectedEntries();
  if (entries.isEmpty() || !main_) return;
  DravoISONodeObject* e = entries.front();
  DravoISONodeTree* folder =
      e->parent() ? e->parent() : static_cast<DravoISONodeTree*>(e);  // only the root has none
  main_->RevealDirectory(folder);
}

void SearchWindow::Activated(const QModelIndex& index) {
  DravoISONodeObject* e = model_->EntryAt(index.row());
  if (!e || !main_) return;
  if (e->IsDirectory())
    main_->RevealDirectory(static_cast<DravoISONodeTree*>(e));
  else
    main_->ViewEntry(e, false);
}

void SearchWindow::ViewRow(bool text_editor) {
  const QModelIndex current = view_->currentIndex();
  QModelIndex row = current;
  if (!row.isValid() || !view_->selectionModel()->isRowSelected(row.row(), QModelIndex())) {
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    row = rows.front();
  }
  DravoISONodeObject* e = model_->EntryAt(row.row());
  if (!e || !main_) return;
  if (text_editor) {
    if (!e->IsDirectory()) main_->ViewEntry(e, true);
    return;
  }
  Activated(row);
}

void SearchWindow::RenameRow() {
  const QList<DravoISONodeObject*> entries = SelectedEntries();
  if (entries.isEmpty()) return;
  QModelIndexList rows = view_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  const QModelIndex name = model_->index(rows.front().row(), SearchResultModel::kName);
  view_->setCurrentIndex(name);
  view_->edit(name);
}

bool SearchWindow::RenameResult(DravoISONodeObject* entry, const QString& name) {
  if (!main_ || !entry->parent()) return false;  // the root keeps its name here
  const EditResult result = RenameTyped(*entry, name);
  if (!result.ok()) {
    Ui().Message(this, EditMessage(result), QStringLiteral("ERROR"));
    // The editor goes once this returns; the keys then belong to the rows
    // again (F2, the arrows, Delete), not to the first field of the window.
    QTimer::singleShot(0, view_, [view = view_] { view->setFocus(Qt::OtherFocusReason); });
    return false;
  }
  main_->EntryRenamed(entry);
  return true;
}

void SearchWindow::DeleteRows() {
  const QList<DravoISONodeObject*> entries = SelectedEntries();
  if (entries.isEmpty()) return;
  DeleteEntries(entries);
}

void SearchWindow::DeleteEntries(const QList<DravoISONodeObject*>& entries) {
  if (!main_) return;
  view_->clearSelection();
  // The main window tells every search window (this one too) before each
  // entry goes, and their rows go with it.
  main_->DeleteEntries(entries);
  view_->clearSelection();
}

void SearchWindow::SelectAllRows() {
  view_->selectAll();
}

void SearchWindow::ExtractRows() {
  if (!main_) return;
  const QList<DravoISONodeObject*> selected = SelectedEntries();
  ExtractDestinationDialog dialog(this, !selected.isEmpty());
  if (dialog.exec() != QDialog::Accepted) return;
  const QString destination = dialog.destination();
  QList<DravoISONodeObject*> entries;
  if (dialog.all_files()) {
    for (int r = 0; r < model_->rowCount(); ++r) entries.push_back(model_->EntryAt(r));
  } else {
    entries = selected;
  }
  if (entries.isEmpty()) return;
  ExtractAndReport(this, entries, dialog.overwrite(), destination);
  if (dialog.open_folder_after()) Ui().OpenWithDesktop(destination);
}

void SearchWindow::ExtractSearchSelection(QString folder, QStringList* names) {
  if (names) names->clear();
  const QList<DravoISONodeObject*> entries = SelectedEntries();
  if (entries.isEmpty()) return;
  if (names)
    for (const DravoISONodeObject* e : entries) names->push_back(QString::fromStdString(e->name()));
  ExtractAndReport(this, entries, true, folder);
}

void SearchWindow::DropSearchSelection(dravo::DravoISONodeTree* target, bool move) {
  if (!target || !main_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Left out: what already lies in the target, the target itself and the
  // folders it lies in.
  const QList<DravoISONodeObject*> selected = SelectedEntries();
  StopAtRefusal answers;
  PasteJob job(answers, *target, {selected.begin(), selected.end()}, false);
  job.LeaveOutWhatCannotGo();
  job.Run();
  if (!job.result().ok()) {
    Ui().Message(this, EditMessage(job.result()), QStringLiteral("ERROR"));
    move = false;
  }
  const QList<DravoISONodeObject*> copied(job.copied().begin(), job.copied().end());
  main_->DirectoryEdited(target);
  if (move && !copied.isEmpty()) DeleteEntries(copied);
  QApplication::restoreOverrideCursor();
}

bool SearchWindow::eventFilter(QObject* object, QEvent* event) {
  // The viewport narrows when the vertical scroll bar comes.
  if (object == view_->viewport() && event->type() == QEvent::Resize) FitColumns();
  if (object != view_ || event->type() != QEvent::KeyPress || EditorOpen(view_))
    return QWidget::eventFilter(object, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Delete) {
    DeleteRows();
    return true;
  }
  if (key->key() == Qt::Key_F2) {
    RenameRow();
    return true;
  }
  if (key->matches(QKeySequence::SelectAll)) {
    SelectAllRows();
    return true;
  }
  return QWidget::eventFilter(object, event);
}

}  // namespace dravo::ui
