// The main window's side of the search windows: opening them, and the
// commands they ask of the main window.
#include <QApplication>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <vector>

#include "engine/edit_jobs.h"
#include "tree/directory.h"
#include "ui/folder_tree_model.h"
#include "ui/image_views.h"
#include "ui/main_window.h"
#include "ui/search_window.h"
#include "ui/ui_services.h"

namespace dravo::ui {

// --- the main window's side -------------------------------------------------------

void MainWindow::SearchTreeCommand() {
  DravoISONodeTree* dir = folder_model_->DirectoryAt(tree_->currentIndex());
  if (dir) (new SearchWindow(this, dir))->show();
}

void MainWindow::SearchListCommand() {
  DravoISONodeTree* dir = current_directory();
  if (!dir) return;
  if (!SelectedListEntries().isEmpty()) {
    DravoISONodeObject* e = SelectedListEntry();
    if (!e || !e->IsDirectory()) return;  // a file is no place to search
    dir = static_cast<DravoISONodeTree*>(e);
  }
  (new SearchWindow(this, dir))->show();
}

void MainWindow::DeleteEntries(const QList<DravoISONodeObject*>& given) {
  // The root stays; what lies below another entry given goes with it.
  if (std::all_of(given.begin(), given.end(), [](auto* e) { return !e->parent(); })) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DravoISONodeTree* shown = current_directory();
  bool shown_goes = false;
  std::vector<DravoISONodeTree*> parents;
  StopAtRefusal answers;
  RemoveJob job(answers, {given.begin(), given.end()});
  job.on_removing = [&](DravoISONodeObject* e) {
    searches_.NotifyRemoving(e);
    DravoISONodeTree* parent = e->parent();
    parents.push_back(parent);
    if (e->IsDirectory()) {
      auto* dir = static_cast<DravoISONodeTree*>(e);
      // The list and the tree let go of the folder while it still exists.
      if (shown && IsWithin(shown, dir)) {
        model_->ShowDirectory(nullptr);
        shown = parent;
        shown_goes = true;
      }
      tree_updating_ = true;
      folder_model_->RemovingDirectory(dir);
      tree_updating_ = false;
    }
  };
  job.Run();
  // A folder that failed to go keeps its row.
  for (DravoISONodeTree* parent : parents) folder_model_->DirectoriesAdded(parent);
  if (shown_goes) {
    SelectDirectory(shown);
    ShowDirectory(shown);
  } else if (shown) {
    list_->clearSelection();
    DirectoryEdited(shown);
  }
  UpdateSizeDisplay();
  QApplication::restoreOverrideCursor();
  ReportEdit(job.result());
}

void MainWindow::RevealDirectory(DravoISONodeTree* dir) {
  SelectDirectory(dir);
  raise();
  activateWindow();
}

void MainWindow::EntryRenamed(DravoISONodeObject* entry) {
  folder_model_->EntryRenamed(entry);
  if (entry->parent() && entry->parent() == current_directory()) model_->Refresh();
  UpdateSizeDisplay();
}

}  // namespace dravo::ui
